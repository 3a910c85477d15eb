/*
 * Drives a Filter against the simulated platform. Each test gets a new machine fixture and Filter,
 * pushes rules through setApplicationFilter and setEnabled, and feeds traced NetEvents into the
 * networkEvent slot. It then checks the emitted signals, the filters held by the simulated engine
 * and the verdicts that engine gives for a sample connection. Statistics are read by calling
 * retrieveApplicationStatistics and taking the applicationsStatistics signal captured by a
 * QSignalSpy. cleanup closes the Filter before deleting it and only then deletes the fixture, so
 * the fixture outlives the Filter.
 */
#include <QSignalSpy>
#include <QTest>

#include "platform/Platform.h"
#include "platform/sim/SimFilterEngine.h"
#include "platform/sim/SimFirewallRules.h"
#include "service/Firewall/BaseFilterEngine.h"
#include "service/Firewall/Filter.h"
#include "service/Trace/EventTrace.h"
#include "service/Trace/NetEvent.h"
#include "tests/support/TestSupport.h"

using platform::sim::SimFilterEngine;

namespace {
// Two user identifiers and two program paths shared by the tests; alice is the user that makeEvent
// puts on every event unless a test overwrites it.
const QString alice = QStringLiteral("S-1-5-21-1-2-3-1001");
const QString bob = QStringLiteral("S-1-5-21-1-2-3-1002");
const QString browser = QStringLiteral("C:\\Program Files\\Browser\\browser.exe");
const QString mail = QStringLiteral("C:\\Program Files\\Mail\\mail.exe");

NetEvent makeEvent(qint32 kind, const QString& path, qint32 size = 0, bool loopback = false)
{
    NetEvent e(kind);
    e.applicationName = path;
    e.applicationId = path;
    e.imagePath = path;
    e.user = SecurityIdentifier(alice);
    e.pid = 1234;
    e.size = size;
    e.processFlags = 1;
    e.connection = Connection(Connection::tcp, QHostAddress(QStringLiteral("192.168.1.10")), 50000,
                              loopback ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(QStringLiteral("93.184.216.34")),
                              443);
    return e;
}

// The cast assumes the fixture has installed the simulated platform, whose filter engine is a
// SimFilterEngine; the Filter and these helpers reach that same object.
SimFilterEngine& engine()
{
    return static_cast<SimFilterEngine&>(platform::current().filterEngine());
}

// Asks the simulated engine for its verdict on a connection with makeEvent's non-loopback
// endpoints, varying only the application path. This is how tests see whether installed filters
// permit or block a program.
platform::FilterAction decide(const QString& path)
{
    platform::sim::ClassifyRequest request;
    request.applicationPath = path;
    request.localAddress = QHostAddress(QStringLiteral("192.168.1.10"));
    request.localPort = 50000;
    request.remoteAddress = QHostAddress(QStringLiteral("93.184.216.34"));
    request.remotePort = 443;
    return engine().classify(request).action;
}
} // namespace

class tst_Filter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void switchingToTheSameStateChangesNothing();
    void rulesTakeEffectWhenTheirUserSwitchesOn();
    void ignoredEvents_data();
    void ignoredEvents();
    void loopbackNeverCounts();
    void countersAreNotRepeated();
    void ruleGivenBeforeTheProgramStarts_data();
    void ruleGivenBeforeTheProgramStarts();
    void requestsAndTheirKeys_data();
    void requestsAndTheirKeys();
    void closeRemovesEveryFilter();
    void closeRightAfterStartEndsTheTrace();

private:
    // Sends one event into the Filter as if it came from the trace.
    void deliver(const NetEvent& evt);
    // Both are created anew by init and deleted by cleanup for every test function, so no state
    // carries from one test to the next.
    testsupport::SimMachineFixture* fixture = nullptr;
    Filter* filter = nullptr;
};

void tst_Filter::initTestCase()
{
    // Registration lets QSignalSpy hold these signal arguments, lets QVariant::value extract them,
    // and lets invokeMethod pass a NetEvent through Q_ARG.
    qRegisterMetaType<NetEvent>();
    qRegisterMetaType<AppStats>();
    qRegisterMetaType<eventType>();
}

void tst_Filter::init()
{
    fixture = new testsupport::SimMachineFixture;
    filter = new Filter;
}

void tst_Filter::cleanup()
{
    filter->close();
    delete filter;
    delete fixture;
}

void tst_Filter::deliver(const NetEvent& evt)
{
    // The slot is called by name through the meta-object system with the default connection type.
    // Because filter lives in the test thread, it runs before deliver returns. A failed QVERIFY
    // returns only from deliver, but the test is already marked failed.
    QVERIFY(QMetaObject::invokeMethod(filter, "networkEvent", Q_ARG(NetEvent, evt)));
}

// With nobody switched on, switching alice off emits nothing. The first real switch emits once and
// installs filters. Bob's request for the same state then neither emits, nor adds filters, nor
// records a global block request for bob.
void tst_Filter::switchingToTheSameStateChangesNothing()
{
    QSignalSpy status(filter, &Filter::statusChanged);
    filter->setApplicationFilter(NormalApplication, browser, {}, SecurityIdentifier(alice), {},
                                 SecurityIdentifier(alice), false);
    filter->setEnabled(alice, false);
    QCOMPARE(status.count(), 0);

    filter->setEnabled(alice, true);
    QCOMPARE(status.count(), 1);
    // Recorded so the second request can be shown to install nothing more.
    const int installed = engine().filters().size();
    QVERIFY(installed > 0);

    // A second user asking for the state already set changes nothing: one switch for the whole service.
    filter->setEnabled(bob, true);
    QCOMPARE(status.count(), 1);
    QCOMPARE(engine().filters().size(), installed);
    QVERIFY(!filter->engine()->globalBlockRequests().contains(SecurityIdentifier(bob)));
}

// Rules given while filtering is off install nothing and the engine permits. Switching alice on
// makes the block rule take effect with appliedAction 1 and the allow rule with appliedAction 2.
// Switching her off makes the engine permit again.
void tst_Filter::rulesTakeEffectWhenTheirUserSwitchesOn()
{
    filter->setApplicationFilter(NormalApplication, browser, {}, SecurityIdentifier(alice), {},
                                 SecurityIdentifier(alice), false);
    filter->setApplicationFilter(NormalApplication, mail, {}, SecurityIdentifier(alice), {},
                                 SecurityIdentifier(alice), true);
    QVERIFY(engine().filters().isEmpty());
    QCOMPARE(decide(browser), platform::FilterAction::Permit);

    filter->setEnabled(alice, true);
    QCOMPARE(decide(browser), platform::FilterAction::Block);
    QCOMPARE(decide(mail), platform::FilterAction::Permit);
    // Applications are looked up by a key built from container, path and module; here both
    // container and module are empty.
    QCOMPARE(filter->application(AppInfo::key({}, browser, {}))->appliedAction, 1);
    QCOMPARE(filter->application(AppInfo::key({}, mail, {}))->appliedAction, 2);

    filter->setEnabled(alice, false);
    QCOMPARE(decide(browser), platform::FilterAction::Permit);
}

// Each row sends one 500-byte Send event; counted says whether it must appear in the report and in
// applicationCount. The program's own client and service paths, pid 8 and an empty user are
// expected to be skipped. The same path in another letter case and pid 9 are expected to count.
void tst_Filter::ignoredEvents_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("pid");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("counted");
    QTest::newRow("the client itself") << "C:\\Program Files\\Lorvanta\\Lorvanta.exe" << 1234 << alice << false;
    QTest::newRow("the service itself") << "C:\\Program Files\\Lorvanta\\LorvantaService.exe" << 1234 << alice
                                        << false;
    QTest::newRow("the Linux client program") << "/usr/bin/Lorvanta" << 1234 << alice << false;
    QTest::newRow("another letter case is counted") << "C:\\Program Files\\Lorvanta\\lorvanta.exe" << 1234 << alice
                                                    << true;
    QTest::newRow("system process ids") << browser << 8 << alice << false;
    QTest::newRow("no user") << browser << 1234 << QString() << false;
    QTest::newRow("an ordinary program") << browser << 9 << alice << true;
}

void tst_Filter::ignoredEvents()
{
    QFETCH(QString, path);
    QFETCH(int, pid);
    QFETCH(QString, user);
    QFETCH(bool, counted);
    // Attached before anything is delivered, so the single report requested below is the spy's
    // first entry.
    QSignalSpy stats(filter, &Filter::applicationsStatistics);
    NetEvent e = makeEvent(NetEvent::Send, path, 500);
    e.pid = pid;
    e.user = SecurityIdentifier(user);
    deliver(e);
    filter->retrieveApplicationStatistics();
    QCOMPARE(stats.count(), 1);
    // The signal's first argument is a QList<AppStats>, one entry per application with traffic to
    // report.
    const auto list = stats.at(0).at(0).value<QList<AppStats>>();
    QCOMPARE(list.size(), counted ? 1 : 0);
    QCOMPARE(filter->applicationCount(), counted ? 1 : 0);
}

// Every event kind, when sent over a loopback connection, must produce neither an applicationEvent
// nor a statistics entry.
void tst_Filter::loopbackNeverCounts()
{
    QSignalSpy events(filter, &Filter::applicationEvent);
    QSignalSpy stats(filter, &Filter::applicationsStatistics);
    for (qint32 kind : {NetEvent::Connect, NetEvent::Send, NetEvent::Receive, NetEvent::Disconnect})
        deliver(makeEvent(kind, browser, 100, true));
    filter->retrieveApplicationStatistics();
    QCOMPARE(events.count(), 0);
    QVERIFY(stats.at(0).at(0).value<QList<AppStats>>().isEmpty());
}

void tst_Filter::countersAreNotRepeated()
{
    QSignalSpy events(filter, &Filter::applicationEvent);
    QSignalSpy stats(filter, &Filter::applicationsStatistics);
    deliver(makeEvent(NetEvent::Send, browser, 300));
    deliver(makeEvent(NetEvent::Receive, browser, 700));
    deliver(makeEvent(NetEvent::Connect, browser));
    // Send and Receive only add up bytes. The later Connect is the one event that emits, and it
    // carries the 300 bytes out and 700 in gathered before it.
    QCOMPARE(events.count(), 1);
    QCOMPARE(events.at(0).at(0).value<eventType>(), AppConnect);
    const AppStats connect = events.at(0).at(1).value<AppStats>();
    QCOMPARE(connect.dataOut, qint64(300));
    QCOMPARE(connect.dataIn, qint64(700));
    QCOMPARE(connect.user.text(), alice);
    QVERIFY(!connect.allowed); // an ordinary account's program is blocked until a rule allows it

    // The event carried those bytes: the next report does not repeat them, and is empty (but sent).
    filter->retrieveApplicationStatistics();
    QVERIFY(stats.at(0).at(0).value<QList<AppStats>>().isEmpty());

    filter->setApplicationFilter(NormalApplication, browser, {}, SecurityIdentifier(alice), {},
                                 SecurityIdentifier(alice), false);
    filter->setEnabled(alice, true);
    // Once a block rule for browser is in force, a 50-byte send is reported as both sent and
    // filtered with appliedAction 1. Only these new 50 bytes appear, not the earlier 300.
    deliver(makeEvent(NetEvent::Send, browser, 50));
    filter->retrieveApplicationStatistics();
    const auto list = stats.at(1).at(0).value<QList<AppStats>>();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0).dataOut, qint64(50));
    QCOMPARE(list.at(0).dataOutFiltered, qint64(50));
    QCOMPARE(list.at(0).appliedAction, 1);
}

// appliedAction is 2 for an allow and 1 for a block while filtering is on, and 0 in every row with
// it off; allowed follows the rule in all four rows.
void tst_Filter::ruleGivenBeforeTheProgramStarts_data()
{
    QTest::addColumn<bool>("allow");
    QTest::addColumn<bool>("filterOn");
    QTest::addColumn<int>("appliedAction");
    QTest::newRow("allowed, filter on") << true << true << 2;
    QTest::newRow("blocked, filter on") << false << true << 1;
    QTest::newRow("allowed, filter off") << true << false << 0;
    QTest::newRow("blocked, filter off") << false << false << 0;
}

void tst_Filter::ruleGivenBeforeTheProgramStarts()
{
    // The client pushes its rules at login; the program's first traced event comes later and must not
    // turn the reported flag against the rule.
    QFETCH(bool, allow);
    QFETCH(bool, filterOn);
    QFETCH(int, appliedAction);
    filter->setApplicationFilter(NormalApplication, browser, {}, SecurityIdentifier(alice), {},
                                 SecurityIdentifier(alice), allow);
    filter->setEnabled(alice, filterOn);
    // Started after the rules are set, so only events from the program's own run are counted.
    QSignalSpy events(filter, &Filter::applicationEvent);
    deliver(makeEvent(NetEvent::Launched, browser));
    deliver(makeEvent(NetEvent::Connect, browser));
    deliver(makeEvent(NetEvent::Disconnect, browser));
    // Three events are delivered and two are expected to emit applicationEvent; each must report
    // the rule's action and flag.
    QCOMPARE(events.count(), 2);
    for (const auto& event : events) {
        const AppStats stats = event.at(1).value<AppStats>();
        QCOMPARE(stats.appliedAction, appliedAction);
        QCOMPARE(stats.allowed, allow);
    }
    // The engine's verdict is asserted only with filtering on; with it off this test makes no
    // claim about the engine.
    if (filterOn)
        QCOMPARE(decide(browser), allow ? platform::FilterAction::Permit : platform::FilterAction::Block);
}

// type 1 is passed as a service, 0 as a normal program and 2 as an app container. Only the service
// keeps its module in the stored record, yet every row finds the application by a key built from
// the module it gave.
void tst_Filter::requestsAndTheirKeys_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("storedModule");
    QTest::newRow("a service stores its module") << 1 << "Dnscache" << "Dnscache";
    QTest::newRow("a normal program stores none, the key keeps it") << 0 << "extra" << "";
    QTest::newRow("an app container stores none") << 2 << "App.Id" << "";
}

void tst_Filter::requestsAndTheirKeys()
{
    QFETCH(int, type);
    QFETCH(QString, module);
    QFETCH(QString, storedModule);
    // Only the container row gets a non-empty container identifier; the other rows pass an empty
    // one.
    const SecurityIdentifier container(type == 2 ? QStringLiteral("S-1-15-2-1-2-3-4-5-6-7") : QString());
    const QString host = QStringLiteral("C:\\Windows\\system32\\svchost.exe");
    filter->setApplicationFilter(appContainerType(type), host, module, SecurityIdentifier(alice), container,
                                 SecurityIdentifier(alice), true);
    const auto app = filter->application(AppInfo::key(container, host, module));
    QVERIFY(app);
    QCOMPARE(app->module, storedModule);
    QCOMPARE(app->container, type == 2 ? container : SecurityIdentifier());
    QCOMPARE(app->appContainerType, type);
    // requestRules maps the requesting user to the requested action, and an allow request is
    // expected to be stored as 2.
    QCOMPARE(app->requestRules.value(alice), 2);
}

// Blocks a normal program and a service, adds a per-connection filter through a service host's
// event, and then checks that close removes every engine filter and stops the trace thread.
void tst_Filter::closeRemovesEveryFilter()
{
    const QString host = QStringLiteral("C:\\Windows\\system32\\svchost.exe");
    filter->setApplicationFilter(NormalApplication, browser, {}, SecurityIdentifier(alice), {},
                                 SecurityIdentifier(alice), false);
    filter->setApplicationFilter(ServiceApplication, host, QStringLiteral("Dnscache"), SecurityIdentifier(alice), {},
                                 SecurityIdentifier(alice), false);
    filter->setEnabled(alice, true);
    QVERIFY(!engine().filters().isEmpty());
    auto& rules = static_cast<platform::sim::SimFirewallRules&>(platform::current().firewallRules());
    // Blocking the service is expected to add a pair of firewall rules, one per direction, as
    // ServiceRestrictionRules does.
    QCOMPARE(rules.serviceRestrictionRules().size(), 2);

    // A service host's connection gets a per-connection block filter.
    NetEvent e = makeEvent(NetEvent::Connect, host);
    e.module = QStringLiteral("Dnscache");
    // These flag bits and container type 1, the value passed for a service elsewhere, make the
    // event look like it comes from a service host; the bits are used as given.
    e.processFlags = 0x1 | 0x4;
    e.appContainerType = 1;
    deliver(e);
    QVERIFY(!filter->application(AppInfo::key({}, host, QStringLiteral("Dnscache")))->dynamicFilterIds.isEmpty());

    filter->close();
    QVERIFY(engine().filters().isEmpty());
    QVERIFY(!filter->trace()->thread()->isRunning());
}

void tst_Filter::closeRightAfterStartEndsTheTrace()
{
    // A stop that reaches the trace before its session started must still end the trace thread.
    for (int i = 0; i < 5; ++i) {
        // Each pass builds and closes a Filter on the stack right away, and its trace thread must
        // have stopped before the Filter is destroyed at the end of the pass.
        Filter quick;
        quick.close();
        QVERIFY(!quick.trace()->thread()->isRunning());
    }
}

// QTEST_GUILESS_MAIN runs the test object under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(tst_Filter)
#include "tst_filter.moc"
