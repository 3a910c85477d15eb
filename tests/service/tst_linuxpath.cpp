// The service's Linux path through Filter on the simulated Linux facilities: processes and drained byte
// batches become counted applications, block rules become denies by executable, service unit or app container.
#include <QSignalSpy>
#include <QtTest>

#include "platform/ExecutableFirewall.h"
#include "platform/Platform.h"
#include "platform/sim/SimExecutableFirewall.h"
#include "platform/sim/SimProcessTraffic.h"
#include "service/Firewall/AppInfo.h"
#include "service/Firewall/ExecutableEnforcer.h"
#include "service/Firewall/Filter.h"
#include "service/Trace/ProcessTrafficSource.h"
#include "tests/support/LinuxShapedSim.h"

using namespace platform;
using platform::sim::ExecutableFirewallState;
using platform::sim::Machine;
using platform::sim::SimExecutableFirewall;
using platform::sim::SimProcessTraffic;

namespace {

// Account identifiers that init maps from uid 1000 and uid 112 on the simulated machine; the
// identities rows expect them back as the statistics' user.
const QString alice = QStringLiteral("S-1-5-21-11-22-33-1000");
const QString systemAccount = QStringLiteral("S-1-5-21-11-22-33-112");
const QString curlPath = QStringLiteral("/usr/bin/curl");
const QString wgetPath = QStringLiteral("/usr/bin/wget");
// The two curl identities share their first value and differ in the second: the same path after an
// upgrade is a different executable, so a deny on one does not cover the other.
const ExecutableIdentity curl{0x801, 4242};
const ExecutableIdentity curlUpgraded{0x801, 9999};
const ExecutableIdentity wget{0x801, 4343};
// Every connection goes to this remote address, and refusals are checked against it; loopback is
// the contrasting destination that a block never refuses.
const QHostAddress remote(QStringLiteral("198.51.100.2"));

// Builds a process announcement with parent 1 and, by default, no unit, no app id and uid 1000, so
// most calls give only the type, pid and executable.
ProcessEvent process(ProcessEvent::Type type, quint32 pid, const ExecutableIdentity& exe, const QString& path,
                     const QString& unit = QString(), const QString& appId = QString(), quint32 uid = 1000)
{
    ProcessEvent e;
    e.type = type;
    e.pid = pid;
    e.parentPid = 1;
    e.uid = uid;
    e.executable = exe;
    e.path = path;
    e.serviceUnit = unit;
    e.appId = appId;
    return e;
}

// One drained byte batch for the connection named by the cookie; the local port follows from it,
// so cookie 1 gives port 40001 and connections in one test do not collide.
ConnectionTraffic traffic(quint64 cookie, quint32 pid, const ExecutableIdentity& exe, quint64 sent, quint64 received)
{
    ConnectionTraffic t;
    t.cookie = cookie;
    t.pid = pid;
    t.executable = exe;
    t.protocol = 6;
    t.localAddress = QHostAddress(QStringLiteral("198.51.100.1"));
    t.localPort = 40000 + quint16(cookie);
    t.remoteAddress = remote;
    t.remotePort = 443;
    t.sent = sent;
    t.received = received;
    return t;
}

} // namespace

// Each test gets a fresh simulated Linux machine and a Filter built on it, so rules, denies and
// counters never carry over between tests.
class TestLinuxPath : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void identities_data();
    void identities();
    void blocking_data();
    void blocking();
    void blockedBeforeItRuns_data();
    void blockedBeforeItRuns();
    void installedProgramIsRefusedBeforeItsFirstRun();
    void upgradedExecutableIsDeniedOnExec();
    void killedServiceLeavesDeniesUntilSwitchOff();
    void facilityFailingAtStartRecovers_data();
    void facilityFailingAtStartRecovers();

private:
    // Announces a process as the machine would: the group it belongs to first, then its start and
    // its exec.
    void start(quint32 pid, const ExecutableIdentity& exe, const QString& path, const QString& unit = QString(),
               const QString& appId = QString(), quint32 uid = 1000);
    // Asks the counting facility to deliver its pending batches now instead of waiting for its own
    // schedule.
    void drain();
    // Created before the Filter and deleted after it, since the Filter works on this machine for
    // its whole life.
    testsupport::LinuxSimFixture* fixture = nullptr;
    Filter* filter = nullptr;
};

// The spies keep signal arguments as variants, and the tests read them back with value(), so these
// types must be registered first.
void TestLinuxPath::initTestCase()
{
    qRegisterMetaType<NetEvent>();
    qRegisterMetaType<AppStats>();
    qRegisterMetaType<eventType>();
}

// The machine's uid-to-account table must be filled before the Filter starts, or its first
// processes would have no user to resolve to.
void TestLinuxPath::init()
{
    fixture = new testsupport::LinuxSimFixture;
    QMutexLocker lock(&fixture->machine->mutex());
    fixture->machine->accounts().insert(1000, alice);
    fixture->machine->accounts().insert(112, systemAccount);
    lock.unlock();
    // The Filter picks its trace source and engine from the current platform; these checks make
    // sure the Linux ones were chosen, since every test depends on them.
    filter = new Filter;
    QVERIFY(qobject_cast<ProcessTrafficSource*>(filter->trace().data()));
    QVERIFY(dynamic_cast<ExecutableEnforcer*>(filter->engine().data()));
    // Counting may start only after the constructor returns, so it is polled for up to two
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(current().processTraffic().isRunning(), 2000);
}

void TestLinuxPath::cleanup()
{
    // close is called before delete so that the Filter takes down its denies and stops counting,
    // as a clean stop must; killedServiceLeavesDeniesUntilSwitchOff skips it on purpose.
    if (filter) {
        filter->close();
        delete filter;
        filter = nullptr;
    }
    delete fixture;
}

void TestLinuxPath::start(quint32 pid, const ExecutableIdentity& exe, const QString& path, const QString& unit,
                          const QString& appId, quint32 uid)
{
    // The group exists before its first process is announced.
    {
        QMutexLocker lock(&fixture->machine->mutex());
        if (!unit.isEmpty())
            fixture->machine->executableFirewall().runningUnits.insert(unit);
        if (!appId.isEmpty())
            fixture->machine->executableFirewall().runningContainers.insert(appId);
    }
    // The Start carries no executable or path; only the Exec that follows says what runs, which is
    // how a program replaces itself on exec.
    SimProcessTraffic::pushProcess(*fixture->machine, process(ProcessEvent::Start, pid, {}, QString()));
    SimProcessTraffic::pushProcess(*fixture->machine, process(ProcessEvent::Exec, pid, exe, path, unit, appId, uid));
}

void TestLinuxPath::drain()
{
    // QCOMPARE leaves only this helper on failure, but the test is still marked failed.
    QCOMPARE(current().processTraffic().drainNow(), quint32(ProcessTrafficSuccess));
}

void TestLinuxPath::identities_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("appId");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("containerName");
    QTest::addColumn<quint32>("uid");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("allowed"); // with no rule: a user's program is not, a service account's is
    const QString unit = QStringLiteral("curl-fetch.service");
    // With no unit and no app id the process is a plain program of its user, and a user's program
    // is not allowed until a rule says so.
    QTest::newRow("a program of a user session")
        << QString() << QString() << int(NormalApplication) << QString() << QString() << 1000u << alice << false;
    // For a unit the module is the unit name; uid 0 resolves to the account given in this row, and
    // a service is allowed with no rule.
    QTest::newRow("a process of a systemd unit is that service")
        << unit << QString() << int(ServiceApplication) << unit << QString() << 0u << QStringLiteral("S-1-5-18")
        << true;
    QTest::newRow("a system account below uid 1000 counts as a service account")
        << unit << QString() << int(ServiceApplication) << unit << QString() << 112u << systemAccount << true;
    // An app id makes the program a container application named after the app, with no module; its
    // container identity is derived from the app id.
    QTest::newRow("a Flatpak app is an app container")
        << QString() << QStringLiteral("org.example.Fetch") << int(ContainerApplication) << QString()
        << QStringLiteral("org.example.Fetch") << 1000u << alice << false;
}

// A started process's drained bytes are counted for its executable, with the identity its group gives it.
void TestLinuxPath::identities()
{
    QFETCH(QString, unit);
    QFETCH(QString, appId);
    QFETCH(int, type);
    QFETCH(QString, module);
    QFETCH(QString, containerName);
    QFETCH(quint32, uid);
    QFETCH(QString, user);
    QFETCH(bool, allowed);
    // pid 300 sends 5000 bytes and receives 70000 in one batch; both must reach the counters after
    // a single drain.
    start(300, curl, curlPath, unit, appId, uid);
    SimProcessTraffic::pushBytes(*fixture->machine, traffic(1, 300, curl, 5000, 70000));
    drain();

    // Only container applications have a container identity; the key then combines it with the
    // path and the module, so the same curl under a unit, an app or neither gives three different
    // applications.
    const SecurityIdentifier container =
        appId.isEmpty() ? SecurityIdentifier() : ProcessTrafficSource::containerSid(appId);
    const QString key = AppInfo::key(container, curlPath, module);
    QSignalSpy statistics(filter, &Filter::applicationsStatistics);
    QSignalSpy events(filter, &Filter::applicationEvent);
    // Delivery after the drain is asynchronous, so the test waits for the application to appear
    // with its bytes out counted.
    QTRY_VERIFY_WITH_TIMEOUT(filter->application(key) && filter->application(key)->dataOut == 5000, 2000);
    QCOMPARE(events.count(), 1); // the connect
    // The report is expected to be emitted before this call returns, since the count is checked at
    // once.
    filter->retrieveApplicationStatistics();
    QCOMPARE(statistics.count(), 1);
    // The first emission's only argument is the whole list of application statistics.
    const QList<AppStats> stats = statistics.at(0).at(0).value<QList<AppStats>>();
    QCOMPARE(stats.size(), 1);
    const AppStats& s = stats.first();
    QCOMPARE(s.dataOut, 5000);
    QCOMPARE(s.dataIn, 70000);
    // On this path the application id is the executable's path.
    QCOMPARE(s.applicationId, curlPath);
    QCOMPARE(s.user.text(), user);
    QCOMPARE(s.allowed, allowed);
    QCOMPARE(s.appContainerType, type);
    QCOMPARE(s.module, module);
    QCOMPARE(s.containerName, containerName);
    QCOMPARE(s.container.text(), container.text());

    // The connection's last bytes and its end come with the next drain.
    SimProcessTraffic::pushBytes(*fixture->machine, traffic(1, 300, curl, 1000, 3000));
    SimProcessTraffic::closeConnection(*fixture->machine, 1);
    drain();
    QTRY_COMPARE_WITH_TIMEOUT(events.count(), 2, 2000);
    QCOMPARE(events.at(1).at(0).value<eventType>(), AppDisconnect);
    const AppStats end = events.at(1).at(1).value<AppStats>();
    QCOMPARE(end.dataOut, 1000);
    QCOMPARE(end.dataIn, 3000);
    // Container identities all start with this prefix, so one made from an app id never looks like
    // a user's.
    if (!appId.isEmpty())
        QVERIFY(s.container.text().startsWith(QLatin1String("S-1-15-2-")));
}

void TestLinuxPath::blocking_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("appId");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("module");
    const QString unit = QStringLiteral("curl-fetch.service");
    QTest::newRow("a program by its executable") << QString() << QString() << int(NormalApplication) << QString();
    QTest::newRow("a service by its unit") << unit << QString() << int(ServiceApplication) << unit;
    QTest::newRow("an app container by its app id")
        << QString() << QStringLiteral("org.example.Fetch") << int(ContainerApplication) << QString();
}

// A block rule with the filter on denies the executable, the unit's control group or the app, cutting what it
// holds; the other program is untouched; allowing again removes the deny; a clean stop removes everything.
void TestLinuxPath::blocking()
{
    QFETCH(QString, unit);
    QFETCH(QString, appId);
    QFETCH(int, type);
    QFETCH(QString, module);
    Machine& machine = *fixture->machine;
    // curl runs in the row's group and wget runs as a plain program; wget is the program a block
    // on curl must leave alone.
    start(300, curl, curlPath, unit, appId);
    start(301, wget, wgetPath);
    // Connections the firewall holds, cookies 7 for curl and 8 for wget; only 7 may be cut.
    SimExecutableFirewall::openConnection(machine, {7, 300, curl, unit, appId});
    SimExecutableFirewall::openConnection(machine, {8, 301, wget});
    SimProcessTraffic::pushBytes(machine, traffic(1, 300, curl, 10, 10));
    drain();
    const SecurityIdentifier container =
        appId.isEmpty() ? SecurityIdentifier() : ProcessTrafficSource::containerSid(appId);
    const QString key = AppInfo::key(container, curlPath, module);
    // The application must be known to the Filter before a rule for it is set, so the test waits
    // until it is initialized.
    QTRY_VERIFY_WITH_TIMEOUT(filter->application(key) && filter->application(key)->initialized, 2000);

    const SecurityIdentifier user(alice);
    // The last argument false blocks; with the filter still off, the rule alone refuses nothing.
    filter->setApplicationFilter(appContainerType(type), curlPath, module, user, container, user, false);
    QVERIFY(!SimExecutableFirewall::isRefused(machine, curl, remote, unit, appId));
    filter->setEnabled(alice, true);
    QCOMPARE(filter->application(key)->appliedAction, 1);
    // Once enabled, curl is refused toward the remote address but not toward loopback, and wget is
    // not refused at all.
    QVERIFY(SimExecutableFirewall::isRefused(machine, curl, remote, unit, appId));
    QVERIFY(!SimExecutableFirewall::isRefused(machine, curl, QHostAddress(QHostAddress::LocalHost), unit, appId));
    QVERIFY(!SimExecutableFirewall::isRefused(machine, wget, remote));
    {
        QMutexLocker lock(&machine.mutex());
        const ExecutableFirewallState& state = machine.executableFirewall();
        // A plain program is denied by its executable; a unit or an app is denied through its
        // group, so the executable stays undenied elsewhere.
        if (type == NormalApplication) {
            QCOMPARE(state.deniedExecutables, QSet<ExecutableIdentity>{curl});
        } else {
            QVERIFY(state.deniedExecutables.isEmpty()); // the group is denied, not the program everywhere
        }
        QCOMPARE(state.cutCookies, QVector<quint64>{7}); // what it held is cut, the other program's is not
    }

    // Allowing again lifts the deny at once, and blocking again restores it, before the clean stop
    // is checked.
    filter->setApplicationFilter(appContainerType(type), curlPath, module, user, container, user, true);
    QVERIFY(!SimExecutableFirewall::isRefused(machine, curl, remote, unit, appId));

    filter->setApplicationFilter(appContainerType(type), curlPath, module, user, container, user, false);
    QVERIFY(SimExecutableFirewall::isRefused(machine, curl, remote, unit, appId));
    // A clean stop lifts the deny, switches off the firewall, unpins it and stops counting.
    filter->close();
    QVERIFY(!SimExecutableFirewall::isRefused(machine, curl, remote, unit, appId));
    QMutexLocker lock(&machine.mutex());
    QVERIFY(!machine.executableFirewall().active);
    QVERIFY(!machine.executableFirewall().pinned);
    QVERIFY(!machine.processTraffic().running);
}

void TestLinuxPath::blockedBeforeItRuns_data()
{
    // The same three kinds of program are checked, this time blocked before they run.
    blocking_data();
}

// A rule for a program, service or app the service has not seen run yet takes effect when it starts.
void TestLinuxPath::blockedBeforeItRuns()
{
    QFETCH(QString, unit);
    QFETCH(QString, appId);
    QFETCH(int, type);
    QFETCH(QString, module);
    const SecurityIdentifier container =
        appId.isEmpty() ? SecurityIdentifier() : ProcessTrafficSource::containerSid(appId);
    const SecurityIdentifier user(alice);
    // The rule and the switch-on come before any process exists, so the deny can only be placed
    // when the exec is announced; no drain is needed for that.
    filter->setApplicationFilter(appContainerType(type), curlPath, module, user, container, user, false);
    filter->setEnabled(alice, true);
    start(300, curl, curlPath, unit, appId);
    QTRY_VERIFY_WITH_TIMEOUT(SimExecutableFirewall::isRefused(*fixture->machine, curl, remote, unit, appId), 2000);
    QVERIFY(!SimExecutableFirewall::isRefused(*fixture->machine, wget, remote));
    filter->setEnabled(alice, false);
    QVERIFY(!SimExecutableFirewall::isRefused(*fixture->machine, curl, remote, unit, appId));
}

// A program installed on the disk but not run since the service started is refused from the moment its rule
// applies, not only once its first process is reported; allowing it again lifts that deny too.
void TestLinuxPath::installedProgramIsRefusedBeforeItsFirstRun()
{
    // The machine knows the file at this path with curl's identity, though no process has run it.
    SimExecutableFirewall::installFile(*fixture->machine, curlPath, curl);
    const SecurityIdentifier user(alice);
    filter->setApplicationFilter(NormalApplication, curlPath, QString(), user, SecurityIdentifier(), user, false);
    filter->setEnabled(alice, true);
    // Checked without waiting: the deny is already in force when setEnabled returns.
    QVERIFY(SimExecutableFirewall::isRefused(*fixture->machine, curl, remote));
    QVERIFY(!SimExecutableFirewall::isRefused(*fixture->machine, wget, remote));
    filter->setApplicationFilter(NormalApplication, curlPath, QString(), user, SecurityIdentifier(), user, true);
    QVERIFY(!SimExecutableFirewall::isRefused(*fixture->machine, curl, remote));
}

// A package upgrade replaces the file: the program's next exec runs a new executable, which is denied too.
void TestLinuxPath::upgradedExecutableIsDeniedOnExec()
{
    Machine& machine = *fixture->machine;
    // The first run is drained so the Filter knows curl before its rule is set.
    start(300, curl, curlPath);
    drain();
    QTRY_VERIFY_WITH_TIMEOUT(filter->application(AppInfo::key({}, curlPath, {})), 2000);
    const SecurityIdentifier user(alice);
    filter->setApplicationFilter(NormalApplication, curlPath, {}, user, {}, user, false);
    filter->setEnabled(alice, true);
    QVERIFY(SimExecutableFirewall::isRefused(machine, curl, remote));
    // The upgraded identity is not refused yet, because no process has run it so far.
    QVERIFY(!SimExecutableFirewall::isRefused(machine, curlUpgraded, remote));

    // A new process runs the same path with the new identity; its exec announcement makes the
    // Filter deny that identity too.
    start(310, curlUpgraded, curlPath);
    QTRY_VERIFY_WITH_TIMEOUT(SimExecutableFirewall::isRefused(machine, curlUpgraded, remote), 2000);
    // Switching off lifts the denies on both identities.
    filter->setEnabled(alice, false);
    QVERIFY(!SimExecutableFirewall::isRefused(machine, curl, remote));
    QVERIFY(!SimExecutableFirewall::isRefused(machine, curlUpgraded, remote));
}

// A service that dies leaves its denies in force; the next start takes them over, and the first switch-off
// removes them.
void TestLinuxPath::killedServiceLeavesDeniesUntilSwitchOff()
{
    Machine& machine = *fixture->machine;
    start(300, curl, curlPath);
    drain();
    QTRY_VERIFY_WITH_TIMEOUT(filter->application(AppInfo::key({}, curlPath, {})), 2000);
    const SecurityIdentifier user(alice);
    filter->setApplicationFilter(NormalApplication, curlPath, {}, user, {}, user, false);
    filter->setEnabled(alice, true);
    QVERIFY(SimExecutableFirewall::isRefused(machine, curl, remote));

    // The firewall is left as a killed service would leave it, and the Filter is deleted without
    // close, so nothing is lifted.
    SimExecutableFirewall::crash(machine);
    delete filter; // what the killed process no longer does: nothing is removed
    filter = nullptr;
    QVERIFY(SimExecutableFirewall::isRefused(machine, curl, remote));

    // The new Filter is expected to warn that what the earlier run left stays in force.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("earlier run left stay in force")));
    filter = new Filter;
    QVERIFY(SimExecutableFirewall::isRefused(machine, curl, remote));
    // The new Filter has never been switched on, yet the request must still lift the denies it
    // took over.
    filter->setEnabled(alice, false); // already off here: still a switch-off request
    QVERIFY(!SimExecutableFirewall::isRefused(machine, curl, remote));
    QMutexLocker lock(&machine.mutex());
    // The firewall stays active after the switch-off; only the denies are gone.
    QVERIFY(machine.executableFirewall().active);
}

void TestLinuxPath::facilityFailingAtStartRecovers_data()
{
    // Each row names the start operation that fails once, the error it returns and the critical
    // message expected in the log.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("logged");
    QTest::newRow("counting") << QStringLiteral("ProcessTraffic.start") << quint32(ProcessTrafficLoadFailed)
                              << QStringLiteral("Counting traffic per process could not start");
    QTest::newRow("firewall") << QStringLiteral("ExecutableFirewall.start") << quint32(ExecutableFirewallLoadFailed)
                              << QStringLiteral("The executable firewall could not start");
}

// A facility that fails once at start is logged and started again: counting resumes by itself, and a block asked
// for after the failure is in force; nothing stays silently uncounted or open.
void TestLinuxPath::facilityFailingAtStartRecovers()
{
    QFETCH(QString, operation);
    QFETCH(quint32, code);
    QFETCH(QString, logged);
    // The Filter built by init is taken down first, so that the fault hits the start of a new one.
    filter->close();
    delete filter;
    Machine& machine = *fixture->machine;
    machine.injectFault(operation, code);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(logged));
    filter = new Filter;
    // The wait is longer here since counting starts again after the failed first attempt.
    QTRY_VERIFY_WITH_TIMEOUT(current().processTraffic().isRunning(), 3000);

    start(300, curl, curlPath);
    SimProcessTraffic::pushBytes(machine, traffic(1, 300, curl, 1000, 2000));
    drain();
    const QString key = AppInfo::key({}, curlPath, {});
    // Counting works after the recovery: 1000 out and 2000 in from one batch, as in a normal
    // start.
    QTRY_VERIFY_WITH_TIMEOUT(filter->application(key) && filter->application(key)->dataIn == 2000, 2000);
    QCOMPARE(filter->application(key)->dataOut, qint64(1000));
    const SecurityIdentifier user(alice);
    filter->setApplicationFilter(NormalApplication, curlPath, {}, user, {}, user, false);
    filter->setEnabled(alice, true);
    // A block asked for after the failed start is in force, and only for curl.
    QVERIFY(SimExecutableFirewall::isRefused(machine, curl, remote));
    QVERIFY(!SimExecutableFirewall::isRefused(machine, wget, remote));
}

// The tests run under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestLinuxPath)
#include "tst_linuxpath.moc"
