#include <QtTest>

#include "service/Firewall/AppInfo.h"

class TestAppInfo : public QObject
{
    Q_OBJECT

private slots:
    void keyJoinsContainerApplicationAndModule()
    {
        QCOMPARE(AppInfo::key(SecurityIdentifier(QStringLiteral("S-1-15-2-1")), QStringLiteral("C:\\a.exe"),
                              QStringLiteral("App")),
                 QStringLiteral("S-1-15-2-1!C:\\a.exe!App"));
        QCOMPARE(AppInfo::key(SecurityIdentifier(), QStringLiteral("C:\\a.exe"), QString()),
                 QStringLiteral("!C:\\a.exe!"));
    }

    void rulesAndTheAllowedFlag_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QList<qint32>>("rules");    // in the order users gave them
        QTest::addColumn<QString>("userAfterRules"); // a user set after the rules, as a first traced event does
        QTest::addColumn<qint32>("effectiveRule");
        QTest::addColumn<bool>("allowed");

        const QString person = QStringLiteral("S-1-5-21-1-2-3-1001");
        const QString system = QStringLiteral("S-1-5-18");
        QTest::newRow("an untouched program of a person is not allowed")
            << QString() << QList<qint32>{} << QString() << 0 << false;
        QTest::newRow("an untouched service account program is allowed")
            << system << QList<qint32>{} << QString() << 2 << true;
        QTest::newRow("an ordinary account makes the record blocked")
            << person << QList<qint32>{} << QString() << 1 << false;
        QTest::newRow("allowed by every user") << person << QList<qint32>{2, 2} << QString() << 2 << true;
        QTest::newRow("one block outweighs allows") << person << QList<qint32>{2, 1, 2} << QString() << 1 << false;
        QTest::newRow("a user set later overrides the rules") << QString() << QList<qint32>{2} << person << 1 << false;
        QTest::newRow("another kind of account keeps what the rules gave")
            << QString() << QList<qint32>{2} << QStringLiteral("S-1-5-90-0-1") << 2 << true;
    }
    void rulesAndTheAllowedFlag()
    {
        QFETCH(QString, user);
        QFETCH(QList<qint32>, rules);
        QFETCH(QString, userAfterRules);
        QFETCH(qint32, effectiveRule);
        QFETCH(bool, allowed);

        AppInfo app(QStringLiteral("C:\\a.exe"));
        if (!user.isEmpty())
            app.setUser(SecurityIdentifier(user));
        for (int i = 0; i < rules.size(); ++i)
            app.setRequestRule(QStringLiteral("S-1-5-21-9-9-9-%1").arg(1000 + i), rules.at(i));
        if (!userAfterRules.isEmpty())
            app.setUser(SecurityIdentifier(userAfterRules));
        QCOMPARE(app.effectiveRule, effectiveRule);
        QCOMPARE(app.allowed(), allowed);
        QCOMPARE(app.snapshot().allowed, allowed);
    }

    void snapshotCarriesTheBytesSinceThePreviousOne()
    {
        AppInfo app(QStringLiteral("C:\\a.exe"));
        QCOMPARE(app.lastActivity.toMSecsSinceEpoch(), 0);
        app.applicationId = QStringLiteral("C:\\a.exe");
        app.appliedAction = 1;
        app.dataIn = 10;
        app.dataInFiltered = 4;
        app.dataOut = 20;
        app.dataOutFiltered = 8;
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
