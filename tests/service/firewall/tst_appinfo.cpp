/*
 * Checks how `AppInfo` builds its key, derives `effectiveRule` and the allowed flag from per-user
 * rules, the account and the installed action, and how `snapshot()` reports byte counts. A table
 * drives the rule cases, with each rule given under a distinct user.
 */
#include <QtTest>

#include "service/Firewall/AppInfo.h"

class TestAppInfo : public QObject
{
    Q_OBJECT

private slots:
    void keyJoinsContainerApplicationAndModule()
    {
        // The key joins container, path and module with `!` in that order. An empty container or
        // module leaves its field empty but keeps both separators.
        QCOMPARE(AppInfo::key(SecurityIdentifier(QStringLiteral("S-1-15-2-1")), QStringLiteral("C:\\a.exe"),
                              QStringLiteral("App")),
                 QStringLiteral("S-1-15-2-1!C:\\a.exe!App"));
        QCOMPARE(AppInfo::key(SecurityIdentifier(), QStringLiteral("C:\\a.exe"), QString()),
                 QStringLiteral("!C:\\a.exe!"));
    }

    // In the table, rule 1 blocks and rule 2 allows. Whenever `appliedAction` is non-zero the
    // expected flag follows it, otherwise the flag follows `effectiveRule`, as the two-user rows
    // and the filter-off row show.
    void rulesAndTheAllowedFlag_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QList<qint32>>("rules");    // in the order users gave them
        QTest::addColumn<QString>("userAfterRules"); // a user set after the rules, as a first traced event does
        QTest::addColumn<qint32>("appliedAction");   // what the engine installed: it decides the flag
        QTest::addColumn<qint32>("effectiveRule");
        QTest::addColumn<bool>("allowed");

        const QString person = QStringLiteral("S-1-5-21-1-2-3-1001");
        const QString system = QStringLiteral("S-1-5-18");
        QTest::newRow("an untouched program of a person is not allowed")
            << QString() << QList<qint32>{} << QString() << 0 << 0 << false;
        // With no rules, the system account yields an effective allow (2). The ordinary account in
        // the next row yields a block (1).
        QTest::newRow("an untouched service account program is allowed")
            << system << QList<qint32>{} << QString() << 0 << 2 << true;
        QTest::newRow("an ordinary account makes the record blocked")
            << person << QList<qint32>{} << QString() << 0 << 1 << false;
        QTest::newRow("allowed by every user") << person << QList<qint32>{2, 2} << QString() << 0 << 2 << true;
        // Rules {2, 1, 2} give effective 1: a single block among allows wins.
        QTest::newRow("one block outweighs allows") << person << QList<qint32>{2, 1, 2} << QString() << 0 << 1 << false;
        // A rule pushed before the program's first traced event: the account must not override it.
        QTest::newRow("a person's program traced after an allow rule is allowed")
            << person << QList<qint32>{2} << person << 2 << 2 << true;
        QTest::newRow("a service account program traced after a block rule is blocked")
            << system << QList<qint32>{1} << system << 1 << 1 << false;
        // Nothing is installed (action 0), so the allowed flag comes from the effective rule 2.
        QTest::newRow("an allow rule while the filter is off: nothing installed, still allowed")
            << person << QList<qint32>{2} << person << 0 << 2 << true;
        // An account that is neither of the two kinds above, set after an allow, leaves the rule's
        // 2 in place.
        QTest::newRow("another kind of account keeps what the rules gave")
            << QString() << QList<qint32>{2} << QStringLiteral("S-1-5-90-0-1") << 0 << 2 << true;
        // Two users: the engine installed the allow of the user whose filter is on, the flag follows it.
        QTest::newRow("the installed allow decides over another user's block")
            << person << QList<qint32>{1, 2} << person << 2 << 1 << true;
        QTest::newRow("an installed block decides") << system << QList<qint32>{2, 1} << system << 1 << 1 << false;
    }
    void rulesAndTheAllowedFlag()
    {
        QFETCH(QString, user);
        QFETCH(QList<qint32>, rules);
        QFETCH(QString, userAfterRules);
        QFETCH(qint32, appliedAction);
        QFETCH(qint32, effectiveRule);
        QFETCH(bool, allowed);

        AppInfo app(QStringLiteral("C:\\a.exe"));
        if (!user.isEmpty())
            app.setUser(SecurityIdentifier(user));
        for (int i = 0; i < rules.size(); ++i)
            app.setRequestRule(QStringLiteral("S-1-5-21-9-9-9-%1").arg(1000 + i), rules.at(i));
        app.appliedAction = appliedAction;
        // Set after the rules, to check that a late account does not overwrite rules that are
        // already present.
        if (!userAfterRules.isEmpty())
            app.setUser(SecurityIdentifier(userAfterRules));
        QCOMPARE(app.effectiveRule, effectiveRule);
        QCOMPARE(app.allowed(), allowed);
        const AppStats stats = app.snapshot();
        QCOMPARE(stats.allowed, allowed);
        QCOMPARE(stats.appliedAction, appliedAction);
    }

    void snapshotCarriesTheBytesSinceThePreviousOne()
    {
        AppInfo app(QStringLiteral("C:\\a.exe"));
        // A fresh record has its last activity at epoch zero.
        QCOMPARE(app.lastActivity.toMSecsSinceEpoch(), 0);
        app.applicationId = QStringLiteral("C:\\a.exe");
        app.appliedAction = 1;
        app.dataIn = 10;
        app.dataInFiltered = 4;
        app.dataOut = 20;
        app.dataOutFiltered = 8;
        // The first snapshot carries 10 + 4 + 20 + 8 = 42 bytes. The second, taken with no new
        // traffic, carries 0, so taking a snapshot resets the counters.
        const AppStats first = app.snapshot();
        QCOMPARE(first.applicationName, QStringLiteral("C:\\a.exe"));
        QCOMPARE(first.appliedAction, 1);
        QCOMPARE(first.dataIn + first.dataInFiltered + first.dataOut + first.dataOutFiltered, qint64(42));
        QCOMPARE(first.dataOutFiltered, qint64(8));
        const AppStats second = app.snapshot();
        QCOMPARE(second.dataIn + second.dataInFiltered + second.dataOut + second.dataOutFiltered, qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestAppInfo)
#include "tst_appinfo.moc"
