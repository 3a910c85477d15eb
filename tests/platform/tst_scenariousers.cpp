/*
 * Checks how the users section of a scenario is parsed and installed. Each row builds a document
 * that holds only that section and parses it under the name s.json. It then compares the parse
 * result and message with the expected error text. When parsing succeeds, the scenario is
 * installed into a MachineActivity on the fixture's simulated machine. The accounts facility of
 * the current platform is then asked which SID the row's uid stands for, where an empty string
 * means no SID.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "platform/Accounts.h"
#include "platform/Platform.h"
#include "platform/sim/MachineActivity.h"
#include "platform/sim/Scenario.h"
#include "tests/support/TestSupport.h"

using namespace platform::sim;

// The users of a scenario and the local uids whose peers act for their SIDs.
class tst_ScenarioUsers : public QObject
{
    Q_OBJECT
private slots:
    void users_data();
    void users();
};

void tst_ScenarioUsers::users_data()
{
    QTest::addColumn<QString>("users");
    QTest::addColumn<QString>("error");
    QTest::addColumn<quint32>("uid");
    QTest::addColumn<QString>("sid");
    // Only the row that gives alice a uid expects this SID back. The rows without a mapping expect
    // an empty string.
    const QString alice = QStringLiteral("S-1-5-21-1-2-3-1013");
    // The plain string form registers the user with no uid, so uid 1000 resolves to nothing.
    QTest::newRow("a plain SID maps no uid") << R"({"alice": "S-1-5-21-1-2-3-1013"})" << QString() << 1000u << "";
    QTest::newRow("a uid maps to the user's SID")
        << R"({"alice": {"sid": "S-1-5-21-1-2-3-1013", "uid": 1000}})" << QString() << 1000u << alice;
    QTest::newRow("a SID without a uid") << R"({"alice": {"sid": "S-1-5-21-1-2-3-1013"}})" << QString() << 1000u << "";
    // uid 0 resolves to S-1-5-18 even though no user in the scenario claims it.
    QTest::newRow("root is always the local system")
        << R"({"alice": "S-1-5-21-1-2-3-1013"})" << QString() << 0u << "S-1-5-18";
    // The accepted range starts at 1 and stops one below the largest quint32, so neither 0 nor
    // 4294967295 can be given.
    QTest::newRow("uid 0 cannot be given") << R"({"alice": {"sid": "S-1-5-21-1-2-3-1013", "uid": 0}})"
                                           << "s.json: users.alice.uid: must be a uid from 1 to 4294967294" << 0u << "";
    QTest::newRow("a uid is a number") << R"({"alice": {"sid": "S-1-5-21-1-2-3-1013", "uid": "1000"}})"
                                       << "s.json: users.alice.uid: must be a uid from 1 to 4294967294" << 0u << "";
    // The clash is reported on bob, the second user to claim uid 1000.
    QTest::newRow("one uid for two users")
        << R"({"alice": {"sid": "S-1-5-21-1-2-3-1013", "uid": 1000}, "bob": {"sid": "S-1-5-21-1-2-3-1014", "uid": 1000}})"
        << "s.json: users.bob.uid: is given to another user" << 0u << "";
    // The message names the user whose object holds the unknown key, not the key itself.
    QTest::newRow("an unknown key") << R"({"alice": {"sid": "S-1-5-21-1-2-3-1013", "gid": 1000}})"
                                    << "s.json: users.alice: is not a SID (\"S-1-5-21-...\") nor {\"sid\": SID, "
                                       "\"uid\": number}"
                                    << 0u << "";
}

void tst_ScenarioUsers::users()
{
    QFETCH(QString, users);
    QFETCH(QString, error);
    QFETCH(quint32, uid);
    QFETCH(QString, sid);
    testsupport::SimMachineFixture fixture;
    QJsonObject document;
    document.insert(QStringLiteral("users"), QJsonDocument::fromJson(users.toUtf8()).object());
    Scenario scenario;
    QString problem;
    // parse returns true exactly when the row expects no error, and the message it writes starts
    // with the document name given here.
    QCOMPARE(scenario.parse(document, QStringLiteral("s.json"), &problem), error.isEmpty());
    QCOMPARE(problem, error);
    // Failing rows end here, so their uid and sid columns are never read.
    if (!error.isEmpty())
        return;
    MachineActivity activity(fixture.machine);
    scenario.install(activity);
    QCOMPARE(platform::current().accounts().sidForUid(uid), sid);
}

QTEST_GUILESS_MAIN(tst_ScenarioUsers)
#include "tst_scenariousers.moc"
