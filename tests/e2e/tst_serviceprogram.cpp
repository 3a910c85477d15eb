/*
 * Runs the built service program end to end. run() calls it as a command-line tool and returns its
 * exit code and output. The current platform's ServiceManager shows what it registered, and
 * ProtocolPeer talks to running instances over the control socket. eventLogged reads the event log
 * of the machine described by the environment. cleanup stops and uninstalls the service after
 * every test function, so each test starts with nothing installed.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "common/Constants.h"
#include "common/ServiceControl.h"
#include "platform/Platform.h"
#include "platform/ServiceManager.h"
#include "platform/sim/Machine.h"
#include "platform/sim/ScenarioPlayback.h"
#include "tests/support/TestSupport.h"

using namespace ServiceControl;
using testsupport::ProtocolPeer;

namespace {
// The name under which the service is registered and under which its event log entries appear.
const QString serviceName = QStringLiteral("LorvantaFilter");

struct Result
{
    int exitCode = 0;
    QString out;
    QString err;
};

// Runs the service program to completion with the given arguments.
Result run(const QStringList& arguments)
{
    QProcess process;
    process.start(testsupport::serviceBinary(), arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
    }
    // qint8 folds the 8-bit exit status back into a signed value: exit(-4) arrives as 252, and
    // qint8(252) is -4.
    return {qint8(process.exitCode()), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

platform::ServiceManager& manager()
{
    // The same ServiceManager every test uses to check installation, state and configuration.
    return platform::current().serviceManager();
}

// A scenario with one program: a connection due at the time given in seconds, and `busy` connections
// repeated every 10 ms from the start.
QString writeScenario(const QTemporaryDir& dir, const QString& at, int busy = 0)
{
    // %1 is the time, %2 an optional "every" field, and %3 the local port, shared by every entry
    // built from this template.
    const QString entry = QStringLiteral(
        R"({"at": %1, %2"pid": 2000, "local": "10.0.0.5:%3", "remote": "93.184.216.34:443", "transfers": [{"send": 1}]})");
    // arg(at, QString()) fills %1 and %2 in one pass (no "every" field), then arg(50000) fills the
    // port.
    QStringList timeline{entry.arg(at, QString()).arg(50000)};
    // Each busy entry starts at 0, repeats every 0.01 s and gets its own port: 50001 up to 50000 +
    // busy.
    for (int i = 1; i <= busy; ++i)
        timeline.append(entry.arg(QStringLiteral("0"), QStringLiteral("\"every\": 0.01, ")).arg(50000 + i));
    const QString path = dir.filePath(QStringLiteral("machine.json"));
    QFile file(path);
    // On failure the empty path is returned, and the caller then sets the variable to an empty
    // value.
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // One user and one process, whose pid 2000 matches the pid in every timeline entry.
    file.write(QStringLiteral(R"({"users": {"alice": "S-1-5-21-1-2-3-1001"},
        "processes": [{"pid": 2000, "image": "C:\\App\\app.exe", "user": "alice"}], "timeline": [%1]})")
                   .arg(timeline.join(QLatin1Char(',')))
                   .toUtf8());
    return path;
}

bool eventLogged(const QString& text)
{
    // Builds the machine from this test process's environment and scans all of its event log
    // entries for an exact match from the service.
    const auto machine = platform::sim::Machine::fromEnvironment();
    for (const auto& entry : machine->eventLogEntries()) {
        if (entry.source == serviceName && entry.text == text)
            return true;
    }
    return false;
}
} // namespace

class tst_ServiceProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void helpText();
    void installTwiceVersionUninstall();
    void installAccountForms_data();
    void installAccountForms();
    void startWithoutManagerFails();
    void execServesLoginAndStopsOnCtrlC();
    void terminateMessageStopsServing();
    void crashedServiceLeavesNoBlockingSocket();
    void runUnderManagerAndTerminate();
    void unusableEnvironmentStopsAtOnce_data();
    void unusableEnvironmentStopsAtOnce();
    void scenarioPlayingStopsCleanlyOnCtrlC();
};

void tst_ServiceProgram::initTestCase()
{
    QVERIFY2(QFile::exists(testsupport::serviceBinary()), "LORVANTA_SERVICE_BINARY must name the built program");
}

void tst_ServiceProgram::cleanup()
{
    // Stopping uses the program's own -terminate, and only when the service is not already
    // stopped, before uninstalling it.
    if (manager().isInstalled(serviceName)) {
        if (manager().state(serviceName) != platform::ServiceState::Stopped)
            run({QStringLiteral("-terminate")});
        manager().uninstall(serviceName);
    }
}

void tst_ServiceProgram::helpText()
{
    const QString program = testsupport::serviceBinary();
    // %1 is the program path as it was invoked, so the help text echoes argv[0].
    const QString expected =
        QStringLiteral("\n%1 -[i|u|e|s|v|h]\n\t-i(nstall) [account] [password]\t: Install the service, optionally "
                       "using given account and password\n\t-u(ninstall)\t: Uninstall the service.\n\t-e(xec)\t\t: "
                       "Run as a regular application. Useful for debugging.\n\t-t(erminate)\t: Stop the service.\n\t"
                       "-c(ommand) num\t: Send command code num to the service.\n\t-v(ersion)\t: Print version and "
                       "status information.\n\t-h(elp)   \t: Show this help\n\tNo arguments\t: Start the service.\n")
            .arg(program);
    // -h and -help must print the same text.
    for (const QString& flag : {QStringLiteral("-h"), QStringLiteral("-help")}) {
        const Result r = run({flag});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, expected);
    }
}

void tst_ServiceProgram::installTwiceVersionUninstall()
{
    const QString program = testsupport::serviceBinary();
    // The install message prints the resolved path, while -version prints the path as given, so
    // both are needed.
    const QString executable = QFileInfo(program).canonicalFilePath();

    Result r = run({QStringLiteral("-install")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("The service LorvantaFilter has been installed under: %1\n").arg(executable));

    // A second install only reports the existing one and still exits 0.
    r = run({QStringLiteral("-i")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("The service LorvantaFilter is already installed\n"));

    platform::ServiceConfig config;
    QVERIFY(manager().config(serviceName, &config));
    QCOMPARE(config.displayName, serviceName);
    QCOMPARE(config.description,
             QStringLiteral("Background service used by Lorvanta to block application network connections."));
    QCOMPARE(config.dependencies, QStringList{QStringLiteral("BFE")});
    QVERIFY(config.autoStart);
    // An empty account is the local system account, as installAccountForms also shows.
    QVERIFY(config.account.isEmpty());

    r = run({QStringLiteral("-version")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out,
             QStringLiteral("The service\n\tLorvantaFilter\n\t%1\n\nis installed and not running\n\n").arg(program));

    r = run({QStringLiteral("-uninstall")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("The service LorvantaFilter has been uninstalled.\n"));
    // For the second uninstall only the message is checked, not the exit code.
    r = run({QStringLiteral("-u")});
    QCOMPARE(r.out, QStringLiteral("The service LorvantaFilter is not installed\n"));
    r = run({QStringLiteral("-v")});
    QVERIFY(r.out.endsWith(QStringLiteral("is not installed and not running\n\n")));
}

void tst_ServiceProgram::installAccountForms_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("account");
    QTest::newRow("no account is the local system") << QStringList{} << QString();
    // A bare name is stored with a ".\" prefix.
    QTest::newRow("a bare name is a local account") << QStringList{"alice", "secret"} << ".\\alice";
    QTest::newRow("a domain account is kept") << QStringList{"CORP\\bob", "secret"} << "CORP\\bob";
    // Only the name is given, without a password, and it still maps to an empty account.
    QTest::newRow("a name ending in LocalSystem is the local system")
        << QStringList{"NT AUTHORITY\\LocalSystem"} << QString();
}

void tst_ServiceProgram::installAccountForms()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, account);
    // Each row starts with nothing installed, because cleanup uninstalled the previous row's
    // service.
    const Result r = run(QStringList{QStringLiteral("-install")} + arguments);
    QCOMPARE(r.exitCode, 0);
    platform::ServiceConfig config;
    QVERIFY(manager().config(serviceName, &config));
    QCOMPARE(config.account, account);
}

void tst_ServiceProgram::startWithoutManagerFails()
{
    QVERIFY(run({QStringLiteral("-install")}).exitCode == 0);
    // An unknown flag is handled like no arguments: both try to start under the service manager
    // and fail with -4.
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("-unknown")}}) {
        const Result r = run(arguments);
        QCOMPARE(r.exitCode, -4);
        QCOMPARE(r.out, QStringLiteral("The service LorvantaFilter could not start\n"));
    }
}

void tst_ServiceProgram::execServesLoginAndStopsOnCtrlC()
{
    // The service's temporary directory is not the client's: the socket is found all the same.
    QTemporaryDir serviceTemp;
    // The service gets its own TMPDIR. The peer keeps the test's TMPDIR, yet it must still find
    // the socket.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), serviceTemp.path());
    QProcess service;
    service.setProcessEnvironment(environment);
    service.start(testsupport::serviceBinary(), {QStringLiteral("-exec")});
    QVERIFY(service.waitForStarted());

    ProtocolPeer peer;
    // Each attempt waits 200 ms, retried for up to 10 s while the service starts.
    QTRY_VERIFY_WITH_TIMEOUT(peer.connectToServer(200), 10000);
    // Login returns the service's version string.
    QCOMPARE(peer.login(), QStringLiteral("1.0.5"));
    QVERIFY(eventLogged(QStringLiteral("LorvantaFilter service started")));

    ::kill(pid_t(service.processId()), SIGINT);
    QVERIFY(service.waitForFinished(10000));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    QVERIFY(peer.waitForDisconnected());
    QVERIFY(eventLogged(QStringLiteral("LorvantaFilter service stopped")));
}

void tst_ServiceProgram::terminateMessageStopsServing()
{
    QProcess service;
    service.start(testsupport::serviceBinary(), {QStringLiteral("-exec")});
    QVERIFY(service.waitForStarted());
    ProtocolPeer peer;
    QTRY_VERIFY_WITH_TIMEOUT(peer.connectToServer(200), 10000);
    QVERIFY(!peer.login().isEmpty());

    // Terminate is sent over the protocol, not as a signal.
    peer.send(Terminate());
    // The service stops serving but the process goes on until it is stopped from outside.
    QVERIFY(peer.waitForDisconnected());
    ProtocolPeer again;
    // The service accepts no new connection for 500 ms after the terminate message.
    QVERIFY(!again.connectToServer(500));
    // The process must still be running 300 ms later.
    QVERIFY(!service.waitForFinished(300));

    ::kill(pid_t(service.processId()), SIGINT);
    QVERIFY(service.waitForFinished(10000));
}

void tst_ServiceProgram::crashedServiceLeavesNoBlockingSocket()
{
    QProcess first;
    first.start(testsupport::serviceBinary(), {QStringLiteral("-exec")});
    ProtocolPeer peer;
    QTRY_VERIFY_WITH_TIMEOUT(peer.connectToServer(200), 10000);
    // On Unix QProcess::kill sends SIGKILL, so the first instance cannot remove its socket before
    // it dies.
    first.kill();
    QVERIFY(first.waitForFinished());

    QProcess second;
    second.start(testsupport::serviceBinary(), {QStringLiteral("-exec")});
    ProtocolPeer next;
    // The second instance must serve even though the first died without shutting down.
    QTRY_VERIFY_WITH_TIMEOUT(next.connectToServer(200), 10000);
    QCOMPARE(next.login(), QStringLiteral("1.0.5"));

    // A third instance does not take the socket over from the running one: it cannot serve, so it stops at
    // start with the reason and a non-zero exit code.
    const Result third = run({QStringLiteral("-exec")});
    QVERIFY2(third.exitCode != 0, qPrintable(third.err));
    QVERIFY2(third.err.contains(QStringLiteral("The control socket could not be opened: ")) &&
                 third.err.contains(QStringLiteral("in use by a running server")),
             qPrintable(third.err));
    // The second instance's connection must survive the third instance's failed start.
    next.send(QueryApplicationsStatistics());
    QVERIFY(next.socket().state() == QLocalSocket::ConnectedState);
    ProtocolPeer still;
    QVERIFY(still.connectToServer(2000)); // the second instance still answers (and aborts it: one client at a time)

    ::kill(pid_t(second.processId()), SIGINT);
    QVERIFY(second.waitForFinished(10000));
}

void tst_ServiceProgram::runUnderManagerAndTerminate()
{
    QCOMPARE(run({QStringLiteral("-install")}).exitCode, 0);
    // start returns a platform error code, and ErrorSuccess means the start request was accepted.
    QCOMPARE(manager().start(serviceName, {}), quint32(platform::ErrorSuccess));
    // The state is polled, because Running may be reported only some time after start returns.
    QTRY_COMPARE_WITH_TIMEOUT(manager().state(serviceName), platform::ServiceState::Running, 10000);

    ProtocolPeer peer;
    QTRY_VERIFY_WITH_TIMEOUT(peer.connectToServer(200), 10000);
    QCOMPARE(peer.login(), QStringLiteral("1.0.5"));
    QVERIFY(run({QStringLiteral("-version")}).out.endsWith(QStringLiteral("is installed and running\n\n")));

    // The state is checked right after the program returns, so -pause and -resume must wait for
    // the change before exiting.
    QCOMPARE(run({QStringLiteral("-pause")}).exitCode, 0);
    QCOMPARE(manager().state(serviceName), platform::ServiceState::Paused);
    QCOMPARE(run({QStringLiteral("-resume")}).exitCode, 0);
    QCOMPARE(manager().state(serviceName), platform::ServiceState::Running);
    // For the custom command only a 0 exit code is checked.
    QCOMPARE(run({QStringLiteral("-command"), QStringLiteral("5")}).exitCode, 0);

    const Result stop = run({QStringLiteral("-terminate")});
    QCOMPARE(stop.exitCode, 0);
    QCOMPARE(manager().state(serviceName), platform::ServiceState::Stopped);
    QVERIFY(peer.waitForDisconnected());
    QVERIFY(eventLogged(QStringLiteral("LorvantaFilter service stopped")));

    // Stopping a service that is not running fails with the warning.
    const Result again = run({QStringLiteral("-terminate")});
    // A second -terminate on a stopped service exits with -1.
    QCOMPARE(again.exitCode, -1);
    QVERIFY(again.err.contains(QStringLiteral("The service could not be stopped.")));
}

void tst_ServiceProgram::unusableEnvironmentStopsAtOnce_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value"); // "scenario:<at>" writes a scenario with that time
    QTest::addColumn<QString>("message");
    QTest::newRow("a platform that is not built") << "LORVANTA_PLATFORM"
                                                  << "windows"
                                                  << "Platform \"windows\" is not built into this program";
    QTest::newRow("a scenario time out of range")
        << "LORVANTA_SIM_SCENARIO"
        << "scenario:1e308"
        << "machine.json: timeline[0].at: must be a number of seconds from 0 to 315360000 (10 years)";
    // The device must be rejected by its file type, so the program stops instead of reading it.
    QTest::newRow("a scenario that is a device") << "LORVANTA_SIM_SCENARIO"
                                                 << "/dev/zero"
                                                 << "/dev/zero: cannot be read (not a regular file)";
}

void tst_ServiceProgram::unusableEnvironmentStopsAtOnce()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // mid(9) drops "scenario:", so "scenario:1e308" writes a scenario whose time is 1e308.
    if (value.startsWith(QLatin1String("scenario:")))
        value = writeScenario(dir, value.mid(9));
    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, value);
    service.setProcessEnvironment(environment);
    service.start(testsupport::serviceBinary(), {QStringLiteral("-exec")});
    // The service must end by itself within 10 s, with a non-zero code and the reason on stderr.
    QVERIFY(service.waitForFinished(10000));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QVERIFY(service.exitCode() != 0);
    const QString err = QString::fromLocal8Bit(service.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
}

void tst_ServiceProgram::scenarioPlayingStopsCleanlyOnCtrlC()
{
    // The playback is busy (200 connections every 10 ms) and holds a connection due in almost ten years
    // when the service is stopped; it must end before the filtering engine it reads. Several runs: the
    // fault showed as a crash at exit in every run.
    QTemporaryDir dir;
    // 315000000 s is 360000 s (100 hours) below the 315360000 limit, so the scenario is accepted,
    // and its connection is still pending when the service stops.
    const QString scenario = writeScenario(dir, QStringLiteral("315000000"), 200);
    const QString activity =
        platform::sim::ScenarioPlayback::activityLogPath(*platform::sim::Machine::fromEnvironment());
    for (int run = 0; run < 3; ++run) {
        // Removing the log before each run makes the size check measure only that run.
        QFile::remove(activity);
        QProcess service;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LORVANTA_SIM_SCENARIO"), scenario);
        // Turns off debug output for the matching logging categories while the service runs.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("lorvanta.*.debug=false"));
        service.setProcessEnvironment(environment);
        service.start(testsupport::serviceBinary(), {QStringLiteral("-exec")});
        QVERIFY(service.waitForStarted());
        ProtocolPeer peer;
        QTRY_VERIFY_WITH_TIMEOUT(peer.connectToServer(200), 10000);
        // More than 100000 bytes of activity shows the busy entries are being played.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(activity).size() > 100000, 10000); // the playback is busy

        ::kill(pid_t(service.processId()), SIGINT);
        QVERIFY(service.waitForFinished(10000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        // Every one of the three runs must exit normally with code 0 after SIGINT.
        QCOMPARE(service.exitCode(), 0);
    }
}

QTEST_GUILESS_MAIN(tst_ServiceProgram)
#include "tst_serviceprogram.moc"
