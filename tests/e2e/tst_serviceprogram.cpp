#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "common/Constants.h"
#include "common/ServiceControl.h"
#include "platform/Platform.h"
#include "platform/ServiceManager.h"
#include "platform/sim/Machine.h"
#include "tests/support/TestSupport.h"

using namespace ServiceControl;
using testsupport::ProtocolPeer;

namespace {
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
    return {qint8(process.exitCode()), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

platform::ServiceManager& manager()
{
    return platform::current().serviceManager();
}

bool eventLogged(const QString& text)
{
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
};

void tst_ServiceProgram::initTestCase()
{
    QVERIFY2(QFile::exists(testsupport::serviceBinary()), "LORVANTA_SERVICE_BINARY must name the built program");
}

void tst_ServiceProgram::cleanup()
{
    if (manager().isInstalled(serviceName)) {
        if (manager().state(serviceName) != platform::ServiceState::Stopped)
            run({QStringLiteral("-terminate")});
        manager().uninstall(serviceName);
    }
}

void tst_ServiceProgram::helpText()
{
    const QString program = testsupport::serviceBinary();
    const QString expected =
        QStringLiteral("\n%1 -[i|u|e|s|v|h]\n\t-i(nstall) [account] [password]\t: Install the service, optionally "
                       "using given account and password\n\t-u(ninstall)\t: Uninstall the service.\n\t-e(xec)\t\t: "
                       "Run as a regular application. Useful for debugging.\n\t-t(erminate)\t: Stop the service.\n\t"
                       "-c(ommand) num\t: Send command code num to the service.\n\t-v(ersion)\t: Print version and "
                       "status information.\n\t-h(elp)   \t: Show this help\n\tNo arguments\t: Start the service.\n")
            .arg(program);
    for (const QString& flag : {QStringLiteral("-h"), QStringLiteral("-help")}) {
        const Result r = run({flag});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, expected);
    }
}

void tst_ServiceProgram::installTwiceVersionUninstall()
{
    const QString program = testsupport::serviceBinary();
    const QString executable = QFileInfo(program).canonicalFilePath();

    Result r = run({QStringLiteral("-install")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("The service LorvantaFilter has been installed under: %1\n").arg(executable));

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
    QVERIFY(config.account.isEmpty());

    r = run({QStringLiteral("-version")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("The service\n\tLorvantaFilter\n\t%1\n\nis installed and not running\n\n").arg(program));

    r = run({QStringLiteral("-uninstall")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("The service LorvantaFilter has been uninstalled.\n"));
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
    QTest::newRow("a bare name is a local account") << QStringList{"alice", "secret"} << ".\\alice";
    QTest::newRow("a domain account is kept") << QStringList{"CORP\\bob", "secret"} << "CORP\\bob";
    QTest::newRow("a name ending in LocalSystem is the local system")
        << QStringList{"NT AUTHORITY\\LocalSystem"} << QString();
}

void tst_ServiceProgram::installAccountForms()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, account);
    const Result r = run(QStringList{QStringLiteral("-install")} + arguments);
    QCOMPARE(r.exitCode, 0);
    platform::ServiceConfig config;
    QVERIFY(manager().config(serviceName, &config));
    QCOMPARE(config.account, account);
}

void tst_ServiceProgram::startWithoutManagerFails()
{
    QVERIFY(run({QStringLiteral("-install")}).exitCode == 0);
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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), serviceTemp.path());
    QProcess service;
    service.setProcessEnvironment(environment);
    service.start(testsupport::serviceBinary(), {QStringLiteral("-exec")});
    QVERIFY(service.waitForStarted());

    ProtocolPeer peer;
    QTRY_VERIFY_WITH_TIMEOUT(peer.connectToServer(200), 10000);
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

    peer.send(Terminate());
    // The service stops serving but the process goes on until it is stopped from outside.
    QVERIFY(peer.waitForDisconnected());
    ProtocolPeer again;
    QVERIFY(!again.connectToServer(500));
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
    first.kill();
    QVERIFY(first.waitForFinished());

    QProcess second;
    second.start(testsupport::serviceBinary(), {QStringLiteral("-exec")});
    ProtocolPeer next;
    QTRY_VERIFY_WITH_TIMEOUT(next.connectToServer(200), 10000);
    QCOMPARE(next.login(), QStringLiteral("1.0.5"));

    // A third instance does not take the socket over from the running one: it cannot serve, so it stops at
    // start with the reason and a non-zero exit code.
    const Result third = run({QStringLiteral("-exec")});
    QVERIFY2(third.exitCode != 0, qPrintable(third.err));
    QVERIFY2(third.err.contains(QStringLiteral("The control socket could not be opened: ")) &&
                 third.err.contains(QStringLiteral("in use by a running server")),
             qPrintable(third.err));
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
    QCOMPARE(manager().start(serviceName, {}), quint32(platform::ErrorSuccess));
    QTRY_COMPARE_WITH_TIMEOUT(manager().state(serviceName), platform::ServiceState::Running, 10000);

    ProtocolPeer peer;
    QTRY_VERIFY_WITH_TIMEOUT(peer.connectToServer(200), 10000);
    QCOMPARE(peer.login(), QStringLiteral("1.0.5"));
    QVERIFY(run({QStringLiteral("-version")}).out.endsWith(QStringLiteral("is installed and running\n\n")));

    QCOMPARE(run({QStringLiteral("-pause")}).exitCode, 0);
    QCOMPARE(manager().state(serviceName), platform::ServiceState::Paused);
    QCOMPARE(run({QStringLiteral("-resume")}).exitCode, 0);
    QCOMPARE(manager().state(serviceName), platform::ServiceState::Running);
    QCOMPARE(run({QStringLiteral("-command"), QStringLiteral("5")}).exitCode, 0);

    const Result stop = run({QStringLiteral("-terminate")});
    QCOMPARE(stop.exitCode, 0);
    QCOMPARE(manager().state(serviceName), platform::ServiceState::Stopped);
    QVERIFY(peer.waitForDisconnected());
    QVERIFY(eventLogged(QStringLiteral("LorvantaFilter service stopped")));

    // Stopping a service that is not running fails with the warning.
    const Result again = run({QStringLiteral("-terminate")});
    QCOMPARE(again.exitCode, -1);
    QVERIFY(again.err.contains(QStringLiteral("The service could not be stopped.")));
}

QTEST_GUILESS_MAIN(tst_ServiceProgram)
#include "tst_serviceprogram.moc"
