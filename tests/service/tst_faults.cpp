// Each facility the service's coordinator and trace use fails once, at start or while traffic flows. Whatever
// fails, the failure is logged, counting never stops, and once the fault has passed the next request is served.
#include <QLoggingCategory>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>

#include "platform/Platform.h"
#include "platform/KernelTrace.h"
#include "platform/sim/MachineActivity.h"
#include "platform/sim/SimFilterEngine.h"
#include "platform/sim/SimFirewallRules.h"
#include "service/Firewall/Filter.h"
#include "service/Trace/EventTrace.h"
#include "service/Trace/NetEvent.h"
#include "tests/support/TestSupport.h"

using namespace platform::sim;

namespace {
// alice owns the application processes; the svchost process runs as S-1-5-18.
const QString alice = QStringLiteral("S-1-5-21-1-2-3-1001");
const QString appPath = QStringLiteral("C:\\App\\app.exe");
const QString otherPath = QStringLiteral("C:\\Tools\\curl.exe");
const QString svchost = QStringLiteral("C:\\Windows\\System32\\svchost.exe");
const QHostAddress local4(QStringLiteral("192.168.1.10"));
const QHostAddress remote4(QStringLiteral("93.184.216.34"));
constexpr quint32 appPid = 300;
constexpr quint32 otherPid = 700;
constexpr quint32 hostPid = 400;

// Builds a simulated process whose file name is the part after the last backslash
// ("C:\\App\\app.exe" gives "app.exe") and whose command line is the quoted path.
SimProcess program(quint32 pid, const QString& path, const QString& user = alice)
{
    SimProcess p;
    p.pid = pid;
    p.imagePath = path;
    p.imageFileName = path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
    p.commandLine = QLatin1Char('"') + path + QLatin1Char('"');
    p.userSid = user;
    return p;
}

// AtStart injects the fault before the Filter is made; WhileRunning injects it after counting and
// rules have been shown to work.
enum Phase { AtStart, WhileRunning };
// What recovers once the fault has passed, beyond counting (which every row checks).
enum Recovery { FiltersInstall, ServiceRulesInstall, FiltersStayOff, ServiceRulesStayOff };
// Operations made once when the service starts are failed at start only.
enum Phases { BothPhases, StartOnly };
} // namespace

// Lets the enums be QTest data columns.
Q_DECLARE_METATYPE(Phase)
Q_DECLARE_METATYPE(Recovery)

class tst_Faults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void eachFacilityFailsOnce_data();
    void eachFacilityFailsOnce();

private:
    Machine* machine() const { return m_fixture->machine.data(); }
    // Sends bytes from a process and waits until the coordinator has counted exactly them.
    bool counted(quint32 pid, const QString& path, int sends);
    // Asks the filter for statistics and adds what it reports into m_counts, keyed by image path,
    // or by application name when there is none. Each report holds the bytes since the previous
    // one, so the running sum is the total: reports of 300 and then 200 give 500. With no report,
    // the stored total is returned.
    qint64 takeCount(const QString& path);
    // Blocks alice's application, restricts the Dnscache service inside svchost, and then turns
    // alice's filter on, so each facility has work.
    void requestRules();
    bool blocked(const QString& path);

    // Owns the simulated machine; m_activity is built on it and reset before it in cleanup.
    QScopedPointer<testsupport::SimMachineFixture> m_fixture;
    QScopedPointer<MachineActivity> m_activity;
    // Made inside the test itself, so an AtStart fault can be injected before its construction;
    // cleanup closes and deletes it.
    Filter* m_filter = nullptr;
    // Running byte totals per path, summed across statistics reports by takeCount.
    QHash<QString, qint64> m_counts;
};

void tst_Faults::initTestCase()
{
    qRegisterMetaType<NetEvent>();
    qRegisterMetaType<AppStats>();
    qRegisterMetaType<eventType>();
    qRegisterMetaType<QList<AppStats>>();
    // Captures log lines for the whole run; init clears them before each test.
    testsupport::logCapture::install();
}

void tst_Faults::cleanupTestCase()
{
    testsupport::logCapture::uninstall();
}

void tst_Faults::init()
{
    m_fixture.reset(new testsupport::SimMachineFixture);
    m_activity.reset(new MachineActivity(m_fixture->machine));
    m_activity->addProcess(program(appPid, appPath));
    // Each process gets one thread, with thread id pid + 1.
    m_activity->addThread(appPid, appPid + 1, 0x10000 * appPid);
    m_activity->addProcess(program(hostPid, svchost, QStringLiteral("S-1-5-18")));
    // The svchost thread is tied to the Dnscache service registered next.
    m_activity->addThread(hostPid, hostPid + 1, 0x10000 * (hostPid + 1), QStringLiteral("Dnscache"));
    m_activity->addService(QStringLiteral("Dnscache"), QStringLiteral("DNS Client"));
    m_counts.clear();
    testsupport::logCapture::clear();
}

void tst_Faults::cleanup()
{
    // The filter is closed and deleted before the activity and machine it uses are torn down.
    if (m_filter) {
        m_filter->close();
        delete m_filter;
        m_filter = nullptr;
    }
    m_activity.reset();
    m_fixture.reset();
}

qint64 tst_Faults::takeCount(const QString& path)
{
    QSignalSpy spy(m_filter, &Filter::applicationsStatistics);
    m_filter->retrieveApplicationStatistics();
    if (spy.isEmpty())
        return m_counts.value(path);
    // Counters hold the bytes since the previous report: the sum over reports is the total.
    for (const AppStats& stats : spy.first().first().value<QList<AppStats>>())
        m_counts[stats.imagePath.isEmpty() ? stats.applicationName : stats.imagePath] += stats.dataOut;
    return m_counts.value(path);
}

// Returns true only when the total for path reaches exactly before + 100 × sends, for example 200
// before and 3 sends gives 500. An overshoot stops the wait at once and counts as failure. On
// failure it logs the totals and the last 15 captured lines.
bool tst_Faults::counted(quint32 pid, const QString& path, int sends)
{
    // Records go to running sessions only: wait until the trace has one and reads it.
    if (!QTest::qWaitFor(
            [this] {
                // The machine's trace state is shared with the trace thread, so it is read under
                // the machine's mutex.
                QMutexLocker lock(&machine()->mutex());
                return !machine()->kernelTrace().sessions.isEmpty() && !machine()->kernelTrace().consumers.isEmpty();
            },
            5000)) {
        qWarning() << "no trace session";
        return false;
    }
    const qint64 before = takeCount(path);
    for (int i = 0; i < sends; ++i)
        m_activity->tcp(KernelEvents::NetSend, pid, 100, local4, quint16(50000 + pid), remote4, 443);
    const qint64 expected = before + 100 * sends;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        const qint64 now = takeCount(path);
        if (now == expected)
            return true;
        if (now > expected)
            break;
        QTest::qWait(20);
    }
    qWarning().noquote() << path << "counted" << takeCount(path) << "expected" << expected << "; counted so far"
                         << m_counts << "; last lines:\n"
                         << testsupport::logCapture::lines()
                                .mid(qMax(0, testsupport::logCapture::lines().size() - 15))
                                .join(QLatin1Char('\n'));
    return false;
}

void tst_Faults::requestRules()
{
    const SecurityIdentifier user(alice);
    m_filter->setApplicationFilter(NormalApplication, appPath, {}, user, {}, user, false);
    m_filter->setApplicationFilter(ServiceApplication, svchost + QStringLiteral(" -k NetworkService"),
                                   QStringLiteral("Dnscache"), SecurityIdentifier(QStringLiteral("S-1-5-18")), {}, user,
                                   false);
    m_filter->setEnabled(alice, true);
}

bool tst_Faults::blocked(const QString& path)
{
    // Classifies an outbound TCP connection from path through the simulated engine; blocked is
    // true only when the action is Block.
    ClassifyRequest request;
    request.applicationPath = path;
    request.localAddress = local4;
    request.localPort = 50000;
    request.remoteAddress = remote4;
    request.remotePort = 443;
    // The cast holds because the fixture installs the simulated platform.
    return static_cast<SimFilterEngine&>(platform::current().filterEngine()).classify(request).action ==
           platform::FilterAction::Block;
}

void tst_Faults::eachFacilityFailsOnce_data()
{
    // Columns: the operation to fail, the error code it returns, the phase, a log line the failure
    // must leave, and what must work afterwards.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<QString>("logged"); // a line that shows the failure
    QTest::addColumn<Recovery>("recovery");

    struct Row
    {
        const char* operation;
        quint32 code;
        const char* logged;
        Recovery recoveryAtStart;
        Phases phases;
    };
    // Codes as the operations would report them, and the line each failure leaves. What was opened or created once
    // at start and failed stays off for the service's life, as the engine and the firewall rules leave it.
    const Row rows[] = {
        {"KernelTrace.startTrace", 1450, "StartTrace error 1450", FiltersInstall, BothPhases},
        {"KernelTrace.openTrace", 6, "Invalid process trace handle", FiltersInstall, BothPhases},
        {"KernelTrace.getEventInformation", 1168, "Error in GetEventInformation", FiltersInstall, BothPhases},
        {"KernelTrace.getPropertySize", 1168, "TdhGetPropertySize failed with  1168", FiltersInstall, BothPhases},
        {"KernelTrace.getProperty", 1168, "TdhGetProperty failed 1168", FiltersInstall, BothPhases},
        {"Processes.openProcess", 31, "Unable to open process 31", FiltersInstall, BothPhases},
        {"Processes.queryFullImageName", 31, "QueryFullProcessImageName failed 31", FiltersInstall, BothPhases},
        {"Processes.openProcessToken", 5, "Cannot open process token 5", FiltersInstall, BothPhases},
        {"Processes.tokenUser", 122, "Cannot get token information 122", FiltersInstall, BothPhases},
        {"Processes.isWow64Process", 6, "IsWow64Process error 6", FiltersInstall, BothPhases},
        {"SecurityIdentifiers.sidToString", 8, "Unable to convert SID 8", FiltersInstall, BothPhases},
        {"FilterEngine.openEngine", 0x80320002, "FwpmEngineOpen result 80320002", FiltersStayOff, StartOnly},
        {"FilterEngine.addSubLayer", 0x80320009, "FwpmSubLayerAdd error 80320009", FiltersStayOff, StartOnly},
        {"FilterEngine.addFilter", 0x80320009, "FwpmFilterAdd Result 80320009", FiltersInstall, BothPhases},
        {"FilterEngine.deleteFilterById", 0x80320003, "result 80320003", FiltersInstall, BothPhases},
        {"FirewallRules.initializeApartment", 0x8001010e, "CoInitializeEx failed: 8001010e", ServiceRulesStayOff,
         StartOnly},
        {"FirewallRules.createPolicy", 0x80040154, "CoCreateInstance for INetFwPolicy2 failed: 80040154",
         ServiceRulesInstall, BothPhases},
        {"FirewallRules.add", 0x80070005, "Unable to add rule to existing rule set, error 80070005",
         ServiceRulesInstall, BothPhases},
        {"FirewallRules.remove", 0x80070002, "Unable to remove rule from existing rule set, error 80070002",
         ServiceRulesInstall, BothPhases},
        {"AppContainerChanges.registerForChanges", 5, "Unable to register for App container changes 5", FiltersInstall,
         StartOnly},
    };
    // Every row yields a start case; BothPhases rows also yield a running case, which always
    // expects FiltersInstall, because at start everything succeeded.
    for (const Row& row : rows) {
        QTest::addRow("%s fails at start", row.operation) << QString::fromLatin1(row.operation) << row.code << AtStart
                                                          << QString::fromLatin1(row.logged) << row.recoveryAtStart;
        if (row.phases == BothPhases)
            QTest::addRow("%s fails while running", row.operation)
                << QString::fromLatin1(row.operation) << row.code << WhileRunning << QString::fromLatin1(row.logged)
                << FiltersInstall;
    }
}

void tst_Faults::eachFacilityFailsOnce()
{
    QFETCH(QString, operation);
    QFETCH(quint32, code);
    QFETCH(Phase, phase);
    QFETCH(QString, logged);
    QFETCH(Recovery, recovery);

    // Injected before the Filter exists, so the first call of this operation during startup fails.
    if (phase == AtStart)
        machine()->injectFault(operation, code);
    m_filter = new Filter;
    if (phase == WhileRunning)
        QVERIFY(counted(appPid, appPath, 3));
    requestRules();

    if (phase == WhileRunning) {
        // Rules are in effect before the fault, so a later failure cannot be mistaken for rules
        // that were never installed.
        QTRY_VERIFY_WITH_TIMEOUT(blocked(appPath), 2000);
        // Cleared so the expected line can only come from the fault injected next.
        testsupport::logCapture::clear();
        machine()->injectFault(operation, code);
        // A lost session is started again: that is when a start fails while running.
        if (operation == QLatin1String("KernelTrace.startTrace")) {
            platform::TraceProperties props;
            const auto trace = m_filter->trace().dynamicCast<EventTrace>();
            QVERIFY(trace);
            QCOMPARE(platform::current().kernelTrace().controlTrace(0, trace->sessionName(), &props,
                                                                    platform::TraceControlStop),
                     0u);
        }
    }
    // The traffic, a new program and a change of every rule reach each operation.
    m_activity->startProcess(program(otherPid, otherPath));
    m_activity->startThread(otherPid, otherPid + 1, 0x10000 * (otherPid + 1));
    m_activity->tcp(KernelEvents::NetSend, appPid, 100, local4, 50300, remote4, 443);
    m_filter->setEnabled(alice, false);
    m_filter->setEnabled(alice, true);
    // The facility was asked and failed.
    QTRY_COMPARE_WITH_TIMEOUT(machine()->pendingFaults(), 0, 5000);
    QTRY_VERIFY2_WITH_TIMEOUT(!testsupport::logCapture::lines().filter(logged).isEmpty(),
                              qPrintable(testsupport::logCapture::lines().join(QLatin1Char('\n'))), 5000);

    // Counting goes on: a program that starts after the fault is counted to the byte. (A program whose own records
    // met the fault may stay unknown or known by its command line for its life: that is logged, as checked above.)
    m_activity->startProcess(program(otherPid + 10, otherPath));
    m_activity->startThread(otherPid + 10, otherPid + 11, 0x10000 * (otherPid + 11));
    QVERIFY(counted(otherPid + 10, otherPath, 2));
    QVERIFY(counted(otherPid + 10, otherPath, 3));

    // The next request after the fault is served (a failed engine open leaves filtering off for good).
    m_filter->setEnabled(alice, false);
    m_filter->setEnabled(alice, true);
    auto& firewall = static_cast<SimFirewallRules&>(platform::current().firewallRules());
    switch (recovery) {
    case FiltersInstall:
        QTRY_VERIFY_WITH_TIMEOUT(blocked(appPath), 2000);
        // Besides blocking the application, the Dnscache request leaves two service restriction
        // rules.
        QCOMPARE(firewall.serviceRestrictionRules().size(), 2);
        break;
    case ServiceRulesInstall:
        QTRY_VERIFY_WITH_TIMEOUT(blocked(appPath), 2000);
        // Switching the service rule on and then off again makes both add and remove run after the
        // fault; the two rules must still be in place.
        m_filter->setApplicationFilter(ServiceApplication, svchost + QStringLiteral(" -k NetworkService"),
                                       QStringLiteral("Dnscache"), SecurityIdentifier(QStringLiteral("S-1-5-18")), {},
                                       SecurityIdentifier(alice), true);
        m_filter->setApplicationFilter(ServiceApplication, svchost + QStringLiteral(" -k NetworkService"),
                                       QStringLiteral("Dnscache"), SecurityIdentifier(QStringLiteral("S-1-5-18")), {},
                                       SecurityIdentifier(alice), false);
        QCOMPARE(firewall.serviceRestrictionRules().size(), 2);
        break;
    case ServiceRulesStayOff:
        QTRY_VERIFY_WITH_TIMEOUT(blocked(appPath), 2000);
        // When the apartment fails at start, service rules stay off for the service's life, while
        // application filtering still works.
        QCOMPARE(firewall.serviceRestrictionRules().size(), 0);
        break;
    case FiltersStayOff:
        // The engine never opened, so nothing is blocked; one of the two log lines shows later
        // filter requests met the closed engine.
        QVERIFY(!blocked(appPath));
        QVERIFY(!testsupport::logCapture::lines().filter(QStringLiteral("Filter engine handle is NULL")).isEmpty() ||
                !testsupport::logCapture::lines().filter(QStringLiteral("FwpmFilterAdd Result")).isEmpty());
        break;
    }
}

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
