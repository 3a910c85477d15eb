// The Linux network facilities over a NetworkManager stand-in on a private bus, and the client's network monitor
// on top of them.
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "FakeNetworkManager.h"
#include "gui/network/NetworkConfiguration.h"
#include "platform/NetworkAdapters.h"
#include "platform/NetworkCost.h"
#include "platform/Platform.h"
#include "platform/Wlan.h"
#include "platform/linux/LinuxPlatform.h"
#include "tests/support/PrivateBus.h"

using namespace platform;
using ServiceList = QList<QSharedPointer<NetworkService>>;

namespace {
// Root object path the fake manager serves; every device, connection and access-point path below
// is built under it, so the monitor sees one consistent tree.
const QString manager = QString::fromLatin1(FakeNetworkManager::root);
const QString managerInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString activeInterface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString deviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString wirelessInterface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString accessPointInterface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString ethernet = manager + QStringLiteral("/Devices/1");
const QString wifi = manager + QStringLiteral("/Devices/2");
const QString homeConnection = manager + QStringLiteral("/ActiveConnection/1");
const QString homePoint = manager + QStringLiteral("/AccessPoint/7");
// Uuid of the home connection; the primary service's adapterName is expected to be this value in
// QUuid's braced string form, so the adapter identity comes from the active connection rather than
// from the device.
const QString homeUuid = QStringLiteral("3b5c0e42-9d1a-4f7e-8c21-6a0b9d3e5f18");

// Wraps a path as QDBusObjectPath so the fake publishes it with the D-Bus object-path type rather
// than as a plain string.
QVariant path(const QString& p)
{
    return QVariant::fromValue(QDBusObjectPath(p));
}

// Same as path() for a list, giving an array of object paths as the Devices and ActiveConnections
// properties carry.
QVariant paths(const QStringList& list)
{
    QList<QDBusObjectPath> result;
    for (const QString& p : list)
        result.append(QDBusObjectPath(p));
    return QVariant::fromValue(result);
}

// One configurationChanged emission as captured; an empty hash means none arrived, which
// refreshed() relies on when it waits.
struct Update
{
    QByteArray hash;
    bool expensive = false;
    ServiceList services;
};

// Count of the manager-absent warning, reset in init() and checked by tests that expect zero or
// exactly one such line.
int absenceLines = 0;
QtMessageHandler previousHandler = nullptr;
// Counts the absence warning, then hands every message to the handler that was installed before,
// so test output is unchanged.
void countAbsence(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("NetworkManager is not running: network cost unknown")))
        ++absenceLines;
    previousHandler(type, context, message);
}
} // namespace

// Runs the Linux platform and NetworkConfiguration against FakeNetworkManager on a private bus;
// each test builds the manager's properties, installs a fresh LinuxPlatform and reads cost,
// adapters, Wi-Fi state or configuration updates.
class TestNetworkManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void deviceMeteredDecidesCost_data();
    void deviceMeteredDecidesCost();
    void tunnelAsPrimaryFollowsTheDeviceBelow();
    void hotspotGuessReachesMonitorAtOnce();
    void unchangedStateIsNotAnnouncedAgain();
    void identitySurvivesAddressChanges();
    void malformedRepliesReadAsMissing();
    void withoutManagerCostIsUnknown_data();
    void withoutManagerCostIsUnknown();

private:
    // Starts a private dbus-daemon and keeps its address; on failure the bus's own error is logged
    // and false returned so init() fails the test.
    bool startBus();
    // A manager with a disconnected Ethernet device and a Wi-Fi device on the home network, the primary connection.
    void homeNetwork(quint32 deviceMetered, quint32 globalMetered);
    void usePlatform();
    Update refreshed(NetworkConfiguration& configuration);

    // Holds a path under which nothing listens, used to point the system bus at a socket that does
    // not exist.
    QScopedPointer<QTemporaryDir> m_dir;
    QScopedPointer<testsupport::PrivateBus> m_bus;
    QString m_address;
    QScopedPointer<FakeNetworkManager> m_manager;
};

bool TestNetworkManager::startBus()
{
    m_dir.reset(new QTemporaryDir);
    m_bus.reset(new testsupport::PrivateBus);
    if (!m_bus->start()) {
        qWarning("%s", qPrintable(m_bus->error()));
        return false;
    }
    m_address = m_bus->address();
    return true;
}

void TestNetworkManager::init()
{
    // Installed only once per run: installing again would make countAbsence its own previous
    // handler and recurse forever.
    if (!previousHandler)
        previousHandler = qInstallMessageHandler(countAbsence);
    absenceLines = 0;
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("dbus-daemon is not installed");
    QVERIFY(startBus());
    // Points the system bus at the private bus before the fake and the platform connect, so both
    // meet there instead of on the machine's real bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    m_manager.reset(new FakeNetworkManager(m_address));
    QVERIFY(m_manager->isConnected());
}

void TestNetworkManager::cleanup()
{
    // The platform installed by usePlatform() is dropped first, before the fake manager and the
    // bus it talks to are torn down.
    resetInstance();
    m_manager.reset();
    m_bus.reset();
    m_dir.reset();
}

void TestNetworkManager::homeNetwork(quint32 deviceMetered, quint32 globalMetered)
{
    FakeNetworkManager& nm = *m_manager;
    // Every property here is set with false, the argument later tests leave off when they want the
    // monitor to react to a change.
    nm.set(manager, managerInterface, QStringLiteral("Devices"), paths({ethernet, wifi}), false);
    nm.set(manager, managerInterface, QStringLiteral("ActiveConnections"), paths({homeConnection}), false);
    nm.set(manager, managerInterface, QStringLiteral("PrimaryConnection"), path(homeConnection), false);
    nm.set(manager, managerInterface, QStringLiteral("Metered"), globalMetered, false);
    nm.set(homeConnection, activeInterface, QStringLiteral("Uuid"), homeUuid, false);
    nm.set(homeConnection, activeInterface, QStringLiteral("Id"), QStringLiteral("Home"), false);
    nm.set(homeConnection, activeInterface, QStringLiteral("Type"), QStringLiteral("802-11-wireless"), false);
    nm.set(homeConnection, activeInterface, QStringLiteral("Devices"), paths({wifi}), false);
    nm.set(homeConnection, activeInterface, QStringLiteral("Vpn"), false, false);
    nm.set(homeConnection, activeInterface, QStringLiteral("Default"), true, false);
    nm.set(ethernet, deviceInterface, QStringLiteral("Interface"), QStringLiteral("eth0"), false);
    nm.set(ethernet, deviceInterface, QStringLiteral("DeviceType"), 1u, false);
    // State 30 is NetworkManager's disconnected, so the Ethernet service is expected inactive; the
    // Wi-Fi device's 100 is activated.
    nm.set(ethernet, deviceInterface, QStringLiteral("State"), 30u, false);
    nm.set(ethernet, deviceInterface, QStringLiteral("HwAddress"), QStringLiteral("00:11:22:33:44:55"), false);
    nm.set(ethernet, deviceInterface, QStringLiteral("Metered"), 0u, false);
    nm.set(wifi, deviceInterface, QStringLiteral("Interface"), QStringLiteral("wlan0"), false);
    nm.set(wifi, deviceInterface, QStringLiteral("DeviceType"), 2u, false);
    nm.set(wifi, deviceInterface, QStringLiteral("State"), 100u, false);
    nm.set(wifi, deviceInterface, QStringLiteral("HwAddress"), QStringLiteral("10:20:30:40:50:60"), false);
    // NetworkManager's metered values: 0 unknown, 1 yes, 2 no, 3 guess yes, 4 guess no; this
    // device value is the one the tests vary.
    nm.set(wifi, deviceInterface, QStringLiteral("Metered"), deviceMetered, false);
    nm.set(wifi, deviceInterface, QStringLiteral("Ip4Config"), path(manager + QStringLiteral("/IP4Config/3")), false);
    nm.set(wifi, wirelessInterface, QStringLiteral("ActiveAccessPoint"), path(homePoint), false);
    // Ssid is sent as bytes, as NetworkManager publishes it, not as a string.
    nm.set(homePoint, accessPointInterface, QStringLiteral("Ssid"), QByteArray("HomeNet"), false);
    nm.set(homePoint, accessPointInterface, QStringLiteral("HwAddress"), QStringLiteral("A0:B1:C2:D3:E4:F5"), false);
    // Mode 2 is an infrastructure access point.
    nm.set(homePoint, accessPointInterface, QStringLiteral("Mode"), 2u, false);
    // The name is claimed only after all properties exist, so a reader never finds a half-built
    // manager; withoutManagerCostIsUnknown calls this late to make the manager arrive after the
    // platform.
    QVERIFY(nm.registerName());
}

void TestNetworkManager::usePlatform()
{
    // Replaces current() with a new LinuxPlatform; cleanup() resets it again.
    setInstance(QSharedPointer<Platform>(new linuxos::LinuxPlatform));
}

// Connects a handler that stores the next emission, asks for a refresh and waits up to 5 s for a
// non-empty hash; on timeout it warns and returns an empty Update, and the connection is removed
// before the captured local goes out of scope.
Update TestNetworkManager::refreshed(NetworkConfiguration& configuration)
{
    Update update;
    QMetaObject::Connection c = connect(&configuration, &NetworkConfiguration::configurationChanged, this,
                                        [&](QByteArray hash, bool expensive, ServiceList services) {
                                            update = Update{hash, expensive, services};
                                        });
    configuration.refresh();
    if (!QTest::qWaitFor([&] { return !update.hash.isEmpty(); }, 5000))
        qWarning("No configuration change after refresh");
    disconnect(c);
    return update;
}

void TestNetworkManager::deviceMeteredDecidesCost_data()
{
    QTest::addColumn<quint32>("deviceMetered");
    QTest::addColumn<quint32>("globalMetered");
    QTest::addColumn<quint32>("cost");
    QTest::addColumn<bool>("expensive");

    // The device value wins over the global one: for "no, global on the wrong route" the device
    // says 2 (no) and the global 1 (yes), giving CostUnrestricted and not expensive.
    QTest::newRow("yes") << 1u << 2u << quint32(CostVariable) << true;
    QTest::newRow("guess yes (phone hotspot), global lagging") << 3u << 4u << quint32(CostVariable) << true;
    QTest::newRow("no, global on the wrong route") << 2u << 1u << quint32(CostUnrestricted) << false;
    QTest::newRow("guess no") << 4u << 0u << quint32(CostUnrestricted) << false;
    QTest::newRow("unknown") << 0u << 0u << quint32(CostUnknown) << false;
    // 9 is outside NetworkManager's range of 0 to 4, so it reads as unknown rather than being
    // clamped to a neighbour.
    QTest::newRow("out of range") << 9u << 0u << quint32(CostUnknown) << false;
}

void TestNetworkManager::deviceMeteredDecidesCost()
{
    QFETCH(quint32, deviceMetered);
    QFETCH(quint32, globalMetered);
    QFETCH(quint32, cost);
    QFETCH(bool, expensive);
    homeNetwork(deviceMetered, globalMetered);
    usePlatform();

    quintptr costManager = 0;
    QCOMPARE(current().networkCost().openManager(&costManager), 0u);
    // A sentinel outside the expected costs, so a call that succeeds without writing the result
    // fails the comparison.
    quint32 reported = 0xdead;
    QCOMPARE(current().networkCost().cost(costManager, &reported), 0u);
    QCOMPARE(reported, cost);
    current().networkCost().closeManager(costManager);

    NetworkConfiguration configuration;
    const Update update = refreshed(configuration);
    QCOMPARE(update.expensive, expensive);
    // The primary connection's device comes first, with its access point.
    QCOMPARE(update.services.size(), 2);
    const NetworkService& primary = *update.services.first();
    QVERIFY(primary.primary);
    QCOMPARE(primary.type, NetworkService::Wlan);
    // The adapter name is the connection's Uuid, not anything of the device.
    QCOMPARE(primary.adapterName, QUuid(homeUuid).toString());
    QCOMPARE(primary.mac, QStringLiteral("10:20:30:40:50:60"));
    QCOMPARE(primary.ssid, QStringLiteral("HomeNet"));
    QCOMPARE(primary.bssid, QStringLiteral("A0:B1:C2:D3:E4:F5"));
    // The BSSID's first octet 0xA0 has the 0x02 bit clear, so it is a globally administered
    // address; compare 0x9A in hotspotGuessReachesMonitorAtOnce.
    QVERIFY(!primary.locallyAdministered);
    // The network name joins the interface and the SSID with " - ", and the hardware id is the
    // access point's BSSID.
    QCOMPARE(configuration.networkName(), QStringLiteral("wlan0 - HomeNet"));
    QCOMPARE(configuration.hardwareId(), QStringLiteral("A0:B1:C2:D3:E4:F5"));
    const NetworkService& cable = *update.services.at(1);
    QCOMPARE(cable.type, NetworkService::Ethernet);
    // The Ethernet device is listed, but inactive because its state is 30.
    QVERIFY(!cable.active);
    // The manager was present, so the absence warning never appeared.
    QCOMPARE(absenceLines, 0);
}

void TestNetworkManager::tunnelAsPrimaryFollowsTheDeviceBelow()
{
    // A WireGuard tunnel carries the default route over the hotspot: the tunnel's own device knows no cost.
    homeNetwork(3, 0);
    const QString tunnel = manager + QStringLiteral("/Devices/3");
    const QString tunnelConnection = manager + QStringLiteral("/ActiveConnection/2");
    FakeNetworkManager& nm = *m_manager;
    nm.set(tunnel, deviceInterface, QStringLiteral("Interface"), QStringLiteral("wg0"), false);
    // Type 29 is NetworkManager's WireGuard device type.
    nm.set(tunnel, deviceInterface, QStringLiteral("DeviceType"), 29u, false);
    nm.set(tunnel, deviceInterface, QStringLiteral("State"), 100u, false);
    nm.set(tunnel, deviceInterface, QStringLiteral("Metered"), 4u, false);
    nm.set(tunnelConnection, activeInterface, QStringLiteral("Uuid"),
           QStringLiteral("6f1e2d3c-4b5a-4968-8776-5a4b3c2d1e0f"), false);
    nm.set(tunnelConnection, activeInterface, QStringLiteral("Devices"), paths({tunnel}), false);
    nm.set(tunnelConnection, activeInterface, QStringLiteral("Default"), true, false);
    // The tunnel comes first in Devices and holds the primary connection, yet the expected result
    // is still expensive, taken from the Wi-Fi device below it.
    nm.set(manager, managerInterface, QStringLiteral("Devices"), paths({tunnel, ethernet, wifi}), false);
    nm.set(manager, managerInterface, QStringLiteral("ActiveConnections"), paths({tunnelConnection, homeConnection}),
           false);
    nm.set(manager, managerInterface, QStringLiteral("PrimaryConnection"), path(tunnelConnection), false);
    usePlatform();

    NetworkConfiguration configuration;
    const Update update = refreshed(configuration);
    QVERIFY(update.expensive);
    QCOMPARE(update.services.size(), 2); // the tunnel is left out
    QCOMPARE(update.services.first()->friendlyName, QStringLiteral("wlan0"));
    // With the tunnel left out, the Wi-Fi service takes the primary flag.
    QVERIFY(update.services.first()->primary);
}

void TestNetworkManager::hotspotGuessReachesMonitorAtOnce()
{
    // Both values are 4 (guess no), so the first refresh is not expensive.
    homeNetwork(4, 4);
    usePlatform();
    NetworkConfiguration configuration;
    QVERIFY(!refreshed(configuration).expensive);

    QList<Update> updates;
    QElapsedTimer timer;
    qint64 elapsed = -1;
    connect(&configuration, &NetworkConfiguration::configurationChanged, this,
            [&](QByteArray hash, bool expensive, ServiceList services) {
                // Only the first emission's delay is recorded; any later ones do not move it.
                if (updates.isEmpty())
                    elapsed = timer.elapsed();
                updates.append(Update{hash, expensive, services});
            });
    // The laptop joins a phone's hotspot: a new access point, which the manager guesses metered; the global
    // value follows later.
    const QString phonePoint = manager + QStringLiteral("/AccessPoint/9");
    m_manager->set(phonePoint, accessPointInterface, QStringLiteral("Ssid"), QByteArray("Pixel"), false);
    m_manager->set(phonePoint, accessPointInterface, QStringLiteral("HwAddress"), QStringLiteral("9A:11:22:33:44:55"),
                   false);
    m_manager->set(phonePoint, accessPointInterface, QStringLiteral("Mode"), 2u, false);
    m_manager->set(wifi, wirelessInterface, QStringLiteral("ActiveAccessPoint"), path(phonePoint), false);
    timer.start();
    // The only set here without the trailing false, and the timer starts just before it, so the
    // measured time runs from this property change to the first configurationChanged.
    m_manager->set(wifi, deviceInterface, QStringLiteral("Metered"), 3u);
    QTRY_COMPARE_WITH_TIMEOUT(updates.size(), 1, 2000);
    qInfo() << "change signal to configurationChanged:" << elapsed << "ms";
    // The first update must arrive within 100 ms and already carry the new access point, with no
    // waiting for the global value.
    QVERIFY2(elapsed < 100, qPrintable(QString::number(elapsed)));
    QVERIFY(updates.first().expensive);
    QCOMPARE(updates.first().services.first()->ssid, QStringLiteral("Pixel"));
    // The hotspot BSSID starts with 0x9A, whose 0x02 bit is set, so it counts as locally
    // administered.
    QVERIFY(updates.first().services.first()->locallyAdministered);
}

void TestNetworkManager::unchangedStateIsNotAnnouncedAgain()
{
    homeNetwork(2, 2);
    usePlatform();
    NetworkConfiguration configuration;
    const Update first = refreshed(configuration);
    QVERIFY(!first.expensive);

    QList<Update> updates;
    connect(&configuration, &NetworkConfiguration::configurationChanged, this,
            [&](QByteArray hash, bool expensive, ServiceList services) {
                updates.append(Update{hash, expensive, services});
            });
    // A batch of signals that change nothing the monitor reads (a state re-sent, a signal strength).
    const int readings = m_manager->getAllCount(manager);
    m_manager->announce(wifi, deviceInterface, {{QStringLiteral("Metered"), 2u}});
    m_manager->announce(manager, managerInterface, {{QStringLiteral("Metered"), 2u}});
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->getAllCount(manager) > readings, 2000);
    // Then a real change: the next announcement must be that one.
    m_manager->set(wifi, deviceInterface, QStringLiteral("Metered"), 1u);
    QTRY_VERIFY_WITH_TIMEOUT(!updates.isEmpty(), 2000);
    QVERIFY(updates.first().expensive);
    // Exactly one: the re-sent values produced no emission of their own.
    QCOMPARE(updates.size(), 1);
}

void TestNetworkManager::identitySurvivesAddressChanges()
{
    homeNetwork(2, 2);
    usePlatform();
    NetworkConfiguration configuration;
    const QByteArray before = refreshed(configuration).hash;
    // The identity hash is expected to be 16 bytes.
    QCOMPARE(before.size(), 16);

    // A DHCP renewal: new address configuration on the device.
    const int readings = m_manager->getAllCount(manager);
    // A new Ip4Config path and address are announced; the hash must not move, since it is to
    // survive address changes.
    m_manager->set(wifi, deviceInterface, QStringLiteral("Ip4Config"), path(manager + QStringLiteral("/IP4Config/4")));
    m_manager->set(wifi, deviceInterface, QStringLiteral("Ip4Address"), 0x0a00002au);
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->getAllCount(manager) > readings, 2000);
    QCOMPARE(refreshed(configuration).hash, before);

    // Another network is another identity.
    m_manager->set(homeConnection, activeInterface, QStringLiteral("Uuid"),
                   QStringLiteral("0e7d5c4b-3a29-4180-97f6-5e4d3c2b1a09"), false);
    m_manager->set(homePoint, accessPointInterface, QStringLiteral("Ssid"), QByteArray("Office"));
    QTRY_VERIFY_WITH_TIMEOUT(configuration.networkName() == QStringLiteral("wlan0 - Office"), 2000);
    QVERIFY(refreshed(configuration).hash != before);
}

void TestNetworkManager::malformedRepliesReadAsMissing()
{
    homeNetwork(1, 1);
    FakeNetworkManager& nm = *m_manager;
    // Wrong types, overlong values and a device that names nothing.
    nm.set(manager, managerInterface, QStringLiteral("Devices"),
           paths({ethernet, wifi, manager + QStringLiteral("/Devices/404")}), false);
    // A 5000-character interface name is expected to drop the Ethernet adapter entirely.
    nm.set(ethernet, deviceInterface, QStringLiteral("Interface"), QString(5000, QLatin1Char('e')), false);
    // Metered as a string instead of a number.
    nm.set(wifi, deviceInterface, QStringLiteral("Metered"), QStringLiteral("yes"), false);
    // Last octet has one digit, so the MAC is malformed and physicalAddress is expected empty.
    nm.set(wifi, deviceInterface, QStringLiteral("HwAddress"), QStringLiteral("10:20:30:40:50:6"), false);
    // A 200-byte SSID and a seven-octet BSSID are both expected to read as missing.
    nm.set(homePoint, accessPointInterface, QStringLiteral("Ssid"), QByteArray(200, 'x'), false);
    nm.set(homePoint, accessPointInterface, QStringLiteral("HwAddress"), QStringLiteral("A0:B1:C2:D3:E4:F5:00"), false);
    nm.set(homeConnection, activeInterface, QStringLiteral("Uuid"), QStringLiteral("not-a-uuid"), false);
    usePlatform();

    quint32 size = 100000;
    QList<AdapterAddress> adapters;
    QCOMPARE(current().networkAdapters().adapterAddresses(AdapterFamilyUnspecified, 0, &size, &adapters),
             quint32(AdapterSuccess));
    QCOMPARE(adapters.size(), 1); // the Ethernet device with an unusable name is left out
    QCOMPARE(adapters.first().friendlyName, QStringLiteral("wlan0"));
    QVERIFY(adapters.first().physicalAddress.isEmpty());
    QVERIFY(!QUuid(adapters.first().adapterName).isNull()); // an identifier from the name stands in

    quintptr handle = 0;
    QCOMPARE(current().wlan().openHandle(2, &handle), quint32(WlanSuccess));
    WlanConnection connection;
    QCOMPARE(current().wlan().currentConnection(handle, QUuid(adapters.first().adapterName), &connection),
             quint32(WlanSuccess));
    // The connection still reads as connected even though its SSID and BSSID were discarded.
    QCOMPARE(connection.state, quint32(WlanConnected));
    QVERIFY(connection.ssid.isEmpty());
    QVERIFY(connection.bssid.isEmpty());
    current().wlan().closeHandle(handle);

    // A device Metered that is no number is unknown, whatever the global value says.
    quintptr costManager = 0;
    QCOMPARE(current().networkCost().openManager(&costManager), 0u);
    quint32 cost = 0xdead;
    QCOMPARE(current().networkCost().cost(costManager, &cost), 0u);
    // Global Metered is 1 (yes) here, yet the result is unknown because the device value is
    // unusable.
    QCOMPARE(cost, quint32(CostUnknown));
    current().networkCost().closeManager(costManager);
}

void TestNetworkManager::withoutManagerCostIsUnknown_data()
{
    QTest::addColumn<bool>("bus");
    QTest::newRow("no system bus") << false;
    QTest::newRow("manager not on the bus") << true;
}

void TestNetworkManager::withoutManagerCostIsUnknown()
{
    QFETCH(bool, bus);
    // Points the system bus at a path in the temporary directory that nothing creates, so
    // connecting fails outright; the other row keeps the private bus, which has no manager on it.
    if (!bus)
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_dir->filePath(QStringLiteral("none"))));
    usePlatform();

    quintptr costManager = 0;
    QCOMPARE(current().networkCost().openManager(&costManager), 0u);
    // Repeated reads stay successful and unknown, and together with the refresh below log the
    // absence warning only once.
    for (int i = 0; i < 3; ++i) {
        quint32 cost = 0xdead;
        QCOMPARE(current().networkCost().cost(costManager, &cost), 0u);
        QCOMPARE(cost, quint32(CostUnknown));
    }
    current().networkCost().closeManager(costManager);

    // The kernel's interfaces stand in: at least loopback, which the monitor leaves out.
    quint32 size = 100000;
    QList<AdapterAddress> adapters;
    QCOMPARE(current().networkAdapters().adapterAddresses(AdapterFamilyUnspecified, 0, &size, &adapters),
             quint32(AdapterSuccess));
    bool loopback = false;
    // Without a manager the adapters come from the kernel; the loopback interface has to appear
    // with the loopback type.
    for (const AdapterAddress& adapter : adapters)
        loopback = loopback || (adapter.friendlyName == QLatin1String("lo") &&
                                adapter.interfaceType == InterfaceTypeSoftwareLoopback);
    QVERIFY(loopback);

    quintptr handle = 0;
    QCOMPARE(current().wlan().openHandle(2, &handle), quint32(WlanSuccess));
    WlanConnection connection;
    // With no manager the Wi-Fi query reports the service as not active instead of failing in some
    // other way.
    QCOMPARE(current().wlan().currentConnection(handle, QUuid(adapters.first().adapterName), &connection),
             quint32(WlanServiceNotActive));
    current().wlan().closeHandle(handle);

    NetworkConfiguration configuration;
    refreshed(configuration);
    // Exactly one warning across three cost reads and a refresh.
    QCOMPARE(absenceLines, 1);

    if (bus) {
        // The manager starts later: its arrival on the bus is enough to read it.
        homeNetwork(1, 1);
        // No refresh is called: the configuration has to notice the manager's arrival on its own
        // within 2 s.
        QTRY_VERIFY_WITH_TIMEOUT(configuration.networkName() == QStringLiteral("wlan0 - HomeNet"), 2000);
        quint32 cost = 0;
        current().networkCost().openManager(&costManager);
        current().networkCost().cost(costManager, &cost);
        // A new cost manager sees the device's metered value 1 (yes) as CostVariable.
        QCOMPARE(cost, quint32(CostVariable));
    }
}

QTEST_MAIN(TestNetworkManager)
#include "tst_networkmanager.moc"
