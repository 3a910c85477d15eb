/*
 * Drives `BaseFilterEngine` against the simulated filter engine and firewall rules, asserting on
 * the installed filters, the classification results and the log lines from the firewall category
 * that `LogCollector` captures. Faults injected into the simulated machine by operation name show
 * which failures stop the rest of a step and which are only logged. Application filters cover six
 * layers per program. Dynamic rules cover three layers per connection, and shared-host services
 * get firewall rules instead of filters. A fresh fixture per test resets all simulated state.
 */
#include <QtTest>

#include <memory>

#include "common/SidConversion.h"
#include "platform/sim/SimFilterEngine.h"
#include "platform/sim/SimFirewallRules.h"
#include "platform/sim/SimPlatform.h"
#include "service/Firewall/BaseFilterEngine.h"
#include "tests/service/firewall/LogCollector.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using platform::sim::ClassifyRequest;
using platform::sim::InstalledFilter;
using platform::sim::SimFilterEngine;

namespace {

const QString browser = QStringLiteral("C:\\Program Files\\Browser\\browser.exe");
const QString mailer = QStringLiteral("C:\\Program Files\\Mail\\mail.exe");
const QString svchost = QStringLiteral("C:\\Windows\\System32\\svchost.exe");
const QString user1 = QStringLiteral("S-1-5-21-100-200-300-1001");
const QString user2 = QStringLiteral("S-1-5-21-100-200-300-1002");
const QString storeContainer = QStringLiteral("S-1-15-2-1-2-3-4-5-6-7");

// Sets `applicationId` in addition to the constructor argument, because the engine reads both. An
// empty container string gives an empty identifier, which is what container records without an
// identifier use.
QSharedPointer<AppInfo> makeApp(const QString& applicationId, qint32 type = NormalApplication,
                                const QString& module = QString(), const QString& container = QString())
{
    auto app = QSharedPointer<AppInfo>::create(applicationId);
    app->applicationId = applicationId;
    app->appContainerType = type;
    app->module = module;
    app->container = SecurityIdentifier(container);
    return app;
}

// Depends on the fixture installing the simulated engine as the current platform's filter engine.
// The cast is unchecked.
SimFilterEngine& simEngine()
{
    return static_cast<SimFilterEngine&>(platform::current().filterEngine());
}

// Results keep the engine's installed order, not the order of `ids`, and unknown ids are skipped.
QList<InstalledFilter> filtersOf(const QList<quint64>& ids)
{
    QList<InstalledFilter> result;
    for (const InstalledFilter& f : simEngine().filters()) {
        if (ids.contains(f.id))
            result.append(f);
    }
    return result;
}

QByteArray appIdOf(const QString& path)
{
    return SimFilterEngine::appIdOf(path);
}

// Defaults describe an outbound IPv4 attempt to port 443 by `user1`. Tests override the layer,
// remote address or port.
ClassifyRequest attempt(const QString& app, FilterLayer layer = FilterLayer::AleAuthConnectV4,
                        const QString& remote = QStringLiteral("93.184.216.34"), quint16 remotePort = 443)
{
    ClassifyRequest r;
    r.layer = layer;
    r.applicationPath = app;
    r.localAddress = QHostAddress(QStringLiteral("192.168.1.10"));
    r.localPort = 50000;
    r.remoteAddress = QHostAddress(remote);
    r.remotePort = remotePort;
    r.userId = stringToSid(user1);
    return r;
}

} // namespace

// Needed so these types can be used as QFETCH columns.
Q_DECLARE_METATYPE(QList<FilterLayer>)
Q_DECLARE_METATYPE(FilterValue)

class TestBaseFilterEngine : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_fixture.reset(new testsupport::SimMachineFixture); }
    void cleanup() { m_fixture.reset(); }

    // Construction should open exactly one session, add one sublayer with weight 0x100, and
    // subscribe to net events. Each step logs its result code, so a second `openEngine` is only
    // logged and opens no second session.
    void constructionOpensSessionSublayerAndSubscription()
    {
        LogCollector log;
        BaseFilterEngine engine;
        QVERIFY(engine.engineHandle() != 0);
        QVERIFY(engine.netEventSubscription() != 0);
        QCOMPARE(simEngine().sessionCount(), 1);
        QVERIFY(simEngine().collectsNetEvents());
        const auto subLayers = simEngine().subLayers();
        QCOMPARE(subLayers.size(), 1);
        QCOMPARE(subLayers.first().description.key, engine.sublayerKey());
        QCOMPARE(subLayers.first().description.displayName,
                 QStringLiteral("com.vorka-networks.lorvanta.filterSublayer"));
        QCOMPARE(subLayers.first().description.description, QStringLiteral("Lorvanta filter sublayer"));
        QCOMPARE(subLayers.first().description.weight, quint16(0x100));
        QVERIFY(log.contains("FwpmEngineOpen result 0"));
        QVERIFY(log.contains("FwpmEngineSetOption result 0"));
        QVERIFY(log.contains("FwpmNetEventSubscribe result 0"));

        engine.openEngine();
        QVERIFY(log.contains("Filter engine already open"));
        QCOMPARE(simEngine().sessionCount(), 1);
    }

    void openFailuresAreLogged_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("subLayer");

        // Codes appear in the log in hex without a prefix. When the engine fails to open, nothing
        // later is attempted.
        QTest::newRow("open fails: the engine stays closed")
            << "openEngine" << 0x5u << "FwpmEngineOpen result 5" << false << false;
        QTest::newRow("option fails: the rest goes on")
            << "setEngineOption" << 0x80320025u << "FwpmEngineSetOption result 80320025" << true << true;
        QTest::newRow("subscription fails: the rest goes on")
            << "subscribeNetEvents" << 0x80320008u << "FwpmNetEventSubscribe result 80320008" << true << true;
        // When key creation fails, the engine opens but adds no sublayer.
        QTest::newRow("no key: no sublayer") << "createKey" << 0x6b5u << "Error binding 6b5" << true << false;
        QTest::newRow("sublayer refused")
            << "addSubLayer" << 0x80320009u << "FwpmSubLayerAdd error 80320009" << true << false;
    }
    void openFailuresAreLogged()
    {
        QFETCH(QString, operation);
        QFETCH(quint32, code);
        QFETCH(QString, line);
        QFETCH(bool, open);
        QFETCH(bool, subLayer);

        // The fault is injected before the collector and the engine are created, so construction
        // hits it and its log lines are captured.
        m_fixture->machine->injectFault("FilterEngine." + operation, code);
        LogCollector log;
        BaseFilterEngine engine;
        QVERIFY2(log.contains(line), qPrintable(log.lines().join('\n')));
        QCOMPARE(engine.engineHandle() != 0, open);
        QCOMPARE(simEngine().subLayers().size(), subLayer ? 1 : 0);
        // A subscription is expected only when the engine opened and subscribing was not the
        // failing step.
        QCOMPARE(engine.netEventSubscription() != 0, open && operation != "subscribeNetEvents");
    }

    // The engine never opened, so `applyApplicationFilter` logs one failed add per application
    // layer (six) and the two removal paths log a null handle. The decided action is still
    // recorded as 1 even though no filter ids exist.
    void closedEngineLogsInsteadOfFiltering()
    {
        m_fixture->machine->injectFault(QStringLiteral("FilterEngine.openEngine"), 5);
        BaseFilterEngine engine;
        auto app = makeApp(browser);
        app->setRequestRule(user1, 1);
        engine.addGlobalBlockRequest(SecurityIdentifier(user1));
        // Created after the global block request, so only the lines from the apply step are
        // counted.
        LogCollector log;
        engine.applyApplicationFilter(app);
        QCOMPARE(log.matching("FwpmFilterAdd Result 6").size(), 6);
        QVERIFY(!log.matching("removeApplicationFilterRule").filter("Filter engine handle is NULL").isEmpty());
        QVERIFY(!log.matching("removeDynamicFilterRules").filter("Filter engine handle is NULL").isEmpty());
        QVERIFY(app->filterIds.isEmpty());
        QCOMPARE(app->appliedAction, 1);
        QVERIFY(simEngine().filters().isEmpty());
    }

    void applicationFilters_data()
    {
        QTest::addColumn<qint32>("rule");
        QTest::addColumn<int>("action");
        QTest::addColumn<quint8>("weight");
        QTest::addColumn<bool>("loopbackCondition");

        // A block filter has weight 14 and a condition that no loopback flag is set, so loopback
        // traffic passes. An allow has weight 15 and only the app-id condition.
        QTest::newRow("a block has weight 14 and spares loopback")
            << 1 << int(FilterAction::Block) << quint8(14) << true;
        QTest::newRow("an allow has weight 15 and no loopback condition")
            << 2 << int(FilterAction::Permit) << quint8(15) << false;
    }
    void applicationFilters()
    {
        QFETCH(qint32, rule);
        QFETCH(int, action);
        QFETCH(quint8, weight);
        QFETCH(bool, loopbackCondition);

        BaseFilterEngine engine;
        auto app = makeApp(browser);
        app->setRequestRule(user1, rule);
        engine.addGlobalBlockRequest(SecurityIdentifier(user1));
        LogCollector log;
        engine.applyApplicationFilter(app);
        // QDebug quotes the path and doubles each backslash, so the expected text doubles them
        // too. The empty quotes are the empty module.
        QVERIFY(log.contains(QStringLiteral("BFE \"%1\" \"\" === \"%2\"")
                                 .arg(QString(browser).replace("\\", "\\\\"), rule == 1 ? "BLOCK" : "ALLOW")));
        QCOMPARE(app->appliedAction, rule);
        QVERIFY(app->filterActive);
        QCOMPARE(app->filterIds.size(), 6);

        const QList<InstalledFilter> installed = filtersOf(app->filterIds);
        QCOMPARE(installed.size(), 6);
        for (int i = 0; i < 6; ++i) {
            const FilterDescription& f = installed.at(i).description;
            // Installed filters follow `applicationLayers()` one for one, all in the engine's
            // sublayer under its name.
            QCOMPARE(f.layer, BaseFilterEngine::applicationLayers().at(i));
            QCOMPARE(f.subLayerKey, engine.sublayerKey());
            QCOMPARE(f.displayName, engine.sublayerName());
            QCOMPARE(f.weight, FilterValue::uint8(weight));
            QCOMPARE(int(f.action), action);
            QList<FilterCondition> expected{
                FilterCondition{FilterField::AleAppId, FilterMatch::Equal, FilterValue::blob(appIdOf(browser))}};
            if (loopbackCondition)
                expected.append(FilterCondition{FilterField::Flags, FilterMatch::FlagsNoneSet,
                                                FilterValue::uint32(FilterFlagIsLoopback)});
            QCOMPARE(f.conditions, expected);
        }

        // The same action again installs nothing.
        const QList<quint64> ids = app->filterIds;
        // Applying the same action again keeps the ids and adds no seventh filter.
        engine.applyApplicationFilter(app);
        QCOMPARE(app->filterIds, ids);
        QCOMPARE(simEngine().filters().size(), 6);
    }

    // A rule counts only while its user has a global block request. Without one nothing is
    // installed. Removing the request and reapplying deletes the six filters and clears the ids.
    void rulesCountOnlyForUsersWithTheFilterOn()
    {
        BaseFilterEngine engine;
        auto app = makeApp(browser);
        app->setRequestRule(user1, 1);
        engine.applyApplicationFilter(app);
        QCOMPARE(app->appliedAction, 0);
        QVERIFY(!app->filterActive);
        QVERIFY(simEngine().filters().isEmpty());

        engine.addGlobalBlockRequest(SecurityIdentifier(user1));
        engine.applyApplicationFilter(app);
        QCOMPARE(simEngine().filters().size(), 6);

        engine.removeGlobalBlockRequest(SecurityIdentifier(user1));
        engine.applyApplicationFilter(app);
        QCOMPARE(app->appliedAction, 0);
        QVERIFY(simEngine().filters().isEmpty());
        QVERIFY(app->filterIds.isEmpty());

        LogCollector log;
        // Removing a user that has no request only logs.
        engine.removeGlobalBlockRequest(SecurityIdentifier(user2));
        QVERIFY(log.contains(QStringLiteral("Unable to remove \"%1\" from global block requests.").arg(user2)));
        engine.addGlobalBlockRequest(SecurityIdentifier(user1));
        engine.addGlobalBlockRequest(SecurityIdentifier(user2));
        // An empty identifier removes every request at once, here both `user1` and `user2`.
        engine.removeGlobalBlockRequest(SecurityIdentifier());
        QVERIFY(engine.globalBlockRequests().isEmpty());
    }

    void theLastUserInOrderDecides_data()
    {
        QTest::addColumn<qint32>("rule1");
        QTest::addColumn<qint32>("rule2");
        QTest::newRow("the later user blocks") << 2 << 1;
        QTest::newRow("the later user allows") << 1 << 2;
    }
    // `user2` is added first in both calls, yet its rule is expected to be the one applied, so the
    // order of the calls does not decide which user wins.
    void theLastUserInOrderDecides()
    {
        QFETCH(qint32, rule1);
        QFETCH(qint32, rule2);
        BaseFilterEngine engine;
        engine.addGlobalBlockRequest(SecurityIdentifier(user2));
        engine.addGlobalBlockRequest(SecurityIdentifier(user1));
        auto app = makeApp(browser);
        app->setRequestRule(user2, rule2);
        app->setRequestRule(user1, rule1);
        engine.applyApplicationFilter(app);
        QCOMPARE(app->appliedAction, rule2);
    }

    // Filters for a container app carry three conditions, the last matching its package
    // identifier.
    void appContainers()
    {
        BaseFilterEngine engine;
        engine.addGlobalBlockRequest(SecurityIdentifier(user1));
        auto app = makeApp(QStringLiteral("C:\\Program Files\\WindowsApps\\Store\\store.exe"), ContainerApplication,
                           QString(), storeContainer);
        app->setRequestRule(user1, 1);
        engine.applyApplicationFilter(app);
        const QList<InstalledFilter> installed = filtersOf(app->filterIds);
        QCOMPARE(installed.size(), 6);
        for (const InstalledFilter& f : installed) {
            QCOMPARE(f.description.conditions.size(), 3);
            QCOMPARE(f.description.conditions.last(), (FilterCondition{FilterField::AlePackageId, FilterMatch::Equal,
                                                                       FilterValue::sid(stringToSid(storeContainer))}));
        }

        // An allowed container needs no filter at all; its block filters go.
        LogCollector log;
        // Switching the container to allow removes its block filters and installs none, logs NO
        // ACTION, and sets the action to 0. The record still counts as filtered.
        app->setRequestRule(user1, 2);
        engine.applyApplicationFilter(app);
        QVERIFY(!log.matching("BFE").filter("NO ACTION").isEmpty());
        QCOMPARE(app->appliedAction, 0);
        QVERIFY(app->filterActive);
        QVERIFY(simEngine().filters().isEmpty());

        // Without a usable container identifier no layer gets a filter.
        auto broken = makeApp(QStringLiteral("C:\\Apps\\x.exe"), ContainerApplication);
        broken->setRequestRule(user1, 1);
        engine.applyApplicationFilter(broken);
        QCOMPARE(log.matching("No container SID for container").size(), 6);
        QVERIFY(simEngine().filters().isEmpty());
    }

    void failedAddsAndDeletesAreLoggedAndTheWorkGoesOn()
    {
        BaseFilterEngine engine;
        engine.addGlobalBlockRequest(SecurityIdentifier(user1));
        auto app = makeApp(browser);
        app->setRequestRule(user1, 1);
        LogCollector log;
        // The app-id and add faults are injected together. The add failure is logged, and only
        // four of the six filters are expected to be installed.
        m_fixture->machine->injectFault(QStringLiteral("FilterEngine.appIdFromFileName"), 2);
        m_fixture->machine->injectFault(QStringLiteral("FilterEngine.addFilter"), 0x80320009);
        engine.applyApplicationFilter(app);
        QVERIFY(log.contains(QStringLiteral("FwpmGetAppIdFromFileName failed, error 2 \"%1\"")
                                 .arg(QString(browser).replace("\\", "\\\\"))));
        QVERIFY(log.contains("FwpmFilterAdd Result 80320009"));
        QCOMPARE(app->filterIds.size(), 4);

        // A failed delete still drops the id.
        m_fixture->machine->injectFault(QStringLiteral("FilterEngine.deleteFilterById"), 0x80320003);
        engine.removeApplicationFilterRule(app);
        QCOMPARE(log.matching("FwpmFilterDeleteById").filter("result 80320003").size(), 1);
        QVERIFY(app->filterIds.isEmpty());
        QCOMPARE(simEngine().filters().size(), 1);
    }

    // A service inside a shared host with arguments gets no filter. It gets two firewall rules
    // named after its module, for the host executable with the arguments stripped. Allowing
    // removes them and blocking adds them back.
    void servicesInSharedHostsGetFirewallRules()
    {
        auto& firewall = static_cast<sim::SimFirewallRules&>(platform::current().firewallRules());
        {
            BaseFilterEngine engine;
            engine.addGlobalBlockRequest(SecurityIdentifier(user1));
            auto app =
                makeApp(svchost + QStringLiteral(" -k NetworkService"), ServiceApplication, QStringLiteral("Dnscache"));
            app->setRequestRule(user1, 1);
            engine.applyApplicationFilter(app);
            QCOMPARE(app->appliedAction, 1);
            QVERIFY(simEngine().filters().isEmpty());
            const auto rules = firewall.serviceRestrictionRules();
            QCOMPARE(rules.size(), 2);
            QCOMPARE(rules.first().name, QStringLiteral("Lorvanta WSF-Dnscache-OUT"));
            QCOMPARE(rules.first().applicationName, QStringLiteral("C:\\Windows\\System32\\svchost.exe"));

            app->setRequestRule(user1, 2);
            engine.applyApplicationFilter(app);
            QVERIFY(firewall.serviceRestrictionRules().isEmpty());

            app->setRequestRule(user1, 1);
            engine.applyApplicationFilter(app);
            QCOMPARE(firewall.serviceRestrictionRules().size(), 2);
        }
        // Destroying the engine removes the rules it added.
        QVERIFY(firewall.serviceRestrictionRules().isEmpty());
    }

    void executablePath_data()
    {
        QTest::addColumn<QString>("applicationId");
        QTest::addColumn<QString>("path");
        // `executablePath` cuts at the first `.exe`, matched in any case and written back in lower
        // case, and keeps the whole text when there is none. For example, `C:\a.exe\b.exe` becomes
        // `C:\a.exe`.
        QTest::newRow("arguments are dropped") << "C:\\Windows\\svchost.exe -k netsvcs"
                                               << "C:\\Windows\\svchost.exe";
        QTest::newRow("the extension is written in lower case") << "C:\\Windows\\SVCHOST.EXE"
                                                                << "C:\\Windows\\SVCHOST.exe";
        QTest::newRow("the first .exe ends the path") << "C:\\a.exe\\b.exe"
                                                      << "C:\\a.exe";
        QTest::newRow("no .exe keeps the whole text") << "C:\\Windows\\host"
                                                      << "C:\\Windows\\host";
    }
    void executablePath()
    {
        QFETCH(QString, applicationId);
        QFETCH(QString, path);
        QCOMPARE(BaseFilterEngine::executablePath(applicationId), path);
    }

    void dynamicRules_data()
    {
        QTest::addColumn<Connection>("connection");
        QTest::addColumn<QList<FilterLayer>>("layers");
        QTest::addColumn<FilterValue>("remoteAddress");
        QTest::addColumn<FilterValue>("localAddress");

        const Connection v4(Connection::tcp, QHostAddress(QStringLiteral("192.168.1.10")), 50000,
                            QHostAddress(QStringLiteral("93.184.216.34")), 443);
        // IPv4 addresses are compared as 32-bit values and IPv6 addresses as 16-byte arrays. Each
        // family uses its own connect, listen and receive-accept layers.
        QTest::newRow("IPv4 connection") << v4
                                         << QList<FilterLayer>{FilterLayer::AleAuthConnectV4,
                                                               FilterLayer::AleAuthListenV4,
                                                               FilterLayer::AleAuthRecvAcceptV4}
                                         << FilterValue::uint32(v4.remoteAddress.toIPv4Address())
                                         << FilterValue::uint32(v4.localAddress.toIPv4Address());
        const Connection v6(Connection::udp, QHostAddress(QStringLiteral("fe80::1")), 546,
                            QHostAddress(QStringLiteral("ff02::1:2")), 547);
        const Q_IPV6ADDR r = v6.remoteAddress.toIPv6Address(), l = v6.localAddress.toIPv6Address();
        QTest::newRow("IPv6 connection") << v6
                                         << QList<FilterLayer>{FilterLayer::AleAuthConnectV6,
                                                               FilterLayer::AleAuthListenV6,
                                                               FilterLayer::AleAuthRecvAcceptV6}
                                         << FilterValue::array16(QByteArray(reinterpret_cast<const char*>(r.c), 16))
                                         << FilterValue::array16(QByteArray(reinterpret_cast<const char*>(l.c), 16));
    }
    void dynamicRules()
    {
        QFETCH(Connection, connection);
        QFETCH(QList<FilterLayer>, layers);
        QFETCH(FilterValue, remoteAddress);
        QFETCH(FilterValue, localAddress);

        BaseFilterEngine engine;
        auto app = makeApp(svchost, ServiceApplication, QStringLiteral("Dnscache"));
        LogCollector log;
        // A dynamic rule installs three block filters of weight 15 for one connection, each
        // excluding loopback traffic.
        engine.addDynamicFilterRule(app, 1, connection);
        QVERIFY(log.contains("Added dynamic rules"));
        const QList<quint64> ids = app->dynamicFilterIds.value(connection);
        const QList<InstalledFilter> installed = filtersOf(ids);
        QCOMPARE(installed.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const FilterDescription& f = installed.at(i).description;
            QCOMPARE(f.layer, layers.at(i));
            QCOMPARE(f.action, FilterAction::Block);
            QCOMPARE(f.weight, FilterValue::uint8(15));
            QCOMPARE(f.subLayerKey, engine.sublayerKey());
            // The listen layer, which is the second one, matches the local address and port. The
            // other two match the remote ones.
            const bool listen = i == 1;
            const QList<FilterCondition> expected{
                FilterCondition{FilterField::AleAppId, FilterMatch::Equal, FilterValue::blob(appIdOf(svchost))},
                FilterCondition{FilterField::Flags, FilterMatch::FlagsNoneSet,
                                FilterValue::uint32(FilterFlagIsLoopback)},
                FilterCondition{listen ? FilterField::IpLocalAddress : FilterField::IpRemoteAddress, FilterMatch::Equal,
                                listen ? localAddress : remoteAddress},
                FilterCondition{listen ? FilterField::IpLocalPort : FilterField::IpRemotePort, FilterMatch::Equal,
                                FilterValue::uint16(listen ? connection.localPort : connection.remotePort)}};
            QCOMPARE(f.conditions, expected);
        }

        // The same connection again, or kind 2, adds nothing.
        engine.addDynamicFilterRule(app, 1, connection);
        engine.addDynamicFilterRule(
            app, 2, Connection(Connection::tcp, connection.localAddress, 1, connection.remoteAddress, 2));
        QVERIFY(log.contains("addDynamicFilterRule Early return"));
        QCOMPARE(simEngine().filters().size(), 3);

        engine.removeDynamicFilterRules(app);
        QVERIFY(log.contains("Removing dynamic rules"));
        QVERIFY(app->dynamicFilterIds.isEmpty());
        QVERIFY(simEngine().filters().isEmpty());
    }

    // For each of the six layers, the blocked app is refused by one of its own filters, the
    // allowed app passes, and loopback traffic of the blocked app passes.
    void classificationFollowsTheInstalledRules()
    {
        BaseFilterEngine engine;
        engine.addGlobalBlockRequest(SecurityIdentifier(user1));
        auto blocked = makeApp(browser);
        blocked->setRequestRule(user1, 1);
        auto allowed = makeApp(mailer);
        allowed->setRequestRule(user1, 2);
        auto host = makeApp(svchost, ServiceApplication, QStringLiteral("Dnscache"));
        engine.applyApplicationFilter(blocked);
        engine.applyApplicationFilter(allowed);

        LogCollector log;
        for (FilterLayer layer : BaseFilterEngine::applicationLayers()) {
            const bool v6 = layer == FilterLayer::AleAuthConnectV6 || layer == FilterLayer::AleAuthListenV6 ||
                            layer == FilterLayer::AleAuthRecvAcceptV6;
            // The IPv6 layers get an IPv6 remote address, so the request's family matches the
            // layer.
            const QString remote = v6 ? QStringLiteral("2001:db8::5") : QStringLiteral("93.184.216.34");
            const sim::ClassifyResult refused = simEngine().classify(attempt(browser, layer, remote));
            QCOMPARE(refused.action, FilterAction::Block);
            QVERIFY(blocked->filterIds.contains(refused.filterId));
            QCOMPARE(simEngine().classify(attempt(mailer, layer, remote)).action, FilterAction::Permit);
            ClassifyRequest loopback =
                attempt(browser, layer, v6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"));
            loopback.loopback = true;
            QCOMPARE(simEngine().classify(loopback).action, FilterAction::Permit);
        }
        // A program nobody gave a rule passes.
        QCOMPARE(simEngine().classify(attempt(QStringLiteral("C:\\Other\\o.exe"))).action, FilterAction::Permit);

        // The drops reach the net-event callback on the engine's thread and are logged there.
        QTRY_COMPARE_WITH_TIMEOUT(log.matching("CLASSIFY_DROP").size(), 6, 2000);
        const QString first = log.matching("CLASSIFY_DROP").first();
        // The line gives the user, the app in the device-path form of its app id, then the local
        // and remote endpoints.
        QVERIFY2(first.startsWith(QStringLiteral("CLASSIFY_DROP %1 App \\device\\harddiskvolume3\\program files\\"
                                                 "browser\\browser.exe 192.168.1.10 50000 93.184.216.34 443")
                                      .arg(user1)),
                 qPrintable(first));
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("  LayerId=1 FilterId=%1").arg(blocked->filterIds.first())), 2000);

        // A dynamic rule cuts off one connection of a shared host and leaves its others alone.
        const Connection dns(Connection::udp, QHostAddress(QStringLiteral("192.168.1.10")), 53000,
                             QHostAddress(QStringLiteral("192.168.1.1")), 53);
        // Blocks only this connection's remote port. The same host connecting to another port
        // still passes.
        engine.addDynamicFilterRule(host, 1, dns);
        QCOMPARE(simEngine().classify(attempt(svchost, FilterLayer::AleAuthConnectV4, "192.168.1.1", 53)).action,
                 FilterAction::Block);
        QCOMPARE(simEngine().classify(attempt(svchost, FilterLayer::AleAuthConnectV4, "192.168.1.1", 123)).action,
                 FilterAction::Permit);
    }

    // An unknown event type with IP version 0 logs UNDEF in place of the type and the addresses.
    // The local address set on the record must not be logged.
    void netEventsWithoutAddressesOrKnownType()
    {
        BaseFilterEngine engine;
        LogCollector log;
        NetEventRecord record;
        record.type = 42;
        record.ipVersion = 0;
        record.localAddress = QHostAddress(QStringLiteral("10.0.0.1"));
        record.appId = SimFilterEngine::appIdOf(browser);
        simEngine().pushNetEvent(record);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("UNDEF UNDEF App \\device\\harddiskvolume3"), 2000);
        QVERIFY(!log.contains("10.0.0.1"));
    }

    // Destroying the engine is expected to close its session, remove its sublayer and filters, and
    // unsubscribe from net events.
    void closingRemovesWhatTheEngineAdded()
    {
        {
            BaseFilterEngine engine;
            engine.addGlobalBlockRequest(SecurityIdentifier(user1));
            auto app = makeApp(browser);
            app->setRequestRule(user1, 1);
            engine.applyApplicationFilter(app);
            engine.removeApplicationFilterRule(app);
        }
        QCOMPARE(simEngine().sessionCount(), 0);
        QVERIFY(simEngine().subLayers().isEmpty());
        QVERIFY(simEngine().filters().isEmpty());
        QVERIFY(!simEngine().collectsNetEvents());
    }

    void closeFailuresAreLogged_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QString>("line");
        QTest::newRow("unsubscribe") << "unsubscribeNetEvents" << 0x80320008u
                                     << "FwpmNetEventUnsubscribe error 80320008";
        QTest::newRow("sublayer delete") << "deleteSubLayerByKey" << 0x8032000au
                                         << "FwpmSubLayerDeleteByKey error 8032000a";
        QTest::newRow("option") << "setEngineOption" << 0x6u << "FwpmEngineSetOption error 6";
        QTest::newRow("close") << "closeEngine" << 0x6u << "FwpmEngineClose error 6";
    }
    // The fault is injected after construction, so only the close step fails. Each failure is
    // logged, and the handles are still reset to zero and the key to null.
    void closeFailuresAreLogged()
    {
        QFETCH(QString, operation);
        QFETCH(quint32, code);
        QFETCH(QString, line);
        BaseFilterEngine engine;
        LogCollector log;
        m_fixture->machine->injectFault("FilterEngine." + operation, code);
        engine.closeEngine();
        QVERIFY2(log.contains(line), qPrintable(log.lines().join('\n')));
        QCOMPARE(engine.engineHandle(), FilterEngineHandle(0));
        QVERIFY(engine.sublayerKey().isNull());
        QCOMPARE(engine.netEventSubscription(), NetEventSubscriptionHandle(0));
    }

private:
    std::unique_ptr<testsupport::SimMachineFixture> m_fixture;
};

QTEST_GUILESS_MAIN(TestBaseFilterEngine)
#include "tst_basefilterengine.moc"
