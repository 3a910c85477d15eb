/*
 * Tests how network connections are keyed and hashed, and how each one is attributed to a service
 * inside a shared host process. ownerServiceOf asks the simulated machine's owner table and falls
 * back to rules for well-known ports. serviceForConnection keeps TCP answers in a cache on the
 * TracedProcess and counts lookups and hits, while UDP answers are never stored. removeConnection
 * drops a cached entry, and fillIdentity copies process, application and container fields into a
 * NetEvent.
 */
#include <QTest>

#include "service/Trace/ConnectionAttribution.h"
#include "service/Trace/ProcessCache.h"
#include "tests/service/trace/TraceFixture.h"

// Declared so QHostAddress can serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(QHostAddress)

using namespace ConnectionAttribution;

namespace {
const QHostAddress local4(QStringLiteral("192.168.1.10"));
const QHostAddress remote4(QStringLiteral("8.8.8.8"));
const QHostAddress local6(QStringLiteral("fe80::1"));
const QHostAddress remote6(QStringLiteral("ff02::1:2"));
} // namespace

class tst_Attribution : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_f.reset(new TraceFixture); }
    void cleanup() { m_f.reset(); }

    void connectionValue();
    void wellKnownPorts_data();
    void wellKnownPorts();
    void tableRowWins_data();
    void tableRowWins();
    void tableErrorsFallBack_data();
    void tableErrorsFallBack();
    void tcpCacheCountsAndRemoval();
    void udpIsNeverCached();
    void identityOfProgramsAndHosts();

private:
    // Host 100 gets threads 101 (Dnscache) and 102 (WinHttpAutoProxySvc) on the machine, but the
    // cache learns only of thread 101. The cached process therefore knows just the Dnscache
    // module, and any other service the table names is logged as missing from it.
    QSharedPointer<TracedProcess> hostProcess(ProcessCache& cache)
    {
        m_f->addHost(100, {QStringLiteral("Dnscache"), QStringLiteral("WinHttpAutoProxySvc")});
        cache.addProcess(100, {}, {}, QStringLiteral("svchost.exe"), QStringLiteral("C:\\svchost.exe"),
                         QStringLiteral("S-1-5-18"), {}, true);
        QString name;
        cache.addThread(100, 101, 0x10000 * 101, &name);
        return cache.findProcess(100);
    }
    QScopedPointer<TraceFixture> m_f;
};

void tst_Attribution::connectionValue()
{
    // Two connections that differ only in kind compare unequal and have different keys, and each
    // key begins with the kind.
    const Connection a(Connection::tcp, local4, 5000, remote4, 443);
    const Connection b(Connection::udp, local4, 5000, remote4, 443);
    QVERIFY(a != b);
    QCOMPARE(a.key(), QStringLiteral("tcp/192.168.1.10:5000/8.8.8.8:443"));
    QCOMPARE(b.key(), QStringLiteral("udp/192.168.1.10:5000/8.8.8.8:443"));
    // The hash is the exclusive-or of both IPv4 addresses taken as 32-bit numbers (0xc0a8010a is
    // local4) and both ports, plus a final term that is 1 for this tcp connection.
    const uint expected = (0xc0a8010a ^ 5000u ^ 0x08080808 ^ 443u ^ 1u);
    QCOMPARE(qHash(a), expected);
    // IPv6 folds to the exclusive-or of the sixteen bytes.
    const Connection v6(Connection::udp, local6, 1, QHostAddress(QStringLiteral("::1")), 2);
    // Worked example: local6 folds to 0xfe ^ 0x80 ^ 0x01, the loopback remote to 0x01, and the
    // ports add 1 and 2. The final 2 is the term this udp connection adds.
    QCOMPARE(qHash(v6), uint((0xfe ^ 0x80 ^ 0x01) ^ 1 ^ 0x01 ^ 2 ^ 2));
    // A loopback remote, or a remote equal to the local address, makes the connection local; a
    // public remote does not.
    QVERIFY(v6.isLocal());
    QVERIFY(Connection(Connection::tcp, local4, 1, local4, 2).isLocal());
    QVERIFY(!a.isLocal());
    const Connection none;
    QCOMPARE(none.kind, Connection::undef);
}

// The rows pin the port rules. UDP or TCP to port 53 and UDP to 5355 go to Dnscache. DHCPv4 needs
// local port 68 to remote 67, and DHCPv6 ports 546 and 547 count only over IPv6. SSDP needs UDP
// with 1900 at either end, and a null local address matches nothing.
void tst_Attribution::wellKnownPorts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QHostAddress>("local");
    QTest::addColumn<int>("localPort");
    QTest::addColumn<int>("remotePort");
    QTest::addColumn<QString>("expected");
    const int udp = Connection::udp, tcp = Connection::tcp;
    QTest::newRow("DNS query") << udp << local4 << 50000 << 53 << "Dnscache";
    QTest::newRow("LLMNR over IPv6") << udp << local6 << 50000 << 5355 << "Dnscache";
    QTest::newRow("DNS over TCP") << tcp << local4 << 50001 << 53 << "Dnscache";
    QTest::newRow("DHCPv4 from 68 to 67") << udp << local4 << 68 << 67 << "Dhcp";
    QTest::newRow("port 67 from another port") << udp << local4 << 5000 << 67 << "";
    QTest::newRow("DHCPv6 server port over IPv6") << udp << local6 << 546 << 547 << "Dhcp";
    QTest::newRow("DHCPv6 client port over IPv6") << udp << local6 << 5000 << 546 << "Dhcp";
    QTest::newRow("DHCPv6 ports over IPv4") << udp << local4 << 546 << 547 << "";
    QTest::newRow("SSDP to 1900") << udp << local4 << 5000 << 1900 << "SSDPSRV";
    QTest::newRow("SSDP from 1900") << udp << local4 << 1900 << 5000 << "SSDPSRV";
    QTest::newRow("TCP to 1900") << tcp << local4 << 5000 << 1900 << "";
    QTest::newRow("nothing known") << tcp << local4 << 5000 << 443 << "";
    QTest::newRow("no address") << udp << QHostAddress() << 5000 << 53 << "";
}

void tst_Attribution::wellKnownPorts()
{
    QFETCH(int, kind);
    QFETCH(QHostAddress, local);
    QFETCH(int, localPort);
    QFETCH(int, remotePort);
    QFETCH(QString, expected);
    // The remote is picked from the same address family as the local end, so only the port rules
    // decide the answer.
    const Connection c(Connection::datagramKind(kind), local, quint16(localPort),
                       local.protocol() == QAbstractSocket::IPv6Protocol ? remote6 : remote4, quint16(remotePort));
    QCOMPARE(ownerServiceOf(c), expected);
}

void tst_Attribution::tableRowWins_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QHostAddress>("local");
    QTest::newRow("tcp IPv4") << true << local4;
    QTest::newRow("tcp IPv6") << true << local6;
    QTest::newRow("udp IPv4") << false << local4;
    QTest::newRow("udp IPv6") << false << local6;
}

void tst_Attribution::tableRowWins()
{
    QFETCH(bool, tcp);
    QFETCH(QHostAddress, local);
    m_f->addHost(100, {QStringLiteral("Dnscache"), QStringLiteral("CryptSvc"), QStringLiteral("BITS")});
    // The first row of the port wins, whatever its address; rows of the other protocol do not count.
    m_f->activity.addOwnerRow(!tcp, local, 53000, 100, QStringLiteral("BITS"));
    m_f->activity.addOwnerRow(tcp, QHostAddress(QStringLiteral("10.9.9.9")), 7, 100, QStringLiteral("BITS"));
    m_f->activity.addOwnerRow(tcp,
                              local.protocol() == QAbstractSocket::IPv6Protocol
                                  ? QHostAddress(QStringLiteral("::"))
                                  : QHostAddress(QStringLiteral("0.0.0.0")),
                              53000, 100, QStringLiteral("CryptSvc"));
    m_f->activity.addOwnerRow(tcp, local, 53000, 100, QStringLiteral("Dnscache"));
    const Connection c(tcp ? Connection::tcp : Connection::udp, local, 53000,
                       local.protocol() == QAbstractSocket::IPv6Protocol ? remote6 : remote4, 53);
    // Worked example: the other-protocol row and the port 7 row do not match. The wildcard row
    // comes before the exact Dnscache row, so CryptSvc wins, and the table also overrides the port
    // 53 rule that would give Dnscache.
    QCOMPARE(ownerServiceOf(c), QStringLiteral("CryptSvc"));
}

void tst_Attribution::tableErrorsFallBack_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("line");
    // The operation name picks which simulated IP helper call fails with 87. Both calls sit on the
    // path to the UDP owner.
    QTest::newRow("size query fails") << "IpHelper.udpOwnerModuleTable"
                                      << "Error calling GetExtendedUdpTable 87";
    QTest::newRow("owner module fails") << "IpHelper.ownerModuleFromUdpEntry"
                                        << "Error calling GetOwnerModuleFromUdpEntry 87";
}

void tst_Attribution::tableErrorsFallBack()
{
    QFETCH(QString, operation);
    QFETCH(QString, line);
    m_f->addHost(100, {QStringLiteral("BITS")});
    m_f->activity.addOwnerRow(false, local4, 50000, 100, QStringLiteral("BITS"));
    m_f->machine()->injectFault(operation, 87);
    QTest::ignoreMessage(QtDebugMsg, line.toLatin1().constData());
    // With the table call failing, the answer comes from the port 53 rule. The fault is used up by
    // this call, so the next call reaches the table.
    QCOMPARE(ownerServiceOf(Connection(Connection::udp, local4, 50000, remote4, 53)), QStringLiteral("Dnscache"));
    // Without the fault the table names the owner.
    QCOMPARE(ownerServiceOf(Connection(Connection::udp, local4, 50000, remote4, 53)), QStringLiteral("BITS"));
}

void tst_Attribution::tcpCacheCountsAndRemoval()
{
    ProcessCache cache;
    const auto process = hostProcess(cache);
    // The row names WinHttpAutoProxySvc, which the cached process does not hold as a module, and
    // that produces the first debug line. The answer is still returned and added to the TCP cache:
    // one lookup, no hit.
    m_f->activity.addOwnerRow(true, local4, 50000, 100, QStringLiteral("WinHttpAutoProxySvc"));
    const Connection c(Connection::tcp, local4, 50000, remote4, 443);
    QTest::ignoreMessage(QtDebugMsg, "TCP Process does not contain module WinHttpAutoProxySvc modules are (Dnscache)");
    QTest::ignoreMessage(QtDebugMsg, "Adding tcp/192.168.1.10:50000/8.8.8.8:443");
    QCOMPARE(serviceForConnection(process, c), QStringLiteral("WinHttpAutoProxySvc"));
    QCOMPARE(process->lookups, 1);
    QCOMPARE(process->hits, 0);
    // The row goes away, the cached name stays.
    m_f->activity.clearOwnerRows();
    // The second call finds the answer in the cache even though the row is gone, so both counters
    // rise.
    QCOMPARE(serviceForConnection(process, c), QStringLiteral("WinHttpAutoProxySvc"));
    QCOMPARE(process->lookups, 2);
    QCOMPARE(process->hits, 1);
    QTest::ignoreMessage(QtDebugMsg,
                         "Removed connection tcp/192.168.1.10:50000/8.8.8.8:443 result 1 pid 100 WinHttpAutoProxySvc");
    // Removal also goes through the cache, counting a third lookup and a second hit, and then
    // leaves no connection stored.
    removeConnection(process, c);
    QCOMPARE(process->lookups, 3);
    QCOMPARE(process->hits, 2);
    QVERIFY(process->connections.isEmpty());
    // With the entry removed and no owner row left, the TCP lookup yields an empty name.
    QCOMPARE(serviceForConnection(process, c), QString());
}

void tst_Attribution::udpIsNeverCached()
{
    ProcessCache cache;
    const auto process = hostProcess(cache);
    const Connection dns(Connection::udp, local4, 50000, remote4, 53);
    // UDP to port 53 is answered by the port rule without touching the cache: no lookup is counted
    // and nothing is stored.
    QCOMPARE(serviceForConnection(process, dns), QStringLiteral("Dnscache"));
    QCOMPARE(process->lookups, 0);
    QVERIFY(process->connections.isEmpty());
    // SSDP from local port 1900 names SSDPSRV, which the process does not list. The mismatch is
    // logged, but the answer is still not cached.
    QTest::ignoreMessage(QtDebugMsg, "UDP Process does not contain module SSDPSRV modules are (Dnscache)");
    QCOMPARE(serviceForConnection(process, Connection(Connection::udp, local4, 1900, remote4, 5000)),
             QStringLiteral("SSDPSRV"));
}

void tst_Attribution::identityOfProgramsAndHosts()
{
    ProcessCache cache;
    const auto host = hostProcess(cache);
    NetEvent evt(NetEvent::Send);
    // For a service host, the identity uses the image path as both name and id, the given service
    // as module, and container type 1. Its flags include HostsServices.
    fillIdentity(evt, 100, host, QStringLiteral("Dnscache"));
    QCOMPARE(evt.applicationName, QStringLiteral("C:\\svchost.exe"));
    QCOMPARE(evt.applicationId, QStringLiteral("C:\\svchost.exe"));
    QCOMPARE(evt.module, QStringLiteral("Dnscache"));
    QCOMPARE(evt.user.text(), QStringLiteral("S-1-5-18"));
    QCOMPARE(evt.appContainerType, 1);
    QCOMPARE(evt.pid, 100);
    QCOMPARE(evt.processFlags, int(TracedProcess::Running | TracedProcess::Is64Bit | TracedProcess::HostsServices));

    auto container = QSharedPointer<AppContainerEntry>::create(
        AppContainerEntry{QStringLiteral("store.app_8wekyb3d8bbwe"), SecurityIdentifier(QStringLiteral("S-1-15-2-1"))});
    // For this container process, fillIdentity takes the name from the container family and the
    // module from the application id given to addProcess, and it ignores the service passed in.
    // The image path stays empty, the id keeps the path, and the container type is 2.
    cache.addProcess(200, container, QStringLiteral("App"), QStringLiteral("store.exe"),
                     QStringLiteral("C:\\s\\store.exe"), QStringLiteral("S-1-5-21-1"), {}, true);
    NetEvent c(NetEvent::Connect);
    fillIdentity(c, 200, cache.findProcess(200), QStringLiteral("ignored"));
    QCOMPARE(c.applicationName, QStringLiteral("store.app_8wekyb3d8bbwe"));
    QCOMPARE(c.containerName, QStringLiteral("store.app_8wekyb3d8bbwe"));
    QCOMPARE(c.container.text(), QStringLiteral("S-1-15-2-1"));
    QCOMPARE(c.module, QStringLiteral("App"));
    QCOMPARE(c.imagePath, QString());
    QCOMPARE(c.applicationId, QStringLiteral("C:\\s\\store.exe"));
    QCOMPARE(c.appContainerType, 2);

    // A process whose application is gone keeps only the process fields.
    auto orphan = QSharedPointer<TracedProcess>::create();
    orphan->imagePath = QStringLiteral("C:\\o.exe");
    NetEvent o(NetEvent::Send);
    // Without its application entry the cache is inconsistent: a warning is written and only the
    // id is filled, from the image path.
    QTest::ignoreMessage(QtWarningMsg, "Inconsistent process cache : no parent app for process 7");
    fillIdentity(o, 7, orphan, QStringLiteral("x"));
    QCOMPARE(o.applicationId, QStringLiteral("C:\\o.exe"));
    QCOMPARE(o.applicationName, QString());
    QCOMPARE(o.module, QString());
}

QTEST_GUILESS_MAIN(tst_Attribution)
#include "tst_attribution.moc"
