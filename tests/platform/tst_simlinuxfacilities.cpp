/*
 * Checks the simulated process-traffic and executable-firewall facilities through the same
 * `platform::current()` interfaces that production code calls, while the simulated machine from
 * the fixture is fed and inspected directly. Traffic tests push processes and byte counts into the
 * machine, start delivery with a `Received` collector, force deliveries with `drainNow()` and then
 * compare what reached the callbacks. Firewall tests seed running units and containers or open
 * connections under the machine's mutex, then drive deny, allow, crash, restart and cut through
 * `ExecutableFirewall` and ask the simulation whether traffic would be refused. Each test function
 * gets a fresh fixture, and cleanup stops traffic delivery before dropping it.
 */
#include <QMutex>
#include <QThread>
#include <QtTest>

#include "platform/ExecutableFirewall.h"
#include "platform/Platform.h"
#include "platform/ProcessTraffic.h"
#include "platform/sim/SimExecutableFirewall.h"
#include "platform/sim/SimProcessTraffic.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using platform::sim::SimExecutableFirewall;
using platform::sim::SimProcessTraffic;

namespace {

// `curl` and `wget` differ only in their second field, so any check that tells them apart must
// compare the whole identity.
const ExecutableIdentity curl{0x801, 4242};
const ExecutableIdentity wget{0x801, 4343};
// The only remote address used by the traffic and firewall tests, so per-connection results can be
// compared to it without repeating it.
const QHostAddress remote(QStringLiteral("198.51.100.2"));

// What a ProcessTraffic consumer received, with the thread it arrived on.
struct Received
{
    // Guards every member below, because the callbacks run on the delivery thread while the test
    // thread reads the results.
    QMutex mutex;
    QList<ProcessEvent> events;
    QList<TrafficBatch> batches;
    // Records each thread a callback ran on, so a test can check that all deliveries came from one
    // thread other than its own.
    QSet<QThread*> threads;
    // Batches with no connections are left out, so the first entry is not displaced by empty
    // periodic batches.
    QStringList order; // "event" / "batch", as delivered

    // The returned callback keeps `this`, so this object must outlive traffic delivery, which
    // means `stop()` must run first.
    ProcessTraffic::ProcessCallback onProcess()
    {
        return [this](const ProcessEvent& e) {
            QMutexLocker lock(&mutex);
            events.append(e);
            threads.insert(QThread::currentThread());
            order.append(QStringLiteral("event"));
        };
    }
    ProcessTraffic::BatchCallback onBatch()
    {
        return [this](const TrafficBatch& b) {
            QMutexLocker lock(&mutex);
            if (!b.connections.isEmpty())
                order.append(QStringLiteral("batch"));
            batches.append(b);
            threads.insert(QThread::currentThread());
        };
    }
    // Flattens the connections of all batches in delivery order, so indexes follow the order in
    // which the connections were reported across drains.
    QList<ConnectionTraffic> connections()
    {
        QMutexLocker lock(&mutex);
        QList<ConnectionTraffic> all;
        for (const TrafficBatch& b : batches)
            all += b.connections.toList();
        return all;
    }
};

// Builds one connection record on port 443 with protocol 6 (TCP) to the shared remote address.
// Only the cookie, pid, owner and byte counts vary between calls.
ConnectionTraffic bytes(quint64 cookie, quint32 pid, const ExecutableIdentity& exe, quint64 sent, quint64 received)
{
    ConnectionTraffic t;
    t.cookie = cookie;
    t.pid = pid;
    t.executable = exe;
    t.protocol = 6;
    t.remoteAddress = remote;
    t.remotePort = 443;
    t.sent = sent;
    t.received = received;
    return t;
}

} // namespace

class TestSimLinuxFacilities : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs `init` and `cleanup` around every test function and every data row, so no
    // simulated state carries over.
    void init() { m_fixture.reset(new testsupport::SimMachineFixture); }
    void cleanup()
    {
        // Stops delivery even when a failed QCOMPARE returned before the test's own `stop()`, so
        // callbacks cannot reach a destroyed fixture or the next test.
        platform::current().processTraffic().stop();
        m_fixture.reset();
    }

    // Running processes are announced at start, events precede the batch that counts them, and a
    // connection is opened once, summed per process and closed once.
    void trafficBatchesInOrder()
    {
        auto& machine = *m_fixture->machine;
        // Pushed before `start`, so the test checks that a process already running is announced as
        // a Start event.
        SimProcessTraffic::pushProcess(machine, {ProcessEvent::Start, 100, 1, 1000, wget, "/usr/bin/wget"});
        Received got;
        ProcessTraffic& traffic = platform::current().processTraffic();
        QCOMPARE(traffic.start(got.onProcess(), got.onBatch()), quint32(ProcessTrafficSuccess));
        // A second `start` while running must be refused and must not replace the first pair of
        // callbacks.
        QCOMPARE(traffic.start(got.onProcess(), got.onBatch()), quint32(ProcessTrafficAlreadyRunning));

        SimProcessTraffic::pushProcess(machine, {ProcessEvent::Exec, 200, 1, 1000, curl, "/usr/bin/curl"});
        // Cookie 7 gets 1000 sent and 5000 received, then 24 more sent. The first drain should
        // report one opened entry for it with 1024 sent.
        SimProcessTraffic::pushBytes(machine, bytes(7, 200, curl, 1000, 5000));
        SimProcessTraffic::pushBytes(machine, bytes(8, 200, curl, 10, 0));
        SimProcessTraffic::pushBytes(machine, bytes(7, 200, curl, 24, 0));
        QCOMPARE(traffic.drainNow(), quint32(ProcessTrafficSuccess));
        // After the first drain, cookie 7 gets one more received byte and is then closed. Cookie 8
        // is closed with no new bytes.
        SimProcessTraffic::pushBytes(machine, bytes(7, 200, curl, 0, 1));
        SimProcessTraffic::closeConnection(machine, 7);
        SimProcessTraffic::closeConnection(machine, 8);
        QCOMPARE(traffic.drainNow(), quint32(ProcessTrafficSuccess));
        traffic.stop();
        // Once stopped, a drain reports not active instead of delivering anything.
        QCOMPARE(traffic.drainNow(), quint32(ProcessTrafficNotActive));

        QCOMPARE(got.events.size(), 2);
        QCOMPARE(got.events.at(0).type, ProcessEvent::Start);
        QCOMPARE(got.events.at(0).pid, 100u);
        QCOMPARE(got.events.at(1).type, ProcessEvent::Exec);
        QCOMPARE(got.order.first(), QStringLiteral("event"));
        QCOMPARE(got.threads.size(), 1);
        QVERIFY(!got.threads.contains(QThread::currentThread()));

        const QList<ConnectionTraffic> all = got.connections();
        // Four entries: cookie 7 opened, cookie 8 opened, cookie 7 closed, cookie 8 closed. Each
        // connection is flagged opened once and closed once.
        QCOMPARE(all.size(), 4);
        QCOMPARE(all.at(0).cookie, 7ull);
        QVERIFY(all.at(0).opened && !all.at(0).closed);
        QCOMPARE(all.at(0).sent, 1024ull);
        QCOMPARE(all.at(2).cookie, 7ull);
        QVERIFY(!all.at(2).opened && all.at(2).closed);
        QCOMPARE(all.at(2).received, 1ull);
        QCOMPARE(all.at(3).cookie, 8ull); // closed with no new bytes still says so, with its owner
        QVERIFY(all.at(3).closed);
        QCOMPARE(all.at(3).executable, curl);
        // Per-process sums for pid 200 must add up to 1024 from cookie 7 plus 10 from cookie 8,
        // which is 1034.
        quint64 processSent = 0;
        for (const TrafficBatch& b : got.batches)
            for (const ProcessBytes& p : b.processes)
                processSent += p.pid == 200 ? p.sent : 0;
        QCOMPARE(processSent, 1034ull);
    }

    // Denies refuse the executable, unit and container but never loopback; allow opens again.
    void denyAndAllow_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("executable") << "executable";
        QTest::newRow("service unit") << "unit";
        QTest::newRow("container") << "container";
    }
    // Each row denies one target kind and checks that the refusal covers remote traffic only, does
    // not affect `wget`, and is lifted by the matching allow.
    void denyAndAllow()
    {
        QFETCH(QString, what);
        auto& machine = *m_fixture->machine;
        {
            // The unit and container are marked as running under the machine's own lock. Denying a
            // name that is not running fails with NotFound, as `badNames` shows.
            QMutexLocker lock(&machine.mutex());
            machine.executableFirewall().runningUnits.insert(QStringLiteral("cups.service"));
            machine.executableFirewall().runningContainers.insert(QStringLiteral("org.example.App"));
        }
        ExecutableFirewall& firewall = platform::current().executableFirewall();
        // Before `start`, a deny is rejected as not active.
        QCOMPARE(firewall.denyExecutable(curl), quint32(ExecutableFirewallNotActive));
        // Seeded with Adopted so the check below proves that `start` writes None when nothing was
        // left pinned.
        PinnedState found = PinnedState::Adopted;
        QCOMPARE(firewall.start(ExecutableFirewall::StartMode::Adopt, &found), quint32(ExecutableFirewallSuccess));
        QCOMPARE(found, PinnedState::None);

        // For the executable row both names stay empty, so `isRefused` checks only the executable
        // identity.
        const QString unit = what == "unit" ? QStringLiteral("cups.service") : QString();
        const QString container = what == "container" ? QStringLiteral("org.example.App") : QString();
        quint32 rc = 0;
        if (what == "executable")
            rc = firewall.denyExecutable(curl);
        else if (what == "unit")
            rc = firewall.denyServiceUnit(unit);
        else
            rc = firewall.denyContainer(container);
        QCOMPARE(rc, quint32(ExecutableFirewallSuccess));
        QVERIFY(SimExecutableFirewall::isRefused(machine, curl, remote, unit, container));
        // Loopback traffic of the same executable must pass even while it is denied.
        QVERIFY(!SimExecutableFirewall::isRefused(machine, curl, QHostAddress::LocalHost, unit, container));
        QVERIFY(!SimExecutableFirewall::isRefused(machine, wget, remote));

        if (what == "executable")
            rc = firewall.allowExecutable(curl);
        else if (what == "unit")
            rc = firewall.allowServiceUnit(unit);
        else
            rc = firewall.allowContainer(container);
        QCOMPARE(rc, quint32(ExecutableFirewallSuccess));
        QVERIFY(!SimExecutableFirewall::isRefused(machine, curl, remote, unit, container));
        QCOMPARE(firewall.stop(ExecutableFirewall::StopMode::Remove), quint32(ExecutableFirewallSuccess));
    }

    // An empty identity and a unit name with path parts are rejected as invalid parameters.
    // Well-formed names that are not running are rejected as not found.
    void badNames()
    {
        ExecutableFirewall& firewall = platform::current().executableFirewall();
        QCOMPARE(firewall.start(ExecutableFirewall::StartMode::Adopt, nullptr), quint32(ExecutableFirewallSuccess));
        QCOMPARE(firewall.denyExecutable(ExecutableIdentity{}), quint32(ExecutableFirewallInvalidParameter));
        QCOMPARE(firewall.denyServiceUnit("../etc"), quint32(ExecutableFirewallInvalidParameter));
        QCOMPARE(firewall.denyServiceUnit("absent.service"), quint32(ExecutableFirewallNotFound));
        QCOMPARE(firewall.denyContainer("org.example.Absent"), quint32(ExecutableFirewallNotFound));
        firewall.stop(ExecutableFirewall::StopMode::Remove);
    }

    // A crash keeps the denies (fail-closed); the next start adopts or replaces them; a clean stop opens all.
    void crashKeepsDeniesUntilNextStart_data()
    {
        QTest::addColumn<bool>("adopt");
        QTest::newRow("adopt") << true;
        QTest::newRow("replace") << false;
    }
    // The crash leaves the deny in the simulated machine while the firewall object is no longer
    // active. Adopt should keep the deny and list it, Replace should drop it, and a stop with
    // Remove leaves nothing for the next start to find.
    void crashKeepsDeniesUntilNextStart()
    {
        QFETCH(bool, adopt);
        auto& machine = *m_fixture->machine;
        ExecutableFirewall& firewall = platform::current().executableFirewall();
        QCOMPARE(firewall.start(ExecutableFirewall::StartMode::Adopt, nullptr), quint32(ExecutableFirewallSuccess));
        QCOMPARE(firewall.denyExecutable(curl), quint32(ExecutableFirewallSuccess));
        SimExecutableFirewall::crash(machine);
        QVERIFY(!firewall.isActive());
        QVERIFY(SimExecutableFirewall::isRefused(machine, curl, remote));

        PinnedState found = PinnedState::None;
        const auto mode = adopt ? ExecutableFirewall::StartMode::Adopt : ExecutableFirewall::StartMode::Replace;
        QCOMPARE(firewall.start(mode, &found), quint32(ExecutableFirewallSuccess));
        QCOMPARE(found, adopt ? PinnedState::Adopted : PinnedState::Replaced);
        // Adopt keeps refusing `curl` after the restart, Replace lets it through.
        QCOMPARE(SimExecutableFirewall::isRefused(machine, curl, remote), adopt);
        QVector<ExecutableIdentity> denied;
        QCOMPARE(firewall.deniedExecutables(&denied), quint32(ExecutableFirewallSuccess));
        QCOMPARE(denied.size(), adopt ? 1 : 0);

        QCOMPARE(firewall.stop(ExecutableFirewall::StopMode::Remove), quint32(ExecutableFirewallSuccess));
        QVERIFY(!SimExecutableFirewall::isRefused(machine, curl, remote));
        // After a removing stop, a fresh start reports that nothing was pinned.
        QCOMPARE(firewall.start(ExecutableFirewall::StartMode::Adopt, &found), quint32(ExecutableFirewallSuccess));
        QCOMPARE(found, PinnedState::None);
        firewall.stop(ExecutableFirewall::StopMode::Remove);
    }

    // Connections 1 and 3 belong to `curl` under different pids and connection 2 belongs to
    // `wget`. Cutting `curl` should close two and leave only cookie 2.
    void cutOnlyThatExecutable()
    {
        auto& machine = *m_fixture->machine;
        ExecutableFirewall& firewall = platform::current().executableFirewall();
        QCOMPARE(firewall.start(ExecutableFirewall::StartMode::Adopt, nullptr), quint32(ExecutableFirewallSuccess));
        SimExecutableFirewall::openConnection(machine, {1, 200, curl});
        SimExecutableFirewall::openConnection(machine, {2, 300, wget});
        SimExecutableFirewall::openConnection(machine, {3, 201, curl});
        int cut = -1;
        QCOMPARE(firewall.cutConnections(curl, &cut), quint32(ExecutableFirewallSuccess));
        QCOMPARE(cut, 2);
        // The lock is held until the function returns, which happens before `cleanup` runs.
        QMutexLocker lock(&machine.mutex());
        QCOMPARE(machine.executableFirewall().connections.size(), 1);
        QCOMPARE(machine.executableFirewall().connections.first().cookie, 2ull);
    }

private:
    std::unique_ptr<testsupport::SimMachineFixture> m_fixture;
};

QTEST_GUILESS_MAIN(TestSimLinuxFacilities)
#include "tst_simlinuxfacilities.moc"
