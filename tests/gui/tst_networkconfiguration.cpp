/*
 * Tests NetworkConfiguration against a simulated machine. Each test writes adapters, a WLAN
 * connection and a network cost into the sim machine, builds a NetworkConfiguration, and then
 * checks either services() or what configurationChanged carries: a hash, an overall expensive flag
 * and the service list. init makes a new SimMachineFixture before every test and cleanup drops it,
 * so settings and injected faults start fresh each time. Slots that the test cannot call directly,
 * such as updateConfigurations and managerUpdateCompleted, are invoked by name through
 * QMetaObject::invokeMethod, which runs them synchronously.
 */
#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "gui/network/NetworkConfiguration.h"
#include "platform/Platform.h"
#include "platform/sim/ScenarioPlayback.h"
#include "platform/sim/SimNetworkAdapters.h"
#include "platform/sim/SimNetworkCost.h"
#include "platform/sim/SimWlan.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using ServiceList = QList<QSharedPointer<NetworkService>>;

namespace {
// Used as adapter names; wifiGuid is also turned into the WLAN interface QUuid, so a SimWlan
// connection attaches to the adapter with this name.
const QString ethernetGuid = QStringLiteral("{0b7a5e10-8a43-4c1e-9d7a-1f2e3d4c5b6a}");
const QString wifiGuid = QStringLiteral("{5c2e9f31-7d18-4b6a-8e0c-3a9b2d1e4f70}");

// Builds a simulated adapter entry. The default MAC is what the tests expect back as
// "00:11:22:33:44:55"; passing {} gives an adapter with no MAC, which comes back as an empty mac
// string.
AdapterAddress adapter(const QString& name, const QString& friendly, quint32 type, bool up,
                       const QByteArray& mac = QByteArray::fromHex("001122334455"))
{
    AdapterAddress a;
    a.adapterName = name;
    a.friendlyName = friendly;
    a.interfaceType = type;
    a.operStatus = up ? OperationalStatusUp : OperationalStatusDown;
    a.physicalAddress = mac;
    return a;
}

// Builds a simulated WLAN connection, connected to an infrastructure network unless told
// otherwise. The ssid is raw bytes, so literals like "Cafe" convert directly.
WlanConnection wlan(const QByteArray& ssid, const QByteArray& bssid, quint32 bssType = BssInfrastructure,
                    quint32 state = WlanConnected)
{
    WlanConnection c;
    c.state = state;
    c.ssid = ssid;
    c.bssid = bssid;
    c.bssType = bssType;
    return c;
}

// One configurationChanged emission as the tests capture it. An empty hash means no emission
// arrived.
struct Update
{
    QByteArray hash;
    bool expensive = false;
    ServiceList services;
};
} // namespace

class TestNetworkConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void primaryCostDecidesExpense_data();
    void primaryCostDecidesExpense();
    void hotspotKeepsItsIdentityWhenItsAddressChanges();
    void noActiveAdapterHasNoPrimary();
    void onlyLoopbackAndTunnelEmitsNothing();
    void equalStatesGiveEqualHashes();
    void managerUpdatesAnnounceOnlyChanges();
    void adapterQueryRetriesOnBufferOverflow_data();
    void adapterQueryRetriesOnBufferOverflow();
    void platformFailuresDegrade();
    void descriptionNamesEveryField();
    void scenarioNetworkChangesReachTheClient();

private:
    // Runs refresh and returns the update it produced.
    Update refreshed(NetworkConfiguration& configuration);
    // Valid only between init and cleanup, while m_fixture holds a fixture.
    sim::Machine& machine() { return *m_fixture->machine; }

    // Owns the simulated machine that every sim setter and fault in a test writes to.
    QScopedPointer<testsupport::SimMachineFixture> m_fixture;
};

void TestNetworkConfiguration::init()
{
    // A new fixture per test, so no adapter list, cost or fault from an earlier test is visible.
    m_fixture.reset(new testsupport::SimMachineFixture);
}

void TestNetworkConfiguration::cleanup()
{
    // The next test starts from the fixture made by its own init.
    m_fixture.reset();
}

Update TestNetworkConfiguration::refreshed(NetworkConfiguration& configuration)
{
    Update update;
    // The lambda writes the local update by reference; a later emission overwrites an earlier one,
    // so the last update before the wait ends wins.
    QMetaObject::Connection c = connect(&configuration, &NetworkConfiguration::configurationChanged, this,
                                        [&](QByteArray hash, bool expensive, ServiceList services) {
                                            update = Update{hash, expensive, services};
                                        });
    configuration.refresh();
    // If refresh emitted synchronously, the hash is already set and no wait happens. Otherwise the
    // event loop runs for up to 5000 ms. On timeout only a warning is logged, and the caller's
    // QCOMPAREs then fail on the empty Update.
    if (update.hash.isEmpty() && !QTest::qWaitFor([&] { return !update.hash.isEmpty(); }, 5000))
        qWarning("No configuration change after refresh");
    // Must disconnect before returning, because the lambda refers to update, a local that goes out
    // of scope.
    disconnect(c);
    return update;
}

void TestNetworkConfiguration::primaryCostDecidesExpense_data()
{
    QTest::addColumn<quint32>("interfaceType");
    QTest::addColumn<quint32>("cost");
    QTest::addColumn<QByteArray>("bssid");
    QTest::addColumn<quint32>("bssType");
    QTest::addColumn<bool>("expensive");
    QTest::addColumn<bool>("locallyAdministered");

    // First octet 0xa4 has the 0x02 bit clear, so this is a universally administered BSSID, like a
    // router's.
    const QByteArray router = QByteArray::fromHex("a4b1c2d3e4f5");
    // Rows show the cost rules. For Ethernet, unknown cost and unrestricted-with-roaming are cheap
    // and a fixed cost is expensive. PPP is expensive even when unrestricted.
    QTest::newRow("ethernet, unrestricted") << quint32(InterfaceTypeEthernet) << quint32(CostUnrestricted)
                                            << QByteArray() << quint32(BssInfrastructure) << false << false;
    QTest::newRow("ethernet, unknown cost") << quint32(InterfaceTypeEthernet) << quint32(CostUnknown) << QByteArray()
                                            << quint32(BssInfrastructure) << false << false;
    QTest::newRow("ethernet, metered") << quint32(InterfaceTypeEthernet) << quint32(CostFixed) << QByteArray()
                                       << quint32(BssInfrastructure) << true << false;
    QTest::newRow("ethernet, unrestricted but roaming")
        << quint32(InterfaceTypeEthernet) << quint32(CostUnrestricted | CostRoaming) << QByteArray()
        << quint32(BssInfrastructure) << false << false;
    QTest::newRow("dial-up, unrestricted") << quint32(InterfaceTypePpp) << quint32(CostUnrestricted) << QByteArray()
                                           << quint32(BssInfrastructure) << true << false;
    QTest::newRow("wi-fi through a router") << quint32(InterfaceTypeWireless) << quint32(CostUnrestricted) << router
                                            << quint32(BssInfrastructure) << false << false;
    // First octets 0x02 and 0x9a both have the 0x02 bit set, so these BSSIDs are locally
    // administered. The rows expect them to be marked expensive despite an unrestricted cost.
    QTest::newRow("phone hotspot 02") << quint32(InterfaceTypeWireless) << quint32(CostUnrestricted)
                                      << QByteArray::fromHex("02aabbccddee") << quint32(BssInfrastructure) << true
                                      << true;
    QTest::newRow("phone hotspot 9A") << quint32(InterfaceTypeWireless) << quint32(CostUnrestricted)
                                      << QByteArray::fromHex("9aaabbccddee") << quint32(BssInfrastructure) << true
                                      << true;
    // A universal BSSID on an independent (ad hoc) network is still expected to be expensive and
    // locally administered.
    QTest::newRow("ad hoc network") << quint32(InterfaceTypeWireless) << quint32(CostUnrestricted) << router
                                    << quint32(BssIndependent) << true << true;
}

void TestNetworkConfiguration::primaryCostDecidesExpense()
{
    QFETCH(quint32, interfaceType);
    QFETCH(quint32, cost);
    QFETCH(QByteArray, bssid);
    QFETCH(quint32, bssType);
    QFETCH(bool, expensive);
    QFETCH(bool, locallyAdministered);

    // Wireless rows must use wifiGuid, so the WLAN connection set below matches the uplink
    // adapter.
    const QString guid = interfaceType == InterfaceTypeWireless ? wifiGuid : ethernetGuid;
    // A loopback adapter with no MAC is listed first. The expected service count of 1 shows
    // loopback is left out of the services.
    sim::SimNetworkAdapters::setAdapters(machine(),
                                         {adapter(QStringLiteral("{00000000-0000-0000-0000-000000000001}"),
                                                  QStringLiteral("Loopback"), InterfaceTypeSoftwareLoopback, true, {}),
                                          adapter(guid, QStringLiteral("Uplink"), interfaceType, true)});
    sim::SimNetworkCost::setCost(machine(), cost);
    // Rows without a BSSID set no WLAN connection at all.
    if (!bssid.isEmpty())
        sim::SimWlan::setConnection(machine(), QUuid(wifiGuid), wlan("Cafe", bssid, bssType));

    NetworkConfiguration configuration;
    const Update update = refreshed(configuration);
    QCOMPARE(update.services.size(), 1);
    const NetworkService& service = *update.services.first();
    QVERIFY(service.primary);
    QCOMPARE(service.expensive, expensive);
    // With a single service that is primary, the overall flag must equal that service's flag.
    QCOMPARE(update.expensive, expensive);
    QCOMPARE(service.locallyAdministered, locallyAdministered);
    QCOMPARE(service.mac, QStringLiteral("00:11:22:33:44:55"));
    // Without WLAN, the network name is the friendly name and the hardware id is the adapter MAC.
    // With WLAN, the name is "friendly - ssid" and the id is the BSSID as upper-case,
    // colon-separated hex; for example a4b1c2d3e4f5 becomes "A4:B1:C2:D3:E4:F5".
    if (bssid.isEmpty()) {
        QCOMPARE(configuration.networkName(), QStringLiteral("Uplink"));
        QCOMPARE(configuration.hardwareId(), QStringLiteral("00:11:22:33:44:55"));
    } else {
        QCOMPARE(service.ssid, QStringLiteral("Cafe"));
        QCOMPARE(configuration.networkName(), QStringLiteral("Uplink - Cafe"));
        QCOMPARE(configuration.hardwareId(), QString::fromLatin1(bssid.toHex(':').toUpper()));
    }
}

void TestNetworkConfiguration::hotspotKeepsItsIdentityWhenItsAddressChanges()
{
    sim::SimNetworkAdapters::setAdapters(machine(),
                                         {adapter(wifiGuid, QStringLiteral("Wi-Fi"), InterfaceTypeWireless, true)});
    NetworkConfiguration configuration;

    // Both BSSIDs used here are locally administered (first octets 0x02 and 0x9a). The equal
    // hashes show the identity of such a network does not follow its BSSID.
    sim::SimWlan::setConnection(machine(), QUuid(wifiGuid), wlan("Phone", QByteArray::fromHex("02aabbccddee")));
    const Update first = refreshed(configuration);
    sim::SimWlan::setConnection(machine(), QUuid(wifiGuid), wlan("Phone", QByteArray::fromHex("9a1122334455")));
    const Update second = refreshed(configuration);
    QVERIFY(first.expensive && second.expensive);
    QCOMPARE(second.hash, first.hash);

    // An access point with a universal address is a different network when its address changes.
    sim::SimWlan::setConnection(machine(), QUuid(wifiGuid), wlan("Phone", QByteArray::fromHex("a4aabbccddee")));
    const Update third = refreshed(configuration);
    sim::SimWlan::setConnection(machine(), QUuid(wifiGuid), wlan("Phone", QByteArray::fromHex("a41122334455")));
    const Update fourth = refreshed(configuration);
    // Universal BSSIDs (first octet 0xa4) do feed the identity: two of them give different hashes,
    // and both differ from the hotspot's.
    QVERIFY(third.hash != fourth.hash);
    QVERIFY(third.hash != first.hash);
}

void TestNetworkConfiguration::noActiveAdapterHasNoPrimary()
{
    // Both adapters are down. The PPP adapter and the fixed cost would each make a primary service
    // expensive, yet with no primary nothing is expensive.
    sim::SimNetworkAdapters::setAdapters(
        machine(), {adapter(ethernetGuid, QStringLiteral("Ethernet"), InterfaceTypePpp, false),
                    adapter(wifiGuid, QStringLiteral("Wi-Fi"), InterfaceTypeWireless, false, {})});
    sim::SimNetworkCost::setCost(machine(), CostFixed);
    NetworkConfiguration configuration;
    const Update update = refreshed(configuration);
    QCOMPARE(update.services.size(), 2);
    QVERIFY(!update.expensive);
    for (const auto& service : update.services)
        QVERIFY(!service->primary && !service->expensive);
    // The second adapter was built with no MAC, so its mac string is empty.
    QCOMPARE(update.services.at(1)->mac, QString());
    // With no primary service there is no network name or hardware id.
    QCOMPARE(configuration.networkName(), QString());
    QCOMPARE(configuration.hardwareId(), QString());
}

void TestNetworkConfiguration::onlyLoopbackAndTunnelEmitsNothing()
{
    // Loopback and tunnel adapters count as no service at all, even when up.
    sim::SimNetworkAdapters::setAdapters(
        machine(), {adapter(ethernetGuid, QStringLiteral("Loopback"), InterfaceTypeSoftwareLoopback, true),
                    adapter(wifiGuid, QStringLiteral("Teredo"), InterfaceTypeTunnel, true)});
    NetworkConfiguration configuration;
    QSignalSpy changed(&configuration, &NetworkConfiguration::configurationChanged);
    // QTest fails the test if this debug line is never logged, so it checks the no-services path
    // is the one taken.
    QTest::ignoreMessage(QtDebugMsg, "No network services");
    // invokeMethod returns false if no invokable of that name exists, so the QVERIFY also guards
    // the name.
    QVERIFY(QMetaObject::invokeMethod(&configuration, "updateConfigurations"));
    QCOMPARE(changed.count(), 0);
}

void TestNetworkConfiguration::equalStatesGiveEqualHashes()
{
    sim::SimNetworkAdapters::setAdapters(
        machine(), {adapter(ethernetGuid, QStringLiteral("Ethernet"), InterfaceTypeEthernet, true),
                    adapter(wifiGuid, QStringLiteral("Wi-Fi"), InterfaceTypeWireless, true)});
    sim::SimWlan::setConnection(machine(), QUuid(wifiGuid), wlan("Home", QByteArray::fromHex("a4b1c2d3e4f5")));
    NetworkConfiguration configuration;
    const Update first = refreshed(configuration);
    const Update second = refreshed(configuration);
    // The hash is 16 bytes long, and an unchanged machine state gives the same bytes on every
    // refresh.
    QCOMPARE(first.hash.size(), 16);
    QCOMPARE(second.hash, first.hash);
    // The first active adapter is the primary one; a later one is not.
    QVERIFY(first.services.at(0)->primary);
    // Services follow the adapter order given to the sim: index 0 is Ethernet, index 1 is Wi-Fi.
    QVERIFY(!first.services.at(1)->primary);

    // A changed state is a different configuration.
    sim::SimNetworkAdapters::setAdapters(
        machine(), {adapter(ethernetGuid, QStringLiteral("Ethernet"), InterfaceTypeEthernet, false),
                    adapter(wifiGuid, QStringLiteral("Wi-Fi"), InterfaceTypeWireless, true)});
    const Update third = refreshed(configuration);
    QVERIFY(third.hash != first.hash);
    // With Ethernet down, Wi-Fi is the first active adapter and becomes primary.
    QVERIFY(third.services.at(1)->primary);
}

void TestNetworkConfiguration::managerUpdatesAnnounceOnlyChanges()
{
    sim::SimNetworkAdapters::setAdapters(
        machine(), {adapter(ethernetGuid, QStringLiteral("Ethernet"), InterfaceTypeEthernet, true)});
    sim::SimNetworkCost::setCost(machine(), CostUnrestricted);
    NetworkConfiguration configuration;
    // The spy records each emission's arguments: hash, expensive flag, services.
    QSignalSpy changed(&configuration, &NetworkConfiguration::configurationChanged);
    // The manager's periodic updates of an unchanged machine announce the state once.
    for (int i = 0; i < 3; ++i)
        QVERIFY(QMetaObject::invokeMethod(&configuration, "managerUpdateCompleted"));
    // The first call announces the initial state; the two identical states after it emit nothing.
    QCOMPARE(changed.count(), 1);

    // The same network turning metered is a change.
    sim::SimNetworkCost::setCost(machine(), CostFixed);
    QVERIFY(QMetaObject::invokeMethod(&configuration, "managerUpdateCompleted"));
    QCOMPARE(changed.count(), 2);
    // at(1) is the second emission and its at(1) is the expensive argument.
    QCOMPARE(changed.at(1).at(1).toBool(), true);
    QVERIFY(QMetaObject::invokeMethod(&configuration, "managerUpdateCompleted"));
    QCOMPARE(changed.count(), 2);

    // A cost query that fails on that network is no news: it stays metered, before and after the fault.
    machine().injectFault(QStringLiteral("NetworkCost.cost"), 0x8007000e);
    QTest::ignoreMessage(QtDebugMsg, "NetworkCostManager GetCost failed 8007000e");
    QTest::ignoreMessage(QtWarningMsg, "Network cost not known for now; the network stays expensive as last seen");
    QVERIFY(QMetaObject::invokeMethod(&configuration, "managerUpdateCompleted"));
    QVERIFY(QMetaObject::invokeMethod(&configuration, "managerUpdateCompleted"));
    QCOMPARE(changed.count(), 2);
}

void TestNetworkConfiguration::adapterQueryRetriesOnBufferOverflow_data()
{
    QTest::addColumn<quint32>("bytesPerAdapter");
    QTest::addColumn<quint32>("growth");
    QTest::addColumn<int>("growingQueries");
    QTest::addColumn<int>("calls");
    QTest::addColumn<int>("services");
    // Two adapters at 2000 bytes each fit the first buffer, so one query. At 20000 bytes each, a
    // second query uses the returned size. With 1000 bytes of growth for one query, a third query
    // is needed.
    QTest::newRow("fits the first buffer") << 2000u << 0u << -1 << 1 << 2;
    QTest::newRow("needs the returned size") << 20000u << 0u << -1 << 2 << 2;
    QTest::newRow("grows once between calls") << 20000u << 1000u << 1 << 3 << 2;
    // Here the size grows on every query. The configuration stops after three queries and reports
    // no services rather than retrying without end.
    QTest::newRow("keeps growing: three calls, then nothing") << 20000u << 1000u << -1 << 3 << 0;
}

void TestNetworkConfiguration::adapterQueryRetriesOnBufferOverflow()
{
    QFETCH(quint32, bytesPerAdapter);
    QFETCH(quint32, growth);
    QFETCH(int, growingQueries);
    QFETCH(int, calls);
    QFETCH(int, services);
    sim::SimNetworkAdapters::setAdapters(
        machine(), {adapter(ethernetGuid, QStringLiteral("Ethernet"), InterfaceTypeEthernet, true),
                    adapter(wifiGuid, QStringLiteral("Wi-Fi"), InterfaceTypeWireless, true)});
    {
        // The simulated network state is shared with the platform layer and is read and written
        // under the machine's mutex.
        QMutexLocker lock(&machine().mutex());
        machine().network().bytesPerAdapter = bytesPerAdapter;
        machine().network().growthPerQuery = growth;
        machine().network().growingQueries = growingQueries;
    }
    NetworkConfiguration configuration;
    // services() enumerates synchronously and emits nothing, so the query count can be read right
    // after it.
    const ServiceList list = configuration.services();
    QCOMPARE(list.size(), services);
    // The lock is held to the end of the test, while the query count is read.
    QMutexLocker lock(&machine().mutex());
    QCOMPARE(machine().network().adapterQueries, calls);
}

void TestNetworkConfiguration::platformFailuresDegrade()
{
    sim::SimNetworkAdapters::setAdapters(machine(),
                                         {adapter(wifiGuid, QStringLiteral("Wi-Fi"), InterfaceTypeWireless, true)});
    sim::SimWlan::setConnection(machine(), QUuid(wifiGuid), wlan("Phone", QByteArray::fromHex("02aabbccddee")));
    sim::SimNetworkCost::setCost(machine(), CostVariable);

    {
        // No WLAN handle and no cost manager: nothing makes the network expensive.
        machine().injectFault(QStringLiteral("Wlan.openHandle"), 1062);
        machine().injectFault(QStringLiteral("NetworkCost.openManager"), 0x80040154);
        QTest::ignoreMessage(QtDebugMsg, "WlanOpenHandle failed 1062");
        QTest::ignoreMessage(QtDebugMsg, "CoCreateInstance for INetworkCostManager failed: 80040154");
        NetworkConfiguration configuration;
        const ServiceList list = configuration.services();
        QCOMPARE(list.size(), 1);
        // Without a WLAN handle, the locally administered BSSID is never seen. Without a cost
        // manager, the variable cost is never seen. So nothing marks the network expensive, and
        // the ssid is empty.
        QVERIFY(!list.first()->expensive);
        QCOMPARE(list.first()->ssid, QString());
    }
    {
        // Built before the fault is injected, so only the cost query fails, not the opening of the
        // manager.
        NetworkConfiguration configuration;
        machine().injectFault(QStringLiteral("NetworkCost.cost"), 0x8007000e);
        QTest::ignoreMessage(QtDebugMsg, "NetworkCostManager GetCost failed 8007000e");
        const ServiceList list = configuration.services();
        // The hotspot test still applies when the cost is unknown.
        QVERIFY(list.first()->expensive);
        // The BSSID test alone marks the hotspot expensive when the cost cannot be read.
        QVERIFY(list.first()->locallyAdministered);
    }
    {
        NetworkConfiguration configuration;
        sim::SimWlan::setConnection(
            machine(), QUuid(wifiGuid),
            wlan("Phone", QByteArray::fromHex("02aabbccddee"), BssInfrastructure, WlanDisconnected));
        // A disconnected interface reports no BSSID, so only the cost can make the network
        // expensive.
        QTest::ignoreMessage(QtDebugMsg, "Interface not connected");
        const ServiceList list = configuration.services();
        QCOMPARE(list.first()->bssid, QString());
        QVERIFY(list.first()->expensive); // the cost manager's variable cost
    }
    {
        NetworkConfiguration configuration;
        // When adapter enumeration fails, services() is empty rather than partial.
        machine().injectFault(QStringLiteral("NetworkAdapters.adapterAddresses"), 8);
        QVERIFY(configuration.services().isEmpty());
    }
}

void TestNetworkConfiguration::descriptionNamesEveryField()
{
    NetworkService service;
    service.adapterName = wifiGuid;
    // The literal %5 must appear unchanged in the description. In the expected string, the
    // two-argument arg fills only %1 and %2 and leaves %5 alone.
    service.friendlyName = QStringLiteral("Wi-Fi %5");
    service.mac = QStringLiteral("00:11:22:33:44:55");
    service.active = true;
    service.primary = true;
    service.expensive = true;
    service.locallyAdministered = true;
    service.type = NetworkService::Wlan;
    // The hash field of the description is the hex of identityDigest.
    const QString digest = QString::fromLatin1(service.identityDigest().toHex());
    QCOMPARE(service.description(), QStringLiteral("Wi-Fi %5 %1\nmac: 00:11:22:33:44:55 active:1 primary:1 expensive:1 "
                                                   "locallyAdministered:1\ntype:Wlan hash:%2")
                                        .arg(wifiGuid, digest));
    // A BSSID and SSID add "bssid:… (ssid:…)" after the mac field. The expected hash is recomputed
    // after the change rather than reused.
    service.bssid = QStringLiteral("02:AA:BB:CC:DD:EE");
    service.ssid = QStringLiteral("Phone");
    service.expensive = false;
    QCOMPARE(
        service.description(),
        QStringLiteral("Wi-Fi %5 %1\nmac: 00:11:22:33:44:55 bssid:02:AA:BB:CC:DD:EE (ssid:Phone) active:1 primary:1 "
                       "expensive:0 locallyAdministered:1\ntype:Wlan hash:%2")
            .arg(wifiGuid, QString::fromLatin1(service.identityDigest().toHex())));
}

void TestNetworkConfiguration::scenarioNetworkChangesReachTheClient()
{
    // The desk's Ethernet at start, then a metered hotspot, the desk again, the desk once more (no change),
    // and offline: each change on the simulated machine reaches the client once, through the platform's
    // interface notifications (Qt's manager knows nothing of them).
    QTemporaryDir dir;
    // The scenario file lives in the temporary directory, which removes it when dir goes out of
    // scope.
    const QString path = dir.filePath(QStringLiteral("networks.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Two named networks, with desk active at the start, and a timeline that switches to phone,
    // back to desk, to desk again, and finally to null for offline.
    file.write(R"({
        "networks": {
            "desk": {"type": "ethernet", "name": "Ethernet", "mac": "00:11:22:33:44:55", "cost": "unrestricted"},
            "phone": {"type": "wifi", "name": "Wi-Fi", "mac": "a0:c5:89:42:17:d3", "ssid": "Pocket",
                      "bssid": "a4:bb:cc:dd:ee:01", "cost": "variable"}
        },
        "activeNetwork": "desk",
        "timeline": [{"at": 0.3, "network": "phone"}, {"at": 0.6, "network": "desk"}, {"at": 0.9, "network": "desk"},
                     {"at": 1.2, "network": null}]
    })");
    file.close();
    QString error;
    // On failure the platform is null and error holds the reason, shown by QVERIFY2.
    const auto platform = sim::createScenarioPlatform(m_fixture->machine, path, &error);
    QVERIFY2(platform, qPrintable(error));
    // Installs the scenario platform, so the NetworkConfiguration created next reads the scripted
    // networks.
    setInstance(platform);

    QList<Update> updates;
    NetworkConfiguration configuration;
    connect(&configuration, &NetworkConfiguration::configurationChanged, this,
            [&](QByteArray hash, bool expensive, ServiceList services) {
                updates.append({hash, expensive, services});
            });
    // The initial state is announced on a direct call. Later entries arrive only through the
    // platform's notifications, so the test waits for them.
    QVERIFY(QMetaObject::invokeMethod(&configuration, "updateConfigurations"));
    QCOMPARE(updates.size(), 1);
    QVERIFY(!updates.at(0).expensive);
    QCOMPARE(configuration.networkName(), QStringLiteral("Ethernet"));

    // Polls the event loop for up to 5000 ms until the phone switch is announced.
    QTRY_COMPARE_WITH_TIMEOUT(updates.size(), 2, 5000);
    // The phone's BSSID begins with 0xa4, which is universal, so only its variable cost makes it
    // expensive.
    QVERIFY(updates.at(1).expensive);
    QCOMPARE(configuration.networkName(), QStringLiteral("Wi-Fi - Pocket"));
    QCOMPARE(configuration.hardwareId(), QStringLiteral("A4:BB:CC:DD:EE:01"));
    QVERIFY(updates.at(1).hash != updates.at(0).hash);

    QTRY_COMPARE_WITH_TIMEOUT(updates.size(), 3, 5000);
    QVERIFY(!updates.at(2).expensive);
    // Returning to desk gives the same hash as at the start, because the same state gives the same
    // hash.
    QCOMPARE(updates.at(2).hash, updates.at(0).hash);

    // The repeated desk would come before offline: offline being the fourth shows it announced nothing.
    QTRY_COMPARE_WITH_TIMEOUT(updates.size(), 4, 5000);
    QVERIFY(!updates.at(3).expensive);
    // Offline still lists both adapters, but neither is active or primary.
    QCOMPARE(updates.at(3).services.size(), 2);
    for (const auto& service : updates.at(3).services)
        QVERIFY(!service->active && !service->primary);
    QCOMPARE(configuration.networkName(), QString());
    QVERIFY(updates.at(3).hash != updates.at(0).hash && updates.at(3).hash != updates.at(1).hash);
    // No further emission came after offline.
    QCOMPARE(updates.size(), 4);
}

// QTEST_MAIN supplies main() and the application object. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestNetworkConfiguration)
#include "tst_networkconfiguration.moc"
