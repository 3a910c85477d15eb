/*
 * Checks which catalogue rows the sort proxy keeps and in what order, against a QStandardItemModel
 * laid out like the application table. Every test runs under a TestClock fixed at one instant, so
 * all ages are computed from that instant. The data-driven test varies traffic, last activity,
 * hidden and enabled against a reset date half an hour back. The other tests check that an
 * hour-old quiet row leaves only after invalidate(), and check ordering by name or traffic. They
 * also check that source edits move rows through a pending refresh that completes once the event
 * loop runs.
 */
#include <QStandardItemModel>
#include <QTest>

#include "common/Clock.h"
#include "gui/catalogue/ApplicationTableModel.h"
#include "gui/catalogue/ApplicationTableSortProxy.h"

namespace {
// Every timestamp in these tests is an offset from this instant, which init() installs as the
// clock's time.
const QDateTime now(QDate(2026, 12, 12), QTime(12, 0), Qt::UTC);

// One source row as the catalogue gives it: the switch in column 0, the name in 2, the traffic since the reset
// in 4, hidden in 5, the last activity in 6.
void addRow(QStandardItemModel& model, const QString& name, quint64 traffic, const QDateTime& lastUpdate,
            bool hidden = false, bool enabled = true)
{
    QList<QStandardItem*> items;
    // One item per table column, so indices 0 to 6 used below exist only while
    // ApplicationTableModel::columns is at least 7.
    for (int column = 0; column < ApplicationTableModel::columns; ++column)
        items.append(new QStandardItem);
    items[0]->setData(enabled, ApplicationTableModel::EnabledRole);
    items[2]->setData(name, Qt::DisplayRole);
    items[4]->setData(qulonglong(traffic), Qt::DisplayRole);
    items[5]->setData(hidden, Qt::DisplayRole);
    items[6]->setData(lastUpdate, Qt::DisplayRole);
    model.appendRow(items);
}

// Reads column 2 row by row through the proxy, so the list shows both the filtering and the sort
// order.
QStringList listed(const ApplicationTableSortProxy& proxy)
{
    QStringList names;
    for (int row = 0; row < proxy.rowCount(); ++row)
        names.append(proxy.index(row, 2).data().toString());
    return names;
}
} // namespace

class TestApplicationTableSortProxy : public QObject
{
    Q_OBJECT

private slots:
    // Each test starts with the clock at now, and cleanup() removes the test clock again, so a
    // clock moved inside a test never leaks into the next one.
    void init() { Clock::setInstance(QSharedPointer<TestClock>::create(now)); }
    void cleanup() { Clock::setInstance({}); }
    void listsBundlesByTrafficAgeAndState_data();
    void listsBundlesByTrafficAgeAndState();
    void quietBundleLeavesAfterAnHour();
    void ordersByNameOrByTraffic();
};

void TestApplicationTableSortProxy::listsBundlesByTrafficAgeAndState_data()
{
    QTest::addColumn<quint64>("traffic");
    QTest::addColumn<int>("minutesAgo"); // -1: never active
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("listed");

    // The counter was reset 30 minutes ago.
    QTest::newRow("60000 bytes, last active before the reset: left out")
        << quint64(60000) << 40 << false << true << false;
    // With both rows last active 40 minutes ago, before the 30-minute-old reset, only the traffic
    // differs: 60000 bytes is left out and 200000 is kept.
    QTest::newRow("200000 bytes, last active before the reset: listed")
        << quint64(200000) << 40 << false << true << true;
    QTest::newRow("5000 bytes active 10 minutes ago: listed") << quint64(5000) << 10 << false << true << true;
    QTest::newRow("20000 bytes active 10 minutes ago: listed") << quint64(20000) << 10 << false << true << true;
    // Hidden outweighs everything else: five gigabytes and activity a minute ago still leave the
    // row out.
    QTest::newRow("hidden with heavy traffic: left out") << quint64(5000000000) << 1 << true << true << false;
    QTest::newRow("never active, no traffic: left out") << quint64(0) << -1 << false << true << false;
    // A blocked row is listed even with no traffic and no activity at all, unless it is also
    // hidden.
    QTest::newRow("blocked, idle since before the reset: listed") << quint64(0) << 600 << false << false << true;
    QTest::newRow("blocked, never active: listed") << quint64(0) << -1 << false << false << true;
    QTest::newRow("blocked and hidden: left out") << quint64(0) << 600 << true << false << false;
}

void TestApplicationTableSortProxy::listsBundlesByTrafficAgeAndState()
{
    QFETCH(quint64, traffic);
    QFETCH(int, minutesAgo);
    QFETCH(bool, hidden);
    QFETCH(bool, enabled);
    QFETCH(bool, listed);

    QStandardItemModel model;
    // A negative minutesAgo gives a null QDateTime for a never-active row; 40 gives now minus 2400
    // s, ten minutes before the reset at now minus 1800 s.
    addRow(model, QStringLiteral("App"), traffic, minutesAgo < 0 ? QDateTime() : now.addSecs(-60 * minutesAgo), hidden,
           enabled);
    ApplicationTableSortProxy proxy;
    proxy.setSourceModel(&model);
    // The count is read right after this call without invalidate(), so setting the reset date must
    // already apply to the filter.
    proxy.setResetDate(now.addSecs(-30 * 60));
    QCOMPARE(proxy.rowCount(), listed ? 1 : 0);
}

void TestApplicationTableSortProxy::quietBundleLeavesAfterAnHour()
{
    QStandardItemModel model;
    // No reset date is set here: 5000 bytes ten minutes ago is listed on recency alone, and the
    // blocked twin is listed for being blocked.
    addRow(model, QStringLiteral("Quiet"), 5000, now.addSecs(-10 * 60));
    addRow(model, QStringLiteral("Blocked"), 5000, now.addSecs(-10 * 60), false, false);
    ApplicationTableSortProxy proxy;
    proxy.setSourceModel(&model);
    proxy.sort(2);
    QCOMPARE(listed(proxy), (QStringList{QStringLiteral("Blocked"), QStringLiteral("Quiet")}));

    Clock::setInstance(QSharedPointer<TestClock>::create(now.addSecs(51 * 60)));
    QCOMPARE(proxy.rowCount(), 2); // nothing re-filters by itself
    // Moving the clock 51 minutes puts the last activity 61 minutes back, and only this re-filter
    // drops Quiet.
    proxy.invalidate();
    QCOMPARE(listed(proxy), QStringList{QStringLiteral("Blocked")});
}

void TestApplicationTableSortProxy::ordersByNameOrByTraffic()
{
    QStandardItemModel model;
    // Name order expected below is alpha, beta, Mail, Zulu, so the name comparison ignores letter
    // case. Traffic order puts Mail before Zulu: both have 900000 bytes, and Mail was active 30 s
    // ago against 300 s.
    addRow(model, QStringLiteral("Zulu"), 900000, now.addSecs(-300));
    addRow(model, QStringLiteral("alpha"), 20000, now.addSecs(-60));
    addRow(model, QStringLiteral("Mail"), 900000, now.addSecs(-30));
    addRow(model, QStringLiteral("beta"), 300000, now.addSecs(-10));
    ApplicationTableSortProxy proxy;
    proxy.setSourceModel(&model);

    proxy.sort(2, Qt::AscendingOrder);
    QCOMPARE(listed(proxy), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("Mail"),
                                         QStringLiteral("Zulu")}));
    // Busiest first; of two equal ones the more recently active.
    proxy.sort(4, Qt::DescendingOrder);
    QCOMPARE(listed(proxy), (QStringList{QStringLiteral("Mail"), QStringLiteral("Zulu"), QStringLiteral("beta"),
                                         QStringLiteral("alpha")}));

    // A change of traffic moves the row once the changes of this pass are in.
    model.item(1, 4)->setData(qulonglong(5000000), Qt::DisplayRole);
    QVERIFY(proxy.refreshPending());
    QTRY_COMPARE(listed(proxy).first(), QStringLiteral("alpha"));
    // So does a block: a quiet blocked bundle joins the list.
    addRow(model, QStringLiteral("Idle"), 0, now.addDays(-3));
    QTRY_VERIFY(!proxy.refreshPending());
    QVERIFY(!listed(proxy).contains(QStringLiteral("Idle")));
    model.item(4, 0)->setData(false, ApplicationTableModel::EnabledRole);
    // Once blocked it joins the list, and its zero traffic puts it last in the descending traffic
    // order.
    QTRY_COMPARE(listed(proxy).last(), QStringLiteral("Idle"));
}

QTEST_GUILESS_MAIN(TestApplicationTableSortProxy)
#include "tst_applicationtablesortproxy.moc"
