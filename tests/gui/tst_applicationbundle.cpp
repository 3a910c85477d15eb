/*
 * Unit tests for ApplicationBundle and ApplicationComponent. They cover how a component key is
 * built from its identity fields, membership without duplicates, and how a bundle's enabled state
 * reaches its members through stateChanged. They also cover traffic counters against their bases,
 * the forward-only last-update time, icon choice, the saved flag with its change counter, and
 * sampling while another thread adds traffic. Each test builds its own bundle, so the helpers in
 * the anonymous namespace are the only shared pieces. The stateChanged arguments are read by
 * position: 0 is the container type, 1 the application id, 2 the module, 3 the user and 5 the
 * enabled flag.
 */
#include <QAtomicInt>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "common/Clock.h"
#include "gui/catalogue/ApplicationBundle.h"
#include "gui/catalogue/ApplicationComponent.h"

namespace {
// Every helper-made component carries this user, and signal arguments are compared against it.
const SecurityIdentifier alice(QStringLiteral("S-1-5-21-1-2-3-1001"));

// The constructor takes the module second, while this helper takes it last so most tests can leave
// it and the type at their defaults. The container identifier is always empty here.
QSharedPointer<ApplicationComponent> component(const QString& path, qint32 type = NormalApplication,
                                               const QString& module = QString())
{
    return QSharedPointer<ApplicationComponent>::create(path, module, alice, SecurityIdentifier(), type);
}

// A text that fails to parse yields an invalid QDateTime, which would silently turn a data row
// into the invalid-time case.
QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}
} // namespace

class tst_ApplicationBundle : public QObject
{
    Q_OBJECT
private slots:
    // QSignalSpy can only record arguments of registered types, and value<>() needs them to
    // convert back out of QVariant.
    void initTestCase();

    void componentKeyJoinsTheFourIdentityFields();
    void addingTheSameComponentTwiceKeepsOneMember();
    void componentsFollowTheBundleState();
    void enablingReportsEveryMemberInOrder();
    void trafficSinceResetNeverGoesNegative();
    void lastUpdateOnlyMovesForward_data();
    void lastUpdateOnlyMovesForward();
    void iconFollowsTheBusiestMember();
    void storedFieldChangesClearSaved();
    void aChangeWhileSavingKeepsTheBundleUnsaved();
    void samplingWhileTrafficIsAddedLosesNoByte();
};

void tst_ApplicationBundle::initTestCase()
{
    qRegisterMetaType<appContainerType>();
    qRegisterMetaType<SecurityIdentifier>();
}

void tst_ApplicationBundle::componentKeyJoinsTheFourIdentityFields()
{
    // The key joins application id, module, user and container with '|' in that order. The
    // component type is not part of it, since a ServiceApplication component gives the same key as
    // the static form built from AppStats.
    AppStats stats;
    stats.applicationId = QStringLiteral("C:\\Windows\\System32\\svchost.exe");
    stats.module = QStringLiteral("Dnscache");
    stats.user = SecurityIdentifier(QStringLiteral("S-1-5-20"));
    stats.container = SecurityIdentifier(QStringLiteral("S-1-15-2-1"));
    const QString expected = QStringLiteral("C:\\Windows\\System32\\svchost.exe|Dnscache|S-1-5-20|S-1-15-2-1");
    QCOMPARE(ApplicationComponent::componentKey(stats), expected);
    ApplicationComponent c(stats.applicationId, stats.module, stats.user, stats.container, ServiceApplication);
    QCOMPARE(c.key(), expected);
}

void tst_ApplicationBundle::addingTheSameComponentTwiceKeepsOneMember()
{
    ApplicationBundle bundle(QStringLiteral("Browser"));
    QSignalSpy spy(&bundle, &ApplicationBundle::stateChanged);
    const auto c = component(QStringLiteral("C:\\b.exe"));
    // A second add of the same pointer is ignored, so only the first emits stateChanged.
    // removeComponent returns the number of members it removed.
    bundle.addComponent(c);
    bundle.addComponent(c);
    QCOMPARE(bundle.components().size(), 1);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(bundle.removeComponent(c), 1);
    QCOMPARE(bundle.components().size(), 0);
}

void tst_ApplicationBundle::componentsFollowTheBundleState()
{
    ApplicationBundle bundle(QStringLiteral("Browser"));
    bundle.setEnabled(true);
    const auto early = component(QStringLiteral("C:\\a.exe"));
    bundle.addComponent(early);
    // Disabling the bundle also disables the member that joined while it was enabled, as the check
    // on early shows.
    bundle.setEnabled(false);

    // A component joining a disabled bundle is disabled and reported so at once.
    QSignalSpy spy(&bundle, &ApplicationBundle::stateChanged);
    const auto late = component(QStringLiteral("C:\\b.exe"));
    // The component's own state is overridden by the bundle's when it joins.
    late->setEnabled(true);
    bundle.addComponent(late);
    QVERIFY(!late->enabled());
    QVERIFY(!early->enabled());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("C:\\b.exe"));
    QCOMPARE(spy.at(0).at(5).toBool(), false);

    // After a login every member's own state is repeated.
    spy.clear();
    // Two stateChanged signals follow here, one per member, even though no state changed.
    bundle.pushComponentStates();
    QCOMPARE(spy.count(), 2);
}

void tst_ApplicationBundle::enablingReportsEveryMemberInOrder()
{
    // Same path with three modules gives three distinct members, because the module is part of the
    // key.
    ApplicationBundle bundle(QStringLiteral("svchost"));
    const QStringList modules{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    QList<QSharedPointer<ApplicationComponent>> members;
    for (const QString& m : modules) {
        members.append(component(QStringLiteral("C:\\Windows\\System32\\svchost.exe"), ServiceApplication, m));
        bundle.addComponent(members.last());
    }
    QSignalSpy spy(&bundle, &ApplicationBundle::stateChanged);
    // One signal per member, in the order they were added, each carrying that member's type,
    // module and user.
    bundle.setEnabled(true);
    QCOMPARE(spy.count(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(spy.at(i).at(0).value<appContainerType>(), ServiceApplication);
        QCOMPARE(spy.at(i).at(2).toString(), modules.at(i));
        QCOMPARE(spy.at(i).at(3).value<SecurityIdentifier>(), alice);
        QCOMPARE(spy.at(i).at(5).toBool(), true);
        QVERIFY(members.at(i)->enabled());
    }
    QVERIFY(bundle.enabled());
}

void tst_ApplicationBundle::trafficSinceResetNeverGoesNegative()
{
    ApplicationBundle bundle(QStringLiteral("Mail"));
    // The arguments are dataIn, dataInFiltered, dataOut, dataOutFiltered. Traffic since reset
    // counts only the filtered pair: 40 + 30 = 70.
    bundle.addTraffic(100, 40, 200, 30);
    QCOMPARE(bundle.trafficSinceReset(), quint64(70));
    bundle.setDataInFilteredBase(10);
    bundle.setDataOutFilteredBase(500); // larger than its counter, as after a reload of smaller counters
    // With bases 10 and 500 the in part is 40 - 10 = 30 and the out part 30 - 500 is clamped to 0,
    // giving 30.
    QCOMPARE(bundle.trafficSinceReset(), quint64(30));
    // Deltas ignore the bases and still show the raw amounts added.
    const TrafficCounters deltas = bundle.deltas();
    QCOMPARE(deltas.dataIn, quint64(100));
    QCOMPARE(deltas.dataOutFiltered, quint64(30));
}

// Each row feeds two times in order and gives whether each call reported a move, plus the final
// stored time. The same rows drive the bundle and a component, so both follow one rule.
void tst_ApplicationBundle::lastUpdateOnlyMovesForward_data()
{
    QTest::addColumn<QDateTime>("first");
    QTest::addColumn<QDateTime>("second");
    QTest::addColumn<bool>("firstMoves");
    QTest::addColumn<bool>("secondMoves");
    QTest::addColumn<QDateTime>("result");
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    const QDateTime t1 = utc("2026-03-01T10:00:00Z");
    const QDateTime t2 = utc("2026-03-01T11:00:00Z");
    // A fresh object's lastUpdate compares equal to the epoch, and setting the epoch reports no
    // move.
    QTest::newRow("the epoch changes nothing") << epoch << epoch << false << false << epoch;
    QTest::newRow("the same time twice moves once") << t1 << t1 << true << false << t1;
    QTest::newRow("a later time moves") << t1 << t2 << true << true << t2;
    QTest::newRow("an older time stays behind") << t2 << t1 << true << false << t2;
    // An invalid time is rejected and leaves the object as fresh, so a valid time afterwards still
    // moves it.
    QTest::newRow("an invalid time changes nothing") << QDateTime() << t1 << false << true << t1;
}

void tst_ApplicationBundle::lastUpdateOnlyMovesForward()
{
    QFETCH(QDateTime, first);
    QFETCH(QDateTime, second);
    QFETCH(bool, firstMoves);
    QFETCH(bool, secondMoves);
    QFETCH(QDateTime, result);
    ApplicationBundle bundle(QStringLiteral("B"));
    ApplicationComponent c(QStringLiteral("C:\\b.exe"), QString(), alice, SecurityIdentifier(), 0);
    QCOMPARE(bundle.setLastUpdate(first), firstMoves);
    QCOMPARE(bundle.setLastUpdate(second), secondMoves);
    QCOMPARE(bundle.lastUpdate(), result);
    QCOMPARE(c.setLastUpdate(first), firstMoves);
    QCOMPARE(c.setLastUpdate(second), secondMoves);
    QCOMPARE(c.lastUpdate(), result);
}

void tst_ApplicationBundle::iconFollowsTheBusiestMember()
{
    ApplicationBundle bundle(QStringLiteral("Suite"));
    // With no members and no explicit icon the default icon is empty.
    QCOMPARE(bundle.defaultIcon(), QString());
    const auto a = component(QStringLiteral("C:\\a.exe"));
    const auto b = component(QStringLiteral("C:\\b.exe"));
    bundle.addComponent(a);
    bundle.addComponent(b);
    // a has 10 + 10 and b has 5 + 5, so a is the busier member. After b's second addition both
    // reach 20 and the tie goes to the member added later.
    a->addTraffic(10, 0, 10, 0);
    b->addTraffic(5, 0, 5, 0);
    QCOMPARE(bundle.defaultIcon(), QStringLiteral("C:\\a.exe"));
    b->addTraffic(5, 0, 5, 0); // equal sums: the later member
    QCOMPARE(bundle.defaultIcon(), QStringLiteral("C:\\b.exe"));
    // An explicit icon replaces the traffic-based choice.
    bundle.setIcon(QStringLiteral("rsc!C:\\Windows\\system32\\shell32.dll,153"));
    QCOMPARE(bundle.defaultIcon(), QStringLiteral("rsc!C:\\Windows\\system32\\shell32.dll,153"));
}

void tst_ApplicationBundle::storedFieldChangesClearSaved()
{
    ApplicationBundle bundle(QStringLiteral("B"));
    const QList<std::function<void()>> changes{
        [&] { bundle.setHidden(true); },
        [&] { bundle.setDisplayName(QStringLiteral("Name")); },
        [&] { bundle.setUserChanged(true); },
        [&] { bundle.setEnabled(true); },
        [&] { bundle.addTraffic(1, 0, 0, 0); },
        [&] { bundle.setDataOut(9); },
        [&] { bundle.setLastUpdate(utc("2026-01-01T00:00:00Z")); },
        [&] { bundle.addComponent(component(QStringLiteral("C:\\x.exe"))); },
    };
    // markSaved runs before every change so that each lambda alone must be what clears the saved
    // state.
    for (const auto& change : changes) {
        bundle.markSaved();
        change();
        QVERIFY(!bundle.isSaved());
    }
    // The explicit icon and the bases are not stored fields.
    bundle.markSaved();
    bundle.setIcon(QStringLiteral("image"));
    bundle.setDataInBase(3);
    QVERIFY(bundle.isSaved());
}

void tst_ApplicationBundle::aChangeWhileSavingKeepsTheBundleUnsaved()
{
    ApplicationBundle bundle(QStringLiteral("B"));
    bundle.addTraffic(1, 1, 1, 1);
    // The snapshot stands for what was written. markSavedAt only succeeds when the change count
    // has not moved since, so traffic arriving during the write leaves the bundle unsaved for the
    // next save.
    quint64 seen = bundle.changeCount();
    bundle.addTraffic(2, 0, 0, 0); // arrives while the row is being written
    QVERIFY(!bundle.markSavedAt(seen));
    QVERIFY(!bundle.isSaved());
    seen = bundle.changeCount();
    QVERIFY(bundle.markSavedAt(seen));
    QVERIFY(bundle.isSaved());
}

void tst_ApplicationBundle::samplingWhileTrafficIsAddedLosesNoByte()
{
    ApplicationBundle bundle(QStringLiteral("Busy"));
    // The writer thread takes the bundle's write lock around each addition while this thread
    // samples. Each sample's second member holds the deltas read and cleared since the previous
    // one, so the sums match the totals only if no addition falls between that read and clear.
    constexpr int additions = 1000000;
    QAtomicInt done(0);
    QThread* adder = QThread::create([&] {
        for (int i = 0; i < additions; ++i) {
            bundle.lockForWrite();
            bundle.addTraffic(1, 2, 3, 4);
            bundle.unlock();
        }
        // The release store pairs with the acquire load below, ending the sampling loop only after
        // every addition is done.
        done.storeRelease(1);
    });
    TrafficCounters sampled;
    int samples = 0;
    const auto take = [&] {
        const auto sample = bundle.takeSample();
        sampled.dataIn += sample.second.dataIn;
        sampled.dataInFiltered += sample.second.dataInFiltered;
        sampled.dataOut += sample.second.dataOut;
        sampled.dataOutFiltered += sample.second.dataOutFiltered;
        ++samples;
    };
    adder->start();
    while (!done.loadAcquire()) {
        take();
        QThread::msleep(1);
    }
    adder->wait();
    delete adder;
    // This last sample picks up whatever was added after the loop's final sample.
    take();
    // Fewer than three samples would mean the sampler never ran during the additions, and the test
    // would prove nothing.
    QVERIFY2(samples > 2, "the sampler never overlapped the additions");
    QCOMPARE(sampled.dataIn, quint64(additions));
    QCOMPARE(sampled.dataInFiltered, quint64(2) * additions);
    QCOMPARE(sampled.dataOut, quint64(3) * additions);
    QCOMPARE(sampled.dataOutFiltered, quint64(4) * additions);
    // Sampling clears only the deltas; the lifetime counters keep the full amount.
    const TrafficCounters lifetime = bundle.counters();
    QCOMPARE(lifetime.dataOutFiltered, quint64(4) * additions);
}

QTEST_GUILESS_MAIN(tst_ApplicationBundle)
#include "tst_applicationbundle.moc"
