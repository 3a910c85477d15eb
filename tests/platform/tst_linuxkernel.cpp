// The Linux facilities on the real kernel, as root: counting and refusing between two network namespaces this
// test creates (a veth pair with documentation addresses and no route out of them). Skipped elsewhere.
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "platform/Platform.h"
#include "platform/linux/KernelPaths.h"
#include "platform/linux/LinuxExecutableFirewall.h"
#include "platform/linux/LinuxProcessTraffic.h"
#include "tests/support/NamespacePair.h"

using namespace platform;
using platform::linuxos::KernelPaths::identityOf;

namespace {

constexpr int port = 47013;
const QString v4 = QStringLiteral("198.51.100.2");
const QString v6 = QStringLiteral("2001:db8::2");
constexpr quint64 tenMegabytes = 10ull * 1024 * 1024;

// Runs a command and says whether it succeeded.
bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return false;
    if (output)
        *output = process.readAllStandardOutput() + process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Programs of ours loaded in the kernel, by name (any process's).
int loadedPrograms(const char* name)
{
    int count = 0;
    __u32 id = 0;
    while (bpf_prog_get_next_id(id, &id) == 0) {
        const int fd = bpf_prog_get_fd_by_id(id);
        if (fd < 0)
            continue;
        bpf_prog_info info = {};
        __u32 length = sizeof(info);
        if (bpf_obj_get_info_by_fd(fd, &info, &length) == 0 && qstrcmp(info.name, name) == 0)
            ++count;
        ::close(fd);
    }
    return count;
}

// What a counting run received.
struct Counted
{
    QMutex mutex;
    QList<ProcessEvent> events;
    QList<ProcessBytes> processes;

    ProcessTraffic::ProcessCallback onProcess()
    {
        return [this](const ProcessEvent& e) {
            if (e.type == ProcessEvent::Start && e.parentPid == 0)
                return; // the rundown of what ran before
            QMutexLocker lock(&mutex);
            events.append(e);
        };
    }
    ProcessTraffic::BatchCallback onBatch()
    {
        return [this](const TrafficBatch& b) {
            QMutexLocker lock(&mutex);
            processes += b.processes.toList();
        };
    }
    QPair<quint64, quint64> bytesOf(const ExecutableIdentity& exe, quint32 pid = 0)
    {
        QMutexLocker lock(&mutex);
        QPair<quint64, quint64> total;
        for (const ProcessBytes& p : qAsConst(processes)) {
            if (p.executable == exe && (pid == 0 || p.pid == pid)) {
                total.first += p.sent;
                total.second += p.received;
            }
        }
        return total;
    }
};

} // namespace

class TestLinuxKernel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void counting_data();
    void counting();
    void refusing();
    void refusingGroups_data();
    void refusingGroups();
    void failClosedAcrossKill_data();
    void failClosedAcrossKill();

private:
    // Runs the peer (or another program) in namespace A; returns its exit code, output in *output.
    int peer(const QStringList& arguments, QByteArray* output = nullptr, const QString& program = QString());
    bool within(quint64 counted, quint64 expected) const
    {
        const double error = expected ? std::abs(double(counted) - double(expected)) / double(expected) : 0;
        return error <= 0.01;
    }

    QString m_nsA;
    QString m_nsB;
    QString m_peer;  // the program whose traffic is counted and refused
    QString m_other; // a copy of it: another executable, serving and connecting untouched
    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_loopbackServer; // in namespace A, for traffic that never leaves it
    testsupport::NamespacePair m_namespaces;
};

void TestLinuxKernel::initTestCase()
{
    if (!platform::builtinPlatforms().contains(QStringLiteral("linux")))
        QSKIP("The Linux platform is not built into this program");
    if (::geteuid() != 0)
        QSKIP("Needs root: loads kernel programs and creates network namespaces");
    if (!QFile::exists(QStringLiteral("/sys/kernel/btf/vmlinux")))
        QSKIP("The kernel has no BTF");
    QByteArray out;
    if (!run(QStringLiteral("ip"), {QStringLiteral("-V")}, &out))
        QSKIP("The ip command (iproute2) is missing");

    m_peer = QCoreApplication::applicationDirPath() + QStringLiteral("/traffic_peer");
    QVERIFY2(QFile::exists(m_peer), qPrintable(m_peer));
    m_other = m_dir.filePath(QStringLiteral("other_peer"));
    QVERIFY(QFile::copy(m_peer, m_other));
    QVERIFY(QFile::setPermissions(m_other, QFile::permissions(m_peer)));
    QVERIFY(identityOf(m_peer) != identityOf(m_other));

    QString error;
    QVERIFY2(m_namespaces.create(&error), qPrintable(error));
    m_nsA = m_namespaces.a();
    m_nsB = m_namespaces.b();

    m_server.start(m_other, {"--netns", m_nsB, "serve", QString::number(port)});
    QVERIFY(m_server.waitForReadyRead(5000));
    QCOMPARE(m_server.readLine().trimmed(), QByteArray("serving"));
    m_loopbackServer.start(m_other, {"--netns", m_nsA, "serve", QString::number(port)});
    QVERIFY(m_loopbackServer.waitForReadyRead(5000));
    qputenv("LORVANTA_BPF_PIN_DIR",
            QStringLiteral("/sys/fs/bpf/lorvanta-test-%1").arg(QCoreApplication::applicationPid()).toLocal8Bit());
}

void TestLinuxKernel::cleanupTestCase()
{
    for (QProcess* server : {&m_server, &m_loopbackServer}) {
        if (server->state() != QProcess::NotRunning) {
            server->kill();
            server->waitForFinished(5000);
        }
    }
    // Whatever a failed case left pinned is removed, so no program stays refused after the test.
    if (QFile::exists(linuxos::KernelPaths::pinDirectory())) {
        linuxos::LinuxExecutableFirewall firewall;
        if (firewall.start(ExecutableFirewall::StartMode::Replace, nullptr) == 0)
            firewall.stop(ExecutableFirewall::StopMode::Remove);
    }
}

int TestLinuxKernel::peer(const QStringList& arguments, QByteArray* output, const QString& program)
{
    QProcess process;
    process.start(program.isEmpty() ? m_peer : program, QStringList{"--netns", m_nsA} + arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void TestLinuxKernel::counting_data()
{
    QTest::addColumn<bool>("socketTotals");
    QTest::newRow("send/receive length tracepoints") << false;
    QTest::newRow("sockets' own totals") << true;
}

// 10 MB each way over TCP (IPv4) and 1,000 datagrams over UDP (IPv6) are counted for the executable within 1%,
// loopback is not counted, and a process that lives a few milliseconds is still attributed to its executable.
void TestLinuxKernel::counting()
{
    QFETCH(bool, socketTotals);
    linuxos::LinuxProcessTraffic traffic;
    traffic.setForceSocketTotals(socketTotals);
    if (!socketTotals && traffic.countingMethod() != CountingMethod::LengthTracepoints)
        QSKIP("This kernel has no send/receive length tracepoints");
    Counted counted;
    QCOMPARE(traffic.start(counted.onProcess(), counted.onBatch()), quint32(ProcessTrafficSuccess));
    QCOMPARE(traffic.countingMethod(), socketTotals ? CountingMethod::SocketTotals : CountingMethod::LengthTracepoints);
    const ExecutableIdentity exe = identityOf(m_peer);

    QByteArray out;
    QCOMPARE(
        peer({"tcp", v4, QString::number(port), QString::number(tenMegabytes), QString::number(tenMegabytes)}, &out),
        0);
    QCOMPARE(peer({"udp", v6, QString::number(port), "1000", "1000"}, &out), 0);
    QCOMPARE(traffic.drainNow(), quint32(ProcessTrafficSuccess));
    const auto bytes = counted.bytesOf(exe);
    const quint64 sent = tenMegabytes + 8 + 1000 * 1000;
    qInfo("counted sent %llu of %llu, received %llu of %llu", bytes.first, sent, bytes.second, tenMegabytes);
    QVERIFY2(within(bytes.first, sent), qPrintable(QString::number(bytes.first)));
    QVERIFY2(within(bytes.second, tenMegabytes), qPrintable(QString::number(bytes.second)));

    // Loopback is not counted.
    QCOMPARE(peer({"tcp", "127.0.0.1", QString::number(port), "100000", "100000"}), 0);
    QCOMPARE(peer({"tcp", "::1", QString::number(port), "100000", "100000"}), 0);
    QCOMPARE(peer({"udp", "127.0.0.1", QString::number(port), "100", "1000"}), 0);
    QCOMPARE(traffic.drainNow(), quint32(ProcessTrafficSuccess));
    QCOMPARE(counted.bytesOf(exe), bytes);

    // A short-lived process: a few datagrams, then gone before the next periodic drain.
    QProcess shortLived;
    QElapsedTimer lived;
    lived.start();
    shortLived.start(m_peer, {"--netns", m_nsA, "--uid", "65534", "udp", v4, QString::number(port), "4", "500"});
    QVERIFY(shortLived.waitForStarted());
    const quint32 pid = quint32(shortLived.processId());
    QVERIFY(shortLived.waitForFinished());
    qInfo("short-lived process %u ran for at most %lld ms", pid, lived.elapsed());
    QCOMPARE(shortLived.exitCode(), 0);
    QCOMPARE(traffic.drainNow(), quint32(ProcessTrafficSuccess));
    QTRY_VERIFY_WITH_TIMEOUT(counted.bytesOf(exe, pid).first >= 2000, 2000);
    bool execSeen = false, exitSeen = false, uidSeen = false;
    {
        QMutexLocker lock(&counted.mutex);
        for (const ProcessEvent& e : qAsConst(counted.events)) {
            if (e.pid != pid)
                continue;
            if (e.type == ProcessEvent::Exec) {
                execSeen = true;
                QCOMPARE(e.executable, exe);
                QCOMPARE(e.uid, 0u);
                QVERIFY2(e.path.endsWith(QLatin1String("/traffic_peer")), qPrintable(e.path));
            }
            if (e.type == ProcessEvent::UidChange) {
                uidSeen = true;
                QCOMPARE(e.uid, 65534u);
                QCOMPARE(e.executable, exe);
            }
            exitSeen = exitSeen || e.type == ProcessEvent::Exit;
        }
    }
    QVERIFY(execSeen);
    QVERIFY(uidSeen);
    QVERIFY(exitSeen);
    traffic.stop();
    // Tracing programs are freed after a grace period, not at once.
    QTRY_COMPARE_WITH_TIMEOUT(loadedPrograms("on_egress") + loadedPrograms("on_send_length"), 0, 5000);
}

// Denying the executable refuses its TCP connects (EPERM) and datagram sends, cuts its established connection and
// its connected datagram socket,
// leaves another program and loopback alone; allowing opens it again; a clean stop leaves nothing behind.
void TestLinuxKernel::refusing()
{
    linuxos::LinuxExecutableFirewall firewall;
    PinnedState found = PinnedState::Adopted;
    QCOMPARE(firewall.start(ExecutableFirewall::StartMode::Adopt, &found), quint32(ExecutableFirewallSuccess));
    QCOMPARE(found, PinnedState::None);
    const ExecutableIdentity exe = identityOf(m_peer);

    QProcess holder;
    holder.start(m_peer, {"--netns", m_nsA, "hold", v4, QString::number(port)});
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("connected"));
    // A connected datagram socket sends without naming a destination again, so the send hooks never see it.
    QProcess datagrams;
    datagrams.start(m_peer, {"--netns", m_nsA, "udphold", v6, QString::number(port)});
    QVERIFY(datagrams.waitForReadyRead(5000));
    QCOMPARE(datagrams.readLine().trimmed(), QByteArray("connected"));

    // A listener opened before the refusal takes incoming connections until it is cut.
    QProcess listener;
    listener.start(m_peer, {"--netns", m_nsA, "listen", "::", QString::number(port + 1)});
    QVERIFY(listener.waitForReadyRead(5000));
    QCOMPARE(listener.readLine().trimmed(), QByteArray("listening"));

    QCOMPARE(firewall.denyExecutable(exe), quint32(ExecutableFirewallSuccess));
    // The program opens a listening socket on the address: it says so, then is ended.
    const auto listens = [&](const char* address) {
        QProcess listener;
        listener.start(m_peer, {"--netns", m_nsA, "listen", address, QString::number(port + 2)});
        const bool up = listener.waitForReadyRead(5000) && listener.readLine().trimmed() == "listening";
        listener.kill();
        listener.waitForFinished(5000);
        return up;
    };
    QByteArray out;
    // No new socket for incoming connections, but on loopback.
    QCOMPARE(peer({"listen", "0.0.0.0", QString::number(port + 2)}, &out), EPERM);
    QCOMPARE(out.trimmed(), QByteArray("bind failed errno=1"));
    QCOMPARE(peer({"listen", "::", QString::number(port + 2)}), EPERM);
    QVERIFY(listens("127.0.0.1"));
    QCOMPARE(peer({"tcp", v4, QString::number(port), "1000", "1000"}, &out), EPERM);
    QCOMPARE(out.trimmed(), QByteArray("connect failed errno=1"));
    QCOMPARE(peer({"tcp", v6, QString::number(port), "1000", "1000"}), EPERM);
    QCOMPARE(peer({"udp", v4, QString::number(port), "10", "100"}, &out), EPERM);
    QCOMPARE(out.trimmed(), QByteArray("send failed errno=1"));
    QCOMPARE(peer({"udp", v6, QString::number(port), "10", "100"}), EPERM);
    // Loopback is never refused.
    QCOMPARE(peer({"tcp", "127.0.0.1", QString::number(port), "1000", "1000"}), 0);
    QCOMPARE(peer({"udp", "::1", QString::number(port), "10", "100"}), 0);
    QCOMPARE(peer({"tcp", v4, QString::number(port), "1000", "1000"}, nullptr, m_other), 0);

    int cut = 0;
    QCOMPARE(firewall.cutConnections(exe, &cut), quint32(ExecutableFirewallSuccess));
    QCOMPARE(cut, 3);
    QVERIFY(listener.waitForFinished(5000));
    QVERIFY2(listener.readAll().startsWith("accept failed"), "the listener was not cut");
    QVERIFY(holder.waitForFinished(5000));
    QCOMPARE(holder.readAll().trimmed(), QByteArray("recv failed errno=103")); // ECONNABORTED
    // Cut, the socket has lost its destination (some kernels report the abort itself first).
    QVERIFY(datagrams.waitForFinished(5000));
    const QByteArray datagramEnd = datagrams.readAll().trimmed();
    QVERIFY2(datagramEnd == "send failed errno=89" || datagramEnd == "send failed errno=103", datagramEnd.constData());

    QCOMPARE(firewall.allowExecutable(exe), quint32(ExecutableFirewallSuccess));
    QCOMPARE(peer({"tcp", v4, QString::number(port), "1000", "1000"}), 0);
    QCOMPARE(peer({"udp", v6, QString::number(port), "10", "100"}), 0);
    QVERIFY(listens("::"));

    const QString pins = firewall.pinDirectory();
    QVERIFY(QFile::exists(pins + QStringLiteral("/connect4")));
    QCOMPARE(firewall.stop(ExecutableFirewall::StopMode::Remove), quint32(ExecutableFirewallSuccess));
    QVERIFY2(!QFile::exists(pins), qPrintable(pins));
    QCOMPARE(loadedPrograms("deny_connect4"), 0);
    QCOMPARE(loadedPrograms("deny_sendmsg6"), 0);
}

void TestLinuxKernel::refusingGroups_data()
{
    const QString id = QString::number(QCoreApplication::applicationPid());
    QTest::addColumn<bool>("unit");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("group");
    QTest::newRow("service unit") << true << QStringLiteral("lorvanta-test-%1.service").arg(id)
                                  << QStringLiteral("lorvanta-test-%1.service").arg(id);
    QTest::newRow("app container") << false << QStringLiteral("org.lorvanta.Test%1").arg(id)
                                   << QStringLiteral("app-flatpak-org.lorvanta.Test%1-%1.scope").arg(id);
}

// Denying a service unit or an app container refuses the processes in its control group, whatever they run,
// cuts what they hold, and nothing outside it.
void TestLinuxKernel::refusingGroups()
{
    QFETCH(bool, unit);
    QFETCH(QString, name);
    QFETCH(QString, group);
    const QString directory = linuxos::KernelPaths::cgroup2Root() + QLatin1Char('/') + group;
    QVERIFY(QDir().mkdir(directory));
    auto removeGroup = qScopeGuard([&] { QDir().rmdir(directory); });
    // The program joins the group, then becomes the other program and connects from namespace A.
    const QString inGroup = QStringLiteral("echo $$ > '%1/cgroup.procs' && exec '%2' --netns %3 tcp %4 %5 10 10")
                                .arg(directory, m_other, m_nsA, v4, QString::number(port));
    auto runInGroup = [&] {
        QProcess process;
        process.start(QStringLiteral("/bin/sh"), {"-c", inGroup});
        process.waitForFinished(30000);
        return process.exitCode();
    };

    linuxos::LinuxExecutableFirewall firewall;
    QCOMPARE(firewall.start(ExecutableFirewall::StartMode::Adopt, nullptr), quint32(ExecutableFirewallSuccess));
    QCOMPARE(runInGroup(), 0);
    // A connection the group holds from before the denial is cut by it.
    QProcess holder;
    holder.start(QStringLiteral("/bin/sh"),
                 {"-c", QStringLiteral("echo $$ > '%1/cgroup.procs' && exec '%2' --netns %3 hold %4 %5")
                            .arg(directory, m_peer, m_nsA, v4, QString::number(port))});
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("connected"));
    QCOMPARE(unit ? firewall.denyServiceUnit(name) : firewall.denyContainer(name), quint32(ExecutableFirewallSuccess));
    QVERIFY(holder.waitForFinished(5000));
    QCOMPARE(holder.readAll().trimmed(), QByteArray("recv failed errno=103")); // ECONNABORTED
    QCOMPARE(runInGroup(), EPERM);
    QCOMPARE(peer({"tcp", v4, QString::number(port), "10", "10"}, nullptr, m_other), 0);
    QCOMPARE(unit ? firewall.allowServiceUnit(name) : firewall.allowContainer(name),
             quint32(ExecutableFirewallSuccess));
    QCOMPARE(runInGroup(), 0);
    QCOMPARE(unit ? firewall.denyServiceUnit(QStringLiteral("absent-%1.service").arg(name.size()))
                  : firewall.denyContainer(QStringLiteral("org.lorvanta.Absent")),
             quint32(ExecutableFirewallNotFound));
    QCOMPARE(firewall.stop(ExecutableFirewall::StopMode::Remove), quint32(ExecutableFirewallSuccess));
}

void TestLinuxKernel::failClosedAcrossKill_data()
{
    QTest::addColumn<bool>("adopt");
    QTest::newRow("next start adopts") << true;
    QTest::newRow("next start replaces") << false;
}

// A holder killed with SIGKILL leaves the deny in force; the next start takes the pinned links over with no gap,
// adopting the denies or dropping them, and a clean stop removes everything.
void TestLinuxKernel::failClosedAcrossKill()
{
    QFETCH(bool, adopt);
    QProcess holder;
    holder.start(QCoreApplication::applicationDirPath() + QStringLiteral("/firewall_holder"), {m_peer});
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("ready"));
    QCOMPARE(peer({"tcp", v4, QString::number(port), "10", "10"}), EPERM);
    ::kill(pid_t(holder.processId()), SIGKILL);
    QVERIFY(holder.waitForFinished(5000));

    QCOMPARE(peer({"tcp", v4, QString::number(port), "10", "10"}), EPERM);
    QCOMPARE(peer({"udp", v4, QString::number(port), "1", "10"}), EPERM);

    linuxos::LinuxExecutableFirewall firewall;
    PinnedState found = PinnedState::None;
    const auto mode = adopt ? ExecutableFirewall::StartMode::Adopt : ExecutableFirewall::StartMode::Replace;
    QCOMPARE(firewall.start(mode, &found), quint32(ExecutableFirewallSuccess));
    QCOMPARE(found, adopt ? PinnedState::Adopted : PinnedState::Replaced);
    QCOMPARE(loadedPrograms("deny_connect4"), 1); // the holder's program was swapped out of the link
    QVector<ExecutableIdentity> denied;
    QCOMPARE(firewall.deniedExecutables(&denied), quint32(ExecutableFirewallSuccess));
    if (adopt) {
        QCOMPARE(denied, QVector<ExecutableIdentity>{identityOf(m_peer)});
        QCOMPARE(peer({"tcp", v4, QString::number(port), "10", "10"}), EPERM);
        QCOMPARE(firewall.allowExecutable(identityOf(m_peer)), quint32(ExecutableFirewallSuccess));
    } else {
        QVERIFY(denied.isEmpty());
    }
    QCOMPARE(peer({"tcp", v4, QString::number(port), "10", "10"}), 0);
    QCOMPARE(firewall.stop(ExecutableFirewall::StopMode::Remove), quint32(ExecutableFirewallSuccess));
    QVERIFY(!QFile::exists(firewall.pinDirectory()));
    QCOMPARE(loadedPrograms("deny_connect4"), 0);
}

QTEST_GUILESS_MAIN(TestLinuxKernel)
#include "tst_linuxkernel.moc"
