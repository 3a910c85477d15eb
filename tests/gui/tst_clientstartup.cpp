/*
 * Tests the client's start-up from several sides. Command-line parsing, the single-instance guard,
 * update-checker preparation and the activation socket are called inside the test process.
 * ClientProcess runs the real client binary with its configuration and data homes pointed at a
 * temporary directory and collects its merged output. Most process tests wait for the log line
 * "Connect, server name" as the sign that start-up got through, then check exit status, exit code,
 * log text and whether a following client can start. Each ClientProcess is killed by its
 * destructor at the end of its test, so the next test's client meets no running one.
 */
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include "gui/ClientStartup.h"
#include "gui/InstanceActivation.h"
#include "gui/CommandLineOptions.h"
#include "gui/SingleInstanceGuard.h"
#include "gui/ui/UserPreferences.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "tests/support/TestSupport.h"

namespace {
const QString guardKey = QStringLiteral("3259CA56-C936-1AD5-2296-C5D88A4AEBC3");

// One client program run with its output collected; ended by the destructor.
class ClientProcess
{
public:
    // Starts the client at once; callers in this file wait on output or on the finished process,
    // never on waitForStarted. Both XDG variables point at configDir, so clients given the same
    // directory share whatever the client writes there.
    ClientProcess(const QString& configDir, const QStringList& arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir);
        // The usage database goes there too, never into the account's own data.
        env.insert(QStringLiteral("XDG_DATA_HOME"), configDir);
        process.setProcessEnvironment(env);
        // Merged channels put the client's stderr logging into the stream that waitForOutput
        // reads.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // LORVANTA_CLIENT_BINARY is pasted into QStringLiteral, so it must expand to a string
        // literal holding the client's path.
        process.start(QStringLiteral(LORVANTA_CLIENT_BINARY), arguments);
    }
    ~ClientProcess()
    {
        // A client that already ended on its own is left alone; only a running one is killed and
        // waited for, up to 5 seconds.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Waits until the output holds text.
    bool waitForOutput(const QString& text, int timeoutMs = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                output += QString::fromLocal8Bit(process.readAll());
                return output.contains(text);
            },
            timeoutMs);
    }
    // Public so tests can wait for the exit and read exit status, exit code and state directly.
    QProcess process;
    // Everything read from the process so far; it only grows and is never cleared.
    QString output;
};
} // namespace

// Each private slot is a test run by QTest; a slot ending in _data supplies the rows for the test
// of the same name.
class TestClientStartup : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void guardAllowsOneHolder();
    void updateCheckerIsPreparedFromPreferences_data();
    void updateCheckerIsPreparedFromPreferences();
    void safeModeSelectsSoftwareRendering();
    void secondClientEndsAndKilledClientDoesNotBlock();
    void clientLogsInToRunningService();
    void signalsEndTheClientWithZero_data();
    void signalsEndTheClientWithZero();
    void unusableLockIsNotAnotherInstance_data();
    void unusableLockIsNotAnotherInstance();
    void secondStartAsksTheRunningClientForItsWindow();

private:
    // One temporary directory for the whole test object, used as configuration and data home by
    // the process tests, so anything one test's client writes there is still there for the next
    // test's client.
    QTemporaryDir m_config;
};

// Rows pair the arguments that follow the program name with the list file the parser should
// report. An unknown option does not stop -list from being read, and -list as the last argument
// leaves the list file empty.
void TestClientStartup::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("listFile");
    QTest::newRow("no options") << QStringList{} << QString();
    QTest::newRow("-list file") << QStringList{QStringLiteral("-list"), QStringLiteral("/tmp/applist.xml")}
                                << QStringLiteral("/tmp/applist.xml");
    QTest::newRow("-l file") << QStringList{QStringLiteral("-l"), QStringLiteral("apps.xml")}
                             << QStringLiteral("apps.xml");
    QTest::newRow("unknown option before -list")
        << QStringList{QStringLiteral("-verbose"), QStringLiteral("-list"), QStringLiteral("a.xml")}
        << QStringLiteral("a.xml");
    QTest::newRow("-list without its value") << QStringList{QStringLiteral("-list")} << QString();
}

void TestClientStartup::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, listFile);
    // The program name is prepended because parse receives the whole argument list, its first
    // entry included.
    QCOMPARE(CommandLineOptions::parse(QStringList{QStringLiteral("Lorvanta")} + arguments).listFile, listFile);
}

// Two guards on the same key in one process: the holder never sees itself as another instance, the
// other guard does until release, and after release the other guard can acquire.
void TestClientStartup::guardAllowsOneHolder()
{
    // The key derived from guardKey with this suffix is expected to be exactly 40 characters long.
    QCOMPARE(SingleInstanceGuard::deriveKey(guardKey, QStringLiteral("_memLockKey")).size(), 40);
    SingleInstanceGuard first(guardKey);
    SingleInstanceGuard second(guardKey);
    QVERIFY(!first.isAnotherRunning());
    QCOMPARE(first.tryToRun(), SingleInstanceGuard::Result::Acquired);
    QVERIFY(!first.isAnotherRunning());
    QVERIFY(second.isAnotherRunning());
    QCOMPARE(second.tryToRun(), SingleInstanceGuard::Result::HeldByAnother);
    first.release();
    QVERIFY(!second.isAnotherRunning());
    QCOMPARE(second.tryToRun(), SingleInstanceGuard::Result::Acquired);
}

// Each row sets the autoupdate interval preference and the start-up check flag, and lists the
// calls the update checker should receive, in order. Index 2 is expected to give 604800 seconds
// (seven days of 86400) and index 7 one day. checkUpdateWithoutUi follows init only when the
// start-up check is on.
void TestClientStartup::updateCheckerIsPreparedFromPreferences_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("checkOnStartup");
    QTest::addColumn<QStringList>("calls");
    const QString url = QStringLiteral("https://updates.example/app/appcast-win.xml");
    const QStringList common{QStringLiteral("setAppDetails Lorvanta Lorvanta 1.0.5"),
                             QStringLiteral("setAppBuildVersion 237"), QStringLiteral("setAppcastUrl ") + url};
    QTest::newRow("weekly, check on start-up")
        << 2 << true
        << common + QStringList{QStringLiteral("setUpdateCheckInterval 604800"), QStringLiteral("init"),
                                QStringLiteral("checkUpdateWithoutUi")};
    QTest::newRow("index 7, no check on start-up")
        << 7 << false << common + QStringList{QStringLiteral("setUpdateCheckInterval 86400"), QStringLiteral("init")};
}

void TestClientStartup::updateCheckerIsPreparedFromPreferences()
{
    QFETCH(int, interval);
    QFETCH(bool, checkOnStartup);
    QFETCH(QStringList, calls);
    QTemporaryDir settingsDir;
    // Settings go to a throwaway directory, and the organization and application names fix where
    // QSettings() stores the UpdateUrl value written below.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QCoreApplication::setOrganizationName(QStringLiteral("Lorvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("Lorvanta"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.5"));
    // The fixture's simulated machine records each update-checker call as one text line, compared
    // in order with the row's calls.
    testsupport::SimMachineFixture fixture;

    UserPreferences preferences;
    preferences.setAutoupdateInterval(interval);
    preferences.setCheckForUpdatesOnStartup(checkOnStartup);
    QSettings().setValue(QStringLiteral("UpdateUrl"), QStringLiteral("https://updates.example/app/appcast-win.xml"));
    ClientStartup::prepareUpdateChecker(platform::current().updateChecker(), preferences);
    QCOMPARE(fixture.machine->updateChecker().calls, calls);
}

void TestClientStartup::safeModeSelectsSoftwareRendering()
{
    QTemporaryDir config;
    {
        // The inner scope destroys the QSettings object, which writes SafeMode into the client's
        // Lorvanta/Lorvanta.conf before the client is started.
        QSettings store(config.filePath(QStringLiteral("Lorvanta/Lorvanta.conf")), QSettings::IniFormat);
        store.setValue(QStringLiteral("SafeMode"), true);
    }
    ClientProcess client(config.path());
    QVERIFY(client.waitForOutput(QStringLiteral("Connect, server name")));
    QVERIFY(client.output.contains(
        QStringLiteral("================= Using Software fallback for rendering =================")));
    // The attributes were set while Qt still reads them.
    QVERIFY(!client.output.contains(QStringLiteral("must be set before")));
}

void TestClientStartup::secondClientEndsAndKilledClientDoesNotBlock()
{
    ClientProcess first(m_config.path());
    QVERIFY(first.waitForOutput(QStringLiteral("Connect, server name")));

    // Given the same directory, the second client must end by itself with code 0 and the
    // already-running message, without ever connecting, while the first keeps running.
    ClientProcess second(m_config.path());
    QVERIFY(second.process.waitForFinished(10000));
    QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process.exitCode(), 0);
    // The process has already ended, so the 1 second wait only collects the output it left.
    QVERIFY(second.waitForOutput(QStringLiteral("Another instance of Lorvanta UI client is already running."), 1000));
    QVERIFY(!second.output.contains(QStringLiteral("Connect, server name")));
    QCOMPARE(first.process.state(), QProcess::Running);

    // A crashed client leaves no lock behind.
    first.process.kill();
    QVERIFY(first.process.waitForFinished(5000));
    // A client started after the kill must get past the guard and keep running.
    ClientProcess third(m_config.path());
    QVERIFY(third.waitForOutput(QStringLiteral("Connect, server name")));
    QCOMPARE(third.process.state(), QProcess::Running);
}

void TestClientStartup::clientLogsInToRunningService()
{
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The service runs with -exec. Its stderr passes through to the test's own, and only the
    // client's output is inspected.
    service.start(testsupport::serviceBinary(), {QStringLiteral("-exec")});
    QVERIFY(service.waitForStarted(5000));
    // Stops the service on every way out of the test: SIGINT first, then SIGKILL if it has not
    // ended within 5 seconds.
    const auto stopService = qScopeGuard([&] {
        ::kill(pid_t(service.processId()), SIGINT);
        if (!service.waitForFinished(5000))
            service.kill();
        service.waitForFinished(5000);
    });

    const QString listFile = QDir(m_config.path()).filePath(QStringLiteral("applist.xml"));
    ClientProcess client(m_config.path(), {QStringLiteral("-list"), listFile});
    // Once the service version line has arrived, the other lines are checked in the output
    // gathered up to then.
    QVERIFY(client.waitForOutput(QStringLiteral("Service version = \"1.0.5\"")));
    // The list file reaches the place where the application list reads it.
    QVERIFY(client.output.contains(QStringLiteral("Application list file \"%1\"").arg(listFile)));
    QVERIFY(client.output.indexOf(QStringLiteral("Connect, server name")) >= 0);
    QCOMPARE(client.process.state(), QProcess::Running);
}

// Four signals a terminal or session can send; every row expects the same orderly exit.
void TestClientStartup::signalsEndTheClientWithZero_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM, the session ends") << int(SIGTERM);
    QTest::newRow("SIGINT, Ctrl+C") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGQUIT, Ctrl+\\") << int(SIGQUIT);
}

void TestClientStartup::signalsEndTheClientWithZero()
{
    QFETCH(int, signal);
    ClientProcess client(m_config.path());
    QVERIFY(client.waitForOutput(QStringLiteral("Connect, server name")));
    ::kill(pid_t(client.process.processId()), signal);
    // NormalExit with code 0 means the signal was caught and turned into a regular quit. A process
    // ended by the signal itself would report CrashExit.
    QVERIFY(client.process.waitForFinished(10000));
    QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.process.exitCode(), 0);
    // The tear-down ran: the client left the service and saved its store.
    QVERIFY(client.waitForOutput(QStringLiteral("Shutting down"), 1000));
    // The lock went with it: the next client starts.
    ClientProcess next(m_config.path());
    QVERIFY(next.waitForOutput(QStringLiteral("Connect, server name")));
}

// Two obstacles that are not a usable lock file: a directory, or a symbolic link to a path that
// does not exist.
void TestClientStartup::unusableLockIsNotAnotherInstance_data()
{
    QTest::addColumn<bool>("symlink");
    QTest::newRow("a directory stands at the lock's path") << false;
    QTest::newRow("a symbolic link stands at the lock's path") << true;
}

void TestClientStartup::unusableLockIsNotAnotherInstance()
{
    QFETCH(bool, symlink);
    // A guard object is built here only to learn the lock path.
    const QString lockPath = SingleInstanceGuard(guardKey).lockFilePath();
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    // Removes a file left at the lock path so that link or mkdir can put the obstacle there.
    QFile::remove(lockPath);
    if (symlink)
        QVERIFY(QFile::link(target, lockPath));
    else
        QVERIFY(QDir().mkdir(lockPath));
    // Removes the obstacle even when a check fails, so later tests find the lock path free.
    const auto removeLock = qScopeGuard([&] {
        if (symlink)
            QFile::remove(lockPath);
        else
            QDir().rmdir(lockPath);
    });

    ClientProcess client(m_config.path());
    QVERIFY(client.process.waitForFinished(10000));
    QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
    // Exit code 1, unlike the 0 of a second instance: an unusable lock is reported as an error.
    QCOMPARE(client.process.exitCode(), 1);
    // Reads what the finished client left; the condition holds at once, so this call only collects
    // output.
    client.waitForOutput(QString(), 0);
    // The line carries the lock path and, after the colon, a reason whose text is not checked.
    QVERIFY2(client.output.contains(QStringLiteral("Cannot create the single-instance lock %1: ").arg(lockPath)),
             qPrintable(client.output));
    QVERIFY(!client.output.contains(QStringLiteral("Another instance")));
    // Nothing was created through the link.
    QVERIFY(!QFile::exists(target));
}


// A second start reaches the running client's activation socket and asks for the window once; without a running
// client, or with anything but the request, nothing is asked.
void TestClientStartup::secondStartAsksTheRunningClientForItsWindow()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Lorvanta.activate"));
    // With nothing listening at the path, a request reports failure.
    QVERIFY(!InstanceActivation::requestActivation(path));

    // A socket file left by a client that crashed does not stop the next one from listening.
    {
        // A server that listens here and is then destroyed stands for a client that went away; the
        // real listener must still be able to listen on the same path.
        QLocalServer stale;
        QVERIFY(stale.listen(path));
    }
    InstanceActivation activation;
    QVERIFY(activation.listen(path));
    // Other users must have neither read nor write permission on the socket file.
    QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther), QFileDevice::Permissions());
    QSignalSpy asked(&activation, &InstanceActivation::activationRequested);
    QVERIFY(InstanceActivation::requestActivation(path));
    QTRY_COMPARE_WITH_TIMEOUT(asked.count(), 1, 2000);

    // A raw connection sends 100 bytes and a newline that are not a request; after 100 ms the
    // count must still be 1.
    QLocalSocket other;
    other.connectToServer(path);
    QVERIFY(other.waitForConnected(2000));
    other.write(QByteArray(100, 'x') + '\n');
    QVERIFY(other.waitForBytesWritten(2000));
    QTest::qWait(100);
    QCOMPARE(asked.count(), 1);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestClientStartup)
#include "tst_clientstartup.moc"
