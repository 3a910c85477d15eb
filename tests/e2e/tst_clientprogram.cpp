/*
 * Runs the built service and client programs as child processes on simulated machines from
 * scenario files and checks them from outside: their merged output, the client's SQLite database,
 * and the filter state file the service publishes. Each test gives both programs a fresh temporary
 * home as their config and data directory, writes settings there, starts the service and then a
 * client, and waits for log lines matching patterns. Program owns one child and its accumulated
 * output; cleanup stops the service and deletes its state files so no test sees another's filters.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "platform/sim/Machine.h"
#include "platform/sim/ScenarioPlayback.h"
#include "platform/sim/SimFilterEngine.h"
#include "tests/support/TestSupport.h"

namespace {
const QString catalogueScenario = QStringLiteral(LORVANTA_FIXTURES "/catalogue-scenario.json");
const QString networkScenario = QStringLiteral(LORVANTA_FIXTURES "/network-scenario.json");
// Scenario of the demo machine, named by the build.
const QString demoScenario = QStringLiteral(LORVANTA_DEMO_SCENARIO);
const QString chrome = QStringLiteral("C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe");

const platform::sim::Machine& serviceMachine()
{
    // One machine instance for the run, used for every state path of the service.
    static const auto instance = platform::sim::Machine::fromEnvironment();
    return *instance;
}

// Actions of the filters the service installed for an application, from its published engine state.
QStringList filterActions(const QString& path)
{
    QStringList actions;
    // A missing or unreadable state file gives no filters, so the timed waits keep polling.
    const QJsonObject engine = testsupport::readJson(platform::sim::SimFilterEngine::statePath(serviceMachine()));
    for (const QJsonValue& f : engine.value(QStringLiteral("filters")).toArray()) {
        for (const QJsonValue& c : f.toObject().value(QStringLiteral("conditions")).toArray()) {
            // The action is added once per matching appId condition; duplicates are dropped below,
            // so a block and a permit both show.
            if (c.toObject().value(QStringLiteral("field")).toString() == QLatin1String("appId") &&
                c.toObject().value(QStringLiteral("value")).toString() == testsupport::appIdText(path))
                actions.append(f.toObject().value(QStringLiteral("action")).toString());
        }
    }
    actions.removeDuplicates();
    return actions;
}

// One run of a program on the simulated machine of a scenario, with its output collected; killed by the destructor.
class Program
{
public:
    Program(const QString& binary, const QStringList& arguments, const QString& scenario, const QString& home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both XDG variables point at the home, which is where the test expects the settings
        // written by writeSettings and the client's database.
        env.insert(QStringLiteral("LORVANTA_SIM_SCENARIO"), scenario);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home);
        process.setProcessEnvironment(env);
        // Merged channels: stderr and stdout both end up in output, so patterns match log lines
        // from either.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(binary, arguments);
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            // Killed rather than signalled: stop() is the graceful path, and the destructor only
            // makes sure no child outlives the test.
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool waitForOutput(const QRegularExpression& pattern, int timeoutMs = 10000)
    {
        // qWaitFor turns the event loop; each try appends what the child wrote, so output keeps
        // everything read so far and a pattern can match text read by an earlier wait.
        return QTest::qWaitFor(
            [&] {
                output += QString::fromLocal8Bit(process.readAll());
                return pattern.match(output).hasMatch();
            },
            timeoutMs);
    }
    bool stop(int signal)
    {
        ::kill(pid_t(process.processId()), signal);
        const bool finished = process.waitForFinished(10000);
        output += QString::fromLocal8Bit(process.readAll());
        // True for an exit within 10 s that is normal with code 0; the last output is read either
        // way so callers can look for lines such as "Model saved".
        return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    QProcess process;
    QString output;
};

// Bundle names stored in the client's database; empty when it cannot be read.
QStringList storedBundles(const QString& path)
{
    QStringList names;
    {
        // A named connection, read-only, kept apart from the default one; the inner scope ends
        // before removeDatabase because the connection must not be in use when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspector"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        // A missing file or failed open leaves the list empty, which the first test reads as
        // nothing saved yet.
        if (QFile::exists(path) && db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT name FROM bundle ORDER BY name"));
            while (q.next())
                names.append(q.value(0).toString());
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspector"));
    return names;
}
} // namespace

class TestClientProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void killedClientKeepsItsSavedCatalogue();
    void automaticSwitchIsToldInTheLog();
    void demoMachineSwitchesOnAtThePhonesHotspot();

private:
    void writeSettings(const QString& home);
    QString databasePath(const QString& home) const
    {
        return home + QStringLiteral("/Lorvanta/Lorvanta/Lorvanta.sqlite");
    }
    // Service of the current test, replaced by each test and stopped in cleanup.
    QScopedPointer<Program> m_service;
};

void TestClientProgram::initTestCase()
{
    QVERIFY(QFile::exists(testsupport::serviceBinary()));
    QVERIFY(QFile::exists(QStringLiteral(LORVANTA_CLIENT_BINARY)));
}

void TestClientProgram::cleanup()
{
    // SIGINT lets the service shut down cleanly; reset then kills it if it is still running.
    if (m_service)
        m_service->stop(SIGINT);
    m_service.reset();
    QFile::remove(platform::sim::SimFilterEngine::statePath(serviceMachine()));
    QFile::remove(platform::sim::ScenarioPlayback::activityLogPath(serviceMachine()));
}

void TestClientProgram::writeSettings(const QString& home)
{
    // Written before either program starts, under the home both are given.
    QSettings store(home + QStringLiteral("/Lorvanta/Lorvanta.conf"), QSettings::IniFormat);
    // Reports go nowhere but a closed port on this machine.
    store.setValue(QStringLiteral("NetworkProbeUrl"), QStringLiteral("https://127.0.0.1:9/reporting/probe"));
    store.setValue(QStringLiteral("NetworkCommitUrl"), QStringLiteral("https://127.0.0.1:9/reporting/usage"));
}

void TestClientProgram::killedClientKeepsItsSavedCatalogue()
{
    QTemporaryDir home;
    writeSettings(home.path());
    m_service.reset(
        new Program(testsupport::serviceBinary(), {QStringLiteral("-exec")}, catalogueScenario, home.path()));
    QStringList saved;
    {
        Program client(QStringLiteral(LORVANTA_CLIENT_BINARY), {}, catalogueScenario, home.path());
        // Both lines show the client is up and talking to the service before its database is
        // watched.
        QVERIFY(client.waitForOutput(QRegularExpression(QStringLiteral("Tray icon : off"))));
        QVERIFY(client.waitForOutput(QRegularExpression(QStringLiteral("Service version ="))));
        // The catalogue grows from the service's reports; its first change is written at once (the next ones within
        // a minute).
        QVERIFY(QTest::qWaitFor([&] { return !storedBundles(databasePath(home.path())).isEmpty(); }, 10000));
        // Snapshot taken just before the kill; the check after it shows the kill changes nothing
        // stored.
        saved = storedBundles(databasePath(home.path()));
        // A kill, not a signal, so the client gets no shutdown save and the file must already hold
        // what it wrote.
        client.process.kill();
        QVERIFY(client.process.waitForFinished(5000));
    }
    QCOMPARE(storedBundles(databasePath(home.path())), saved);

    // The next client loads what the killed one saved.
    Program next(QStringLiteral(LORVANTA_CLIENT_BINARY), {}, catalogueScenario, home.path());
    // The count in the log must equal the stored bundles, so six saved names must print "Catalogue
    // loaded : 6 applications".
    QVERIFY(next.waitForOutput(QRegularExpression(QStringLiteral("Catalogue loaded : (\\d+) applications"))));
    const auto loaded = QRegularExpression(QStringLiteral("Catalogue loaded : (\\d+) applications")).match(next.output);
    QCOMPARE(loaded.captured(1).toInt(), saved.size());
    // SIGTERM is a clean stop: exit code 0 and a "Model saved" line, after which every saved name
    // must still be stored.
    QVERIFY(next.stop(SIGTERM));
    QVERIFY(next.output.contains(QStringLiteral("Model saved")));
    for (const QString& name : saved)
        QVERIFY2(storedBundles(databasePath(home.path())).contains(name), qPrintable(name));
}

void TestClientProgram::automaticSwitchIsToldInTheLog()
{
    QTemporaryDir home;
    writeSettings(home.path());
    const QString list = home.filePath(QStringLiteral("applist.xml"));
    QFile listFile(list);
    QVERIFY(listFile.open(QIODevice::WriteOnly));
    // Only a bundle with exactly the anchored name is allowed, so the browser is among the blocked
    // applications.
    listFile.write("<applist><application><id>^Microsoft$</id><action>allow</action></application></applist>");
    listFile.close();
    m_service.reset(new Program(testsupport::serviceBinary(), {QStringLiteral("-exec")}, networkScenario, home.path()));
    // -list points the client at the list file written above.
    Program client(QStringLiteral(LORVANTA_CLIENT_BINARY), {QStringLiteral("-list"), list}, networkScenario,
                   home.path());

    // Without a window the road is in the log: the phone's hotspot switches the filter on, the blocked applications
    // are named, the icon turns on and the tray message follows.
    QVERIFY(client.waitForOutput(QRegularExpression(QStringLiteral("Filter auto request : enabled"))));
    QVERIFY(client.waitForOutput(QRegularExpression(QStringLiteral("Tray icon : on"))));
    QVERIFY(client.waitForOutput(QRegularExpression(
        QStringLiteral("Tray message : Enabled \\(Wi-Fi - PhoneHotspot\\) - Only selected apps will be able to "
                       "access the internet"))));
    QVERIFY(client.waitForOutput(QRegularExpression(QStringLiteral("Blocked applications : .*Google Chrome"))));
    // The service's state confirms what the log said: a block filter for the browser executable.
    QTRY_COMPARE_WITH_TIMEOUT(filterActions(chrome), QStringList{QStringLiteral("block")}, 10000);

    // The end of the session switches the filter off at the service.
    QVERIFY(client.stop(SIGTERM));
    // After the client's clean exit the block goes; other actions may remain.
    QTRY_VERIFY_WITH_TIMEOUT(!filterActions(chrome).contains(QStringLiteral("block")), 5000);
}

// What the README shows of the demo machine: the desk's Ethernet leaves the filter off; 8 s after the client
// watches the networks, the phone's hotspot is found expensive and the filter goes on by itself, with its message.
void TestClientProgram::demoMachineSwitchesOnAtThePhonesHotspot()
{
    QTemporaryDir home;
    writeSettings(home.path());
    m_service.reset(new Program(testsupport::serviceBinary(), {QStringLiteral("-exec")}, demoScenario, home.path()));
    Program client(QStringLiteral(LORVANTA_CLIENT_BINARY), {}, demoScenario, home.path());

    // Waits follow the scenario's order; the check right after shows that the filter had not been
    // switched on by the time the wired network was reported.
    QVERIFY(client.waitForOutput(QRegularExpression(QStringLiteral("\"Ethernet\" .*\"UNRESTRICTED\""))));
    QVERIFY(!client.output.contains(QStringLiteral("Filter auto request : enabled")));
    // 20 s instead of the default 10 s leaves room for the 8 s before the client watches networks.
    QVERIFY(client.waitForOutput(
        QRegularExpression(QStringLiteral("\"Wi-Fi - Alice's phone\" \"9A:4F:2C:61:08:B5\" \"EXPENSIVE\"")), 20000));
    QVERIFY(client.waitForOutput(QRegularExpression(QStringLiteral("Filter auto request : enabled"))));
    QVERIFY(client.waitForOutput(QRegularExpression(QStringLiteral("Blocked applications : .*Vorkaflow Browser"))));
    QVERIFY(client.waitForOutput(QRegularExpression(
        QStringLiteral("Tray message : Enabled \\(Wi-Fi - Alice's phone\\) - Only selected apps will be able to "
                       "access the internet"))));
    // SIGINT also ends the client cleanly, which saves its model.
    QVERIFY(client.stop(SIGINT));
    QVERIFY(client.output.contains(QStringLiteral("Model saved")));
}

// Runs without a GUI application object; the tests work through child processes and files.
QTEST_GUILESS_MAIN(TestClientProgram)
#include "tst_clientprogram.moc"
