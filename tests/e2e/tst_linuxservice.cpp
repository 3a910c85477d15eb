// The real service on the real kernel, as root: LorvantaService -exec on the Linux platform counts and refuses
// a test program that talks between two network namespaces this test creates, driven over the control socket
// as a client drives it. Skipped, with the reason, where the Linux platform cannot run.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <bpf/bpf.h>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Constants.h"
#include "common/ServiceControl.h"
#include "platform/Platform.h"
#include "platform/linux/KernelPaths.h"
#include "tests/support/NamespacePair.h"
#include "tests/support/TestSupport.h"

using namespace ServiceControl;
using testsupport::NamespacePair;
using testsupport::ProtocolPeer;

namespace {

constexpr int port = 47113;
constexpr quint64 tenMegabytes = 10ull * 1024 * 1024;
const QString root = QStringLiteral("S-1-5-18"); // the test program runs as root
const QString socketPath = QStringLiteral("/run/lorvanta/") + QLatin1String(serverName);
const char* const ourPrograms[] = {"deny_connect4",  "deny_connect6", "deny_sendmsg4", "deny_sendmsg6",
                                   "on_sock_create", "on_sockops",    "on_egress",     "on_ingress"};

// Ids of loaded kernel programs with the names the service loads.
QSet<quint32> loadedPrograms()
{
    QSet<quint32> ids;
    __u32 id = 0;
    while (bpf_prog_get_next_id(id, &id) == 0) {
        const int fd = bpf_prog_get_fd_by_id(id);
        if (fd < 0)
            continue;
        bpf_prog_info info = {};
        __u32 length = sizeof(info);
        if (bpf_obj_get_info_by_fd(fd, &info, &length) == 0) {
            for (const char* name : ourPrograms)
                if (qstrcmp(info.name, name) == 0)
                    ids.insert(id);
        }
        ::close(fd);
    }
    return ids;
}

// A logged-in client that adds up what the service reports per application.
struct Client
{
    ProtocolPeer peer{socketPath};
    QHash<QString, QPair<qint64, qint64>> bytes; // applicationId → (sent, received)
    QHash<QString, AppStats> last;               // applicationId|module → the latest report

    bool login()
    {
        if (!QTest::qWaitFor([this] { return peer.connectToServer(200); }, 10000))
            return false;
        return !peer.login().isEmpty();
    }
    MessagePtr take(qint32 type, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const MessagePtr m = peer.next(int(qMax<qint64>(1, deadline.remainingTime())));
            if (!m)
                break;
            QList<AppStats> stats;
            if (m->type() == ApplicationEventType)
                stats.append(m.staticCast<ApplicationEvent>()->stats());
            else if (m->type() == ApplicationsStatisticsType)
                stats = m.staticCast<ApplicationsStatistics>()->stats();
            for (const AppStats& s : qAsConst(stats)) {
                bytes[s.applicationId].first += s.dataOut;
                bytes[s.applicationId].second += s.dataIn;
                last.insert(s.applicationId + QLatin1Char('|') + s.module, s);
            }
            if (m->type() == type)
                return m;
        }
        return {};
    }
    bool query()
    {
        peer.send(QueryApplicationsStatistics());
        return !take(ApplicationsStatisticsType).isNull();
    }
    bool switchFilter(bool enabled)
    {
        peer.send(SetGlobalFilterStatus(root, enabled));
        const MessagePtr m = take(FilterStatusChangeType);
        return m && m.staticCast<FilterStatusChange>()->enabled() == enabled;
    }
    void block(const QString& program, bool blocked)
    {
        peer.send(SetApplicationFilterStatus(NormalApplication, program, {}, SecurityIdentifier(root), {},
                                             SecurityIdentifier(root), !blocked));
    }
};

} // namespace

class TestLinuxService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void countsAndBlocksTheProgram_data();
    void countsAndBlocksTheProgram();
    void aUnitsProcessIsThatService();
    void killedServiceStaysClosedUntilTheNextStartSwitchesOff();
    void uninstallOpensWhatAKilledServiceLeft();
    void attributesARealDownload();
    void socketIsReachableFromEveryAccountWhateverTheUmask();

private:
    bool startService(const QString& counting = QString());
    void stopService();
    void blockThePeerAndKillTheService();
    int peer(const QStringList& arguments, QByteArray* output = nullptr, const QString& program = QString());
    static bool within(quint64 counted, quint64 expected)
    {
        return std::abs(double(counted) - double(expected)) <= 0.01 * double(expected);
    }

    NamespacePair m_namespaces;
    QTemporaryDir m_dir;
    QString m_peer;  // the program the service counts and blocks
    QString m_other; // a copy: another executable, untouched
    QString m_pins;
    QProcess m_server;
    QProcess m_service;
    int m_starts = 0;
};

void TestLinuxService::initTestCase()
{
    if (!platform::builtinPlatforms().contains(QStringLiteral("linux")))
        QSKIP("The Linux platform is not built into this program");
    if (::geteuid() != 0)
        QSKIP("Needs root: the service loads kernel programs, and the test creates network namespaces");
    if (!QFile::exists(QStringLiteral("/sys/kernel/btf/vmlinux")))
        QSKIP("The kernel has no BTF");
    if (!NamespacePair::run(QStringLiteral("ip"), {QStringLiteral("-V")}))
        QSKIP("The ip command (iproute2) is missing");
    {
        ProtocolPeer running(socketPath);
        if (running.connectToServer(500))
            QSKIP("A LorvantaService already serves /run/lorvanta on this machine");
    }
    m_peer = QFileInfo(QStringLiteral(TRAFFIC_PEER)).canonicalFilePath();
    QVERIFY2(!m_peer.isEmpty(), TRAFFIC_PEER);
    m_other = m_dir.filePath(QStringLiteral("other_peer"));
    QVERIFY(QFile::copy(m_peer, m_other));
    QVERIFY(QFile::setPermissions(m_other, QFile::permissions(m_peer)));
    QString error;
    QVERIFY2(m_namespaces.create(&error), qPrintable(error));
    m_server.start(m_other, {"--netns", m_namespaces.b(), "serve", QString::number(port)});
    QVERIFY(m_server.waitForReadyRead(5000));
    QCOMPARE(m_server.readLine().trimmed(), QByteArray("serving"));
    m_pins = QStringLiteral("/sys/fs/bpf/lorvanta-e2e-%1").arg(QCoreApplication::applicationPid());
}

void TestLinuxService::cleanupTestCase()
{
    if (m_service.state() != QProcess::NotRunning) {
        m_service.terminate();
        if (!m_service.waitForFinished(10000))
            m_service.kill();
        m_service.waitForFinished();
    }
    // A case that failed with a killed service left its pins: a service started and stopped removes them.
    if (QFile::exists(m_pins) && startService())
        stopService();
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}

void TestLinuxService::cleanup()
{
    // A failed case does not leave its service to the next one.
    if (m_service.state() != QProcess::NotRunning) {
        m_service.terminate();
        if (!m_service.waitForFinished(10000))
            m_service.kill();
        m_service.waitForFinished();
    }
}

bool TestLinuxService::startService(const QString& counting)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LORVANTA_COUNTING"));
    if (!counting.isEmpty())
        env.insert(QStringLiteral("LORVANTA_COUNTING"), counting);
    env.insert(QStringLiteral("LORVANTA_PLATFORM"), QStringLiteral("linux"));
    env.insert(QStringLiteral("LORVANTA_BPF_PIN_DIR"), m_pins);
    m_service.setProcessEnvironment(env);
    m_service.setStandardOutputFile(QProcess::nullDevice());
    const QString log = m_dir.filePath(QStringLiteral("service-%1.log").arg(++m_starts));
    m_service.setStandardErrorFile(log);
    m_service.start(testsupport::serviceBinary(), {QStringLiteral("-exec")});
    if (!m_service.waitForStarted(5000))
        return false;
    // Up when it counts: the log says so once the kernel programs run.
    QFile file(log);
    const bool up = QTest::qWaitFor(
        [&] {
            if (m_service.state() == QProcess::NotRunning)
                return true;
            if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
                return false;
            file.seek(0);
            return file.readAll().contains("Counting traffic per process");
        },
        10000);
    if (!up || m_service.state() != QProcess::Running) {
        qWarning("The service did not start; its log: %s", qPrintable(log));
        return false;
    }
    return true;
}

void TestLinuxService::stopService()
{
    m_service.terminate();
    QVERIFY(m_service.waitForFinished(15000));
    QCOMPARE(m_service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_service.exitCode(), 0);
}

// A client blocks the test program with the filter on, then the service is killed without a chance to clean up.
void TestLinuxService::blockThePeerAndKillTheService()
{
    const QString v4 = NamespacePair::addressB4;
    Client client;
    QVERIFY(client.login());
    QCOMPARE(peer({"tcp", v4, QString::number(port), "10", "10"}), 0); // the service sees it run
    QTest::qWait(600);
    client.block(m_peer, true);
    QVERIFY(client.switchFilter(true));
    QCOMPARE(peer({"tcp", v4, QString::number(port), "10", "10"}), EPERM);
    ::kill(pid_t(m_service.processId()), SIGKILL);
    QVERIFY(m_service.waitForFinished(5000));
}

int TestLinuxService::peer(const QStringList& arguments, QByteArray* output, const QString& program)
{
    QProcess process;
    process.start(program.isEmpty() ? m_peer : program, QStringList{"--netns", m_namespaces.a()} + arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The program's bytes are reported for its executable within 1%; blocking it over the control socket refuses
// its connects and datagrams (EPERM) and cuts its established connection, while another program is untouched;
// switching off opens it again; a clean stop leaves no program, link or pin.
void TestLinuxService::countsAndBlocksTheProgram_data()
{
    QTest::addColumn<QString>("counting");
    QTest::newRow("counted by the kernel's length tracepoints where it has them") << QString();
    QTest::newRow("counted from the sockets' own totals") << QStringLiteral("socket-totals");
}

void TestLinuxService::countsAndBlocksTheProgram()
{
    QFETCH(QString, counting);
    const QSet<quint32> before = loadedPrograms();
    QVERIFY(startService(counting));
    // The socket listens first; the programs are loaded right after.
    QSet<quint32> services;
    QTRY_VERIFY_WITH_TIMEOUT(!(services = loadedPrograms() - before).isEmpty() && QFile::exists(m_pins), 5000);
    Client client;
    QVERIFY(client.login());

    const QString v4 = NamespacePair::addressB4, v6 = NamespacePair::addressB6;
    QCOMPARE(peer({"tcp", v4, QString::number(port), QString::number(tenMegabytes), QString::number(tenMegabytes)}), 0);
    QCOMPARE(peer({"udp", v6, QString::number(port), "1000", "1000"}), 0);
    // A process that lives a few milliseconds.
    QCOMPARE(peer({"udp", v4, QString::number(port), "4", "500"}), 0);
    const quint64 sent = tenMegabytes + 8 + 1000 * 1000 + 4 * 500;
    const bool arrived = QTest::qWaitFor(
        [&] {
            client.query();
            return client.bytes.value(m_peer).second >= qint64(tenMegabytes) * 99 / 100 &&
                   client.bytes.value(m_peer).first >= qint64(sent) * 99 / 100;
        },
        10000);
    if (!arrived) {
        for (auto it = client.bytes.cbegin(); it != client.bytes.cend(); ++it)
            qInfo("reported for %s: sent %lld, received %lld", qPrintable(it.key()), it->first, it->second);
    }
    QVERIFY(arrived);
    QTest::qWait(600); // anything still on its way arrives with the next drains
    QVERIFY(client.query());
    const auto counted = client.bytes.value(m_peer);
    qInfo("counted for %s: sent %lld of %llu, received %lld of %llu", qPrintable(m_peer), counted.first, sent,
          counted.second, tenMegabytes);
    QVERIFY(within(quint64(counted.first), sent));
    QVERIFY(within(quint64(counted.second), tenMegabytes));
    QCOMPARE(client.last.value(m_peer + QLatin1Char('|')).user.text(), root);
    QCOMPARE(client.last.value(m_peer + QLatin1Char('|')).appContainerType, qint32(NormalApplication));

    QProcess holder;
    holder.start(m_peer, {"--netns", m_namespaces.a(), "hold", v4, QString::number(port)});
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("connected"));

    client.block(m_peer, true);
    QVERIFY(client.switchFilter(true));
    QByteArray out;
    QCOMPARE(peer({"tcp", v4, QString::number(port), "1000", "1000"}, &out), EPERM);
    QCOMPARE(out.trimmed(), QByteArray("connect failed errno=1"));
    QCOMPARE(peer({"tcp", v6, QString::number(port), "1000", "1000"}), EPERM);
    QCOMPARE(peer({"udp", v4, QString::number(port), "10", "100"}, &out), EPERM);
    QCOMPARE(out.trimmed(), QByteArray("send failed errno=1"));
    QCOMPARE(peer({"tcp", v4, QString::number(port), "1000", "1000"}, nullptr, m_other), 0);
    // Finished already when the client's waits turned the event loop.
    QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished(5000));
    QCOMPARE(holder.readAll().trimmed(), QByteArray("recv failed errno=103")); // ECONNABORTED: cut

    QVERIFY(client.switchFilter(false));
    QCOMPARE(peer({"tcp", v4, QString::number(port), "1000", "1000"}), 0);
    QCOMPARE(peer({"udp", v6, QString::number(port), "10", "100"}), 0);

    stopService();
    QVERIFY2(!QFile::exists(m_pins), qPrintable(m_pins));
    // Kernel programs are freed after a grace period, not at once.
    QTRY_VERIFY_WITH_TIMEOUT((loadedPrograms() & services).isEmpty(), 5000);
}

// SIGKILL leaves the block in force (fail-closed); the next start takes it over, and the first switch-off
// removes it.
void TestLinuxService::killedServiceStaysClosedUntilTheNextStartSwitchesOff()
{
    const QString v4 = NamespacePair::addressB4;
    QVERIFY(startService());
    blockThePeerAndKillTheService();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(peer({"tcp", v4, QString::number(port), "10", "10"}), EPERM);
    QCOMPARE(peer({"udp", v4, QString::number(port), "1", "10"}), EPERM);
    QVERIFY(QFile::exists(m_pins));

    QVERIFY(startService());
    QCOMPARE(peer({"tcp", v4, QString::number(port), "10", "10"}), EPERM);
    QCOMPARE(peer({"tcp", v4, QString::number(port), "10", "10"}, nullptr, m_other), 0);
    Client client;
    QVERIFY(client.login());
    client.peer.send(SetGlobalFilterStatus(root, false)); // the switch is off in this run already
    QVERIFY(client.query());                              // handled in order: the switch-off came first
    QCOMPARE(peer({"tcp", v4, QString::number(port), "10", "10"}), 0);
    stopService();
    QVERIFY(!QFile::exists(m_pins));
}

// No start follows an uninstall: it removes the denies a killed service left, and the program connects again.
void TestLinuxService::uninstallOpensWhatAKilledServiceLeft()
{
    const QString v4 = NamespacePair::addressB4;
    QVERIFY(startService());
    QProcessEnvironment env = m_service.processEnvironment();
    blockThePeerAndKillTheService();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(peer({"tcp", v4, QString::number(port), "10", "10"}), EPERM);

    QProcess uninstall;
    uninstall.setProcessEnvironment(env);
    uninstall.start(testsupport::serviceBinary(), {QStringLiteral("-uninstall")});
    QVERIFY(uninstall.waitForFinished(30000));
    const QByteArray said = uninstall.readAllStandardOutput() + uninstall.readAllStandardError();
    QVERIFY2(uninstall.exitStatus() == QProcess::NormalExit && uninstall.exitCode() == 0, said.constData());
    QVERIFY2(said.contains("nothing is refused any more"), said.constData());
    QVERIFY(!QFile::exists(m_pins));
    QCOMPARE(peer({"tcp", v4, QString::number(port), "10", "10"}), 0);
}

// A process in a systemd service unit's control group is that service: counted with the unit as its module, and
// blocking the service refuses the unit's processes only.
void TestLinuxService::aUnitsProcessIsThatService()
{
    const QString unit = QStringLiteral("lorvanta-e2e-%1.service").arg(QCoreApplication::applicationPid());
    const QString group = platform::linuxos::KernelPaths::cgroup2Root() + QLatin1Char('/') + unit;
    QVERIFY(QDir().mkdir(group));
    auto removeGroup = qScopeGuard([&] { QDir().rmdir(group); });
    // The shell joins the unit's group, then becomes the other program and connects from namespace A.
    const QString inUnit = QStringLiteral("echo $$ > '%1/cgroup.procs' && exec '%2' --netns %3 tcp %4 %5 1000 1000")
                               .arg(group, m_other, m_namespaces.a(), NamespacePair::addressB4, QString::number(port));
    auto runInUnit = [&] {
        QProcess process;
        process.start(QStringLiteral("/bin/sh"), {"-c", inUnit});
        process.waitForFinished(30000);
        return process.exitCode();
    };
    QVERIFY(startService());
    Client client;
    QVERIFY(client.login());
    QCOMPARE(runInUnit(), 0);
    const QString key = m_other + QLatin1Char('|') + unit;
    QTRY_VERIFY_WITH_TIMEOUT((client.query(), client.last.contains(key)), 5000);
    QCOMPARE(client.last.value(key).appContainerType, qint32(ServiceApplication));

    client.peer.send(SetApplicationFilterStatus(ServiceApplication, m_other, unit, SecurityIdentifier(root), {},
                                                SecurityIdentifier(root), false));
    QVERIFY(client.switchFilter(true));
    QCOMPARE(runInUnit(), EPERM);
    QCOMPARE(peer({"tcp", NamespacePair::addressB4, QString::number(port), "10", "10"}, nullptr, m_other), 0);
    QVERIFY(client.switchFilter(false));
    QCOMPARE(runInUnit(), 0);
    stopService();
}

// curl downloading a file over HTTP from a server in the other namespace: its bytes are counted for curl.
void TestLinuxService::attributesARealDownload()
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"), {QStringLiteral("/usr/bin")});
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (curl.isEmpty() || python.isEmpty())
        QSKIP("Needs /usr/bin/curl and /usr/bin/python3");
    constexpr qint64 size = 20 * 1024 * 1024;
    QFile file(m_dir.filePath(QStringLiteral("download.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
    file.close();
    QProcess server;
    server.start(QStringLiteral("ip"), {"netns", "exec", m_namespaces.b(), python, "-m", "http.server", "--bind",
                                        NamespacePair::addressB4, "--directory", m_dir.path(), "8099"});
    QVERIFY(server.waitForStarted());
    auto stopServer = qScopeGuard([&] {
        server.kill();
        server.waitForFinished(5000);
    });
    const QStringList fetch{"netns",
                            "exec",
                            m_namespaces.a(),
                            curl,
                            "-sf",
                            "-o",
                            "/dev/null",
                            "--retry",
                            "20",
                            "--retry-connrefused",
                            "--retry-delay",
                            "1",
                            QStringLiteral("http://%1:8099/download.bin").arg(NamespacePair::addressB4)};
    QVERIFY(startService());
    Client client;
    QVERIFY(client.login());
    QVERIFY(NamespacePair::run(QStringLiteral("ip"), fetch));
    QTRY_VERIFY_WITH_TIMEOUT((client.query(), client.bytes.value(curl).second >= size), 10000);
    QTest::qWait(600);
    QVERIFY(client.query());
    const auto counted = client.bytes.value(curl);
    qInfo("counted for %s: received %lld for a file of %lld bytes, sent %lld", qPrintable(curl), counted.second, size,
          counted.first);
    QVERIFY(within(quint64(counted.second), quint64(size)));
    stopService();
}

// A service started under a strict umask still opens its socket's directory to every account: an account
// without rights connects.
void TestLinuxService::socketIsReachableFromEveryAccountWhateverTheUmask()
{
    const QByteArray directory = QFile::encodeName(QFileInfo(socketPath).path());
    if (::rmdir(directory.constData()) != 0 && errno != ENOENT)
        QSKIP("/run/lorvanta holds other files: its creation cannot be tried");
    const mode_t previous = ::umask(077);
    const bool started = startService();
    ::umask(previous);
    QVERIFY(started);
    struct stat st = {};
    QCOMPARE(::lstat(directory.constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0755));
    QCOMPARE(st.st_uid, uid_t(0));

    const QByteArray path = QFile::encodeName(socketPath);
    const pid_t child = ::fork();
    if (child == 0) {
        // As nobody, with no supplementary group: only what every account may do.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    stopService();
}

QTEST_GUILESS_MAIN(TestLinuxService)
#include "tst_linuxservice.moc"
