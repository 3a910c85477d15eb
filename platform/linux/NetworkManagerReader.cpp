/*
 * Builds a NetworkSnapshot from NetworkManager's D-Bus properties, fetching each object with one
 * blocking Properties.GetAll call through properties(). read() first takes the manager's own
 * properties, then those of each active connection to learn which connection a device carries and
 * which ones carry the default route. It then reads each device, and for Wi-Fi devices their
 * wireless and access point properties. Small typed helpers turn a property of the wrong type into
 * an empty or default value, and fixed limits cap the lists and strings taken from replies.
 * Finally the first usable candidate device is moved to the front.
 */
#include "platform/linux/NetworkManagerReader.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QHash>
#include <QUuid>

#include "platform/NetworkAdapters.h"

namespace platform {
namespace linuxos {

namespace {
// Each GetAll waits at most one second, so a read over many objects of a manager that stops
// answering takes up to a second per object.
constexpr int callTimeoutMs = 1000;
// Lists longer than their cap keep only their first entries, while strings longer than theirs are
// dropped whole rather than cut.
constexpr int maxDevices = 64;
constexpr int maxActiveConnections = 32;
constexpr int maxNameLength = 64;
constexpr int maxAddressText = 64;
constexpr int maxSsidBytes = 32;
constexpr quint32 deviceStateActivated = 100;
constexpr quint32 accessPointModeAdHoc = 1;

// NetworkManager's device types that the client tells apart.
enum DeviceType : quint32 {
    DeviceEthernet = 1,
    DeviceWifi = 2,
    DeviceBluetooth = 5,
    DeviceModem = 8,
    DeviceAdsl = 12,
    DeviceTun = 16,
    DeviceIpTunnel = 17,
    DevicePpp = 23,
    DeviceWireGuard = 29,
    DeviceLoopback = 32,
};

// A device type not listed here, including 0 for a missing or mistyped property, becomes
// InterfaceTypeOther.
quint32 interfaceTypeOf(quint32 deviceType)
{
    switch (deviceType) {
    case DeviceEthernet:
        return InterfaceTypeEthernet;
    case DeviceWifi:
        return InterfaceTypeWireless;
    case DeviceBluetooth: // a phone's network, shared over Bluetooth
    case DeviceModem:
    case DeviceAdsl:
    case DevicePpp:
        return InterfaceTypePpp;
    case DeviceTun:
    case DeviceIpTunnel:
    case DeviceWireGuard:
        return InterfaceTypeTunnel;
    case DeviceLoopback:
        return InterfaceTypeSoftwareLoopback;
    default:
        return InterfaceTypeOther;
    }
}

// A value that is not a string, or is longer than maxLength characters, gives an empty string,
// which callers treat as missing.
QString stringOf(const QVariant& value, int maxLength)
{
    if (value.userType() != QMetaType::QString)
        return {};
    const QString text = value.toString();
    return text.size() <= maxLength ? text : QString();
}

// Only an exact UInt variant counts; any other type, including other integer types, gives the
// fallback.
quint32 uintOf(const QVariant& value, quint32 fallback = 0)
{
    return value.userType() == QMetaType::UInt ? value.toUInt() : fallback;
}

// A missing or non-boolean value reads as false.
bool boolOf(const QVariant& value)
{
    return value.userType() == QMetaType::Bool && value.toBool();
}

// An object path, or empty for a missing value or NetworkManager's "/" (none).
QString pathOf(const QVariant& value)
{
    if (value.userType() != qMetaTypeId<QDBusObjectPath>())
        return {};
    const QString path = value.value<QDBusObjectPath>().path();
    return path == QLatin1String("/") ? QString() : path;
}

// At most limit object paths of an "ao" value.
QStringList pathsOf(const QVariant& value, int limit)
{
    QStringList paths;
    // The value may arrive already converted to a list of object paths or still as a raw D-Bus
    // argument; both forms are handled.
    if (value.userType() == qMetaTypeId<QList<QDBusObjectPath>>()) {
        for (const QDBusObjectPath& path : value.value<QList<QDBusObjectPath>>())
            if (paths.size() < limit && path.path() != QLatin1String("/"))
                paths.append(path.path());
        return paths;
    }
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return paths;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("ao"))
        return paths;
    // The whole array is read even past the limit so that beginArray and endArray stay balanced;
    // only the first limit paths that are not "/" are kept.
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusObjectPath path;
        argument >> path;
        if (paths.size() < limit && path.path() != QLatin1String("/"))
            paths.append(path.path());
    }
    argument.endArray();
    return paths;
}

struct ActiveConnection
{
    QString uuid; // in braces; empty when missing or malformed
    bool vpn = false;
    bool carriesDefaultRoute = false;
    QStringList devices;
};
} // namespace

bool NetworkManagerReader::managerRunning() const
{
    // Without a live connection or its bus interface, the manager counts as not running and no
    // call is made.
    if (!m_connection.isConnected() || !m_connection.interface())
        return false;
    const QDBusReply<bool> reply = m_connection.interface()->isServiceRegistered(QLatin1String(service));
    return reply.isValid() && reply.value();
}

bool NetworkManagerReader::properties(const QString& path, const char* interface, QVariantMap* result) const
{
    // The reply must be exactly one a{sv} argument, or the whole object counts as unreadable.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(service), path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    call << QString::fromLatin1(interface);
    const QDBusMessage reply = m_connection.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return false;
    const QVariant value = reply.arguments().first();
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return false;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a{sv}"))
        return false;
    *result = qdbus_cast<QVariantMap>(argument);
    return true;
}

bool NetworkManagerReader::read(NetworkSnapshot* snapshot) const
{
    QVariantMap manager;
    // Without the manager's own properties there is no snapshot, and the watcher falls back to
    // reading the kernel.
    if (!properties(QLatin1String(managerPath), managerInterface, &manager))
        return false;
    NetworkSnapshot result;
    result.managerRunning = true;
    // A missing or mistyped Metered reads as 0.
    result.globalMetered = uintOf(manager.value(QStringLiteral("Metered")));
    const QString primaryPath = pathOf(manager.value(QStringLiteral("PrimaryConnection")));

    // The active connections: which device carries which connection, and which carry the default route.
    QStringList activePaths = pathsOf(manager.value(QStringLiteral("ActiveConnections")), maxActiveConnections);
    // The primary connection is put in front even after the cap, so its devices are always looked
    // up.
    if (!primaryPath.isEmpty() && !activePaths.contains(primaryPath))
        activePaths.prepend(primaryPath);
    QHash<QString, ActiveConnection> active;
    for (const QString& path : activePaths) {
        QVariantMap map;
        if (!properties(path, "org.freedesktop.NetworkManager.Connection.Active", &map))
            continue;
        ActiveConnection connection;
        const QUuid uuid(stringOf(map.value(QStringLiteral("Uuid")), maxNameLength));
        // A Uuid that does not parse leaves uuid empty, so the devices of that connection are
        // named by interface instead.
        if (!uuid.isNull())
            connection.uuid = uuid.toString();
        connection.vpn = boolOf(map.value(QStringLiteral("Vpn")));
        // Either an IPv4 or an IPv6 default route marks the connection.
        connection.carriesDefaultRoute =
            boolOf(map.value(QStringLiteral("Default"))) || boolOf(map.value(QStringLiteral("Default6")));
        connection.devices = pathsOf(map.value(QStringLiteral("Devices")), maxDevices);
        active.insert(path, connection);
    }
    // A device's own connection: a VPN names the device it runs over, which keeps its underlying connection.
    QHash<QString, QString> connectionOfDevice;
    // VPN connections are skipped so that a device keeps the UUID of the non-VPN connection
    // running on it; if two non-VPN connections name the same device, whichever comes last in the
    // hash's order wins.
    for (const ActiveConnection& connection : qAsConst(active))
        if (!connection.vpn)
            for (const QString& device : connection.devices)
                connectionOfDevice.insert(device, connection.uuid);

    // Devices that may carry the machine's traffic, best first: the primary connection's, then those of other
    // connections with a default route (a VPN or tunnel as primary runs over one of those).
    QStringList candidates = active.value(primaryPath).devices;
    // The primary connection's devices come first even when it is a VPN, followed by the devices
    // of non-VPN connections with a default route, in hash order.
    for (auto it = active.cbegin(); it != active.cend(); ++it)
        if (it.key() != primaryPath && it->carriesDefaultRoute && !it->vpn)
            candidates += it->devices;

    QStringList devicePaths = pathsOf(manager.value(QStringLiteral("Devices")), maxDevices);
    // Candidate devices missing from the manager's own capped list are added only while the list
    // has fewer than maxDevices entries.
    for (const QString& path : qAsConst(candidates))
        if (!devicePaths.contains(path) && devicePaths.size() < maxDevices)
            devicePaths.append(path);

    QHash<QString, int> indexOfPath;
    for (const QString& path : qAsConst(devicePaths)) {
        QVariantMap map;
        // A device that cannot be read, or has no interface name, is left out, so indexOfPath only
        // holds devices that were actually appended.
        if (!properties(path, deviceInterface, &map))
            continue;
        NetworkDevice device;
        device.interfaceName = stringOf(map.value(QStringLiteral("Interface")), maxNameLength);
        if (device.interfaceName.isEmpty())
            continue;
        const quint32 deviceType = uintOf(map.value(QStringLiteral("DeviceType")));
        device.interfaceType = interfaceTypeOf(deviceType);
        // Only the activated state counts; every other state, including a missing one, reads as
        // inactive.
        device.active = uintOf(map.value(QStringLiteral("State"))) == deviceStateActivated;
        device.metered = uintOf(map.value(QStringLiteral("Metered")));
        device.hardwareAddress = parseHardwareAddress(stringOf(map.value(QStringLiteral("HwAddress")), maxAddressText));
        const QString uuid = connectionOfDevice.value(path);
        // An active device whose connection has a valid UUID is named by that braced UUID;
        // otherwise it is named by adapterNameForInterface, so the same device can be named
        // differently when active and when not.
        device.adapterName = device.active && !uuid.isEmpty() ? uuid : adapterNameForInterface(device.interfaceName);

        if (deviceType == DeviceWifi) {
            QVariantMap wireless;
            // The result is ignored: on failure wireless stays empty and every lookup below reads
            // as missing.
            properties(path, "org.freedesktop.NetworkManager.Device.Wireless", &wireless);
            if (device.hardwareAddress.isEmpty())
                device.hardwareAddress =
                    parseHardwareAddress(stringOf(wireless.value(QStringLiteral("HwAddress")), maxAddressText));
            const QString accessPoint = pathOf(wireless.value(QStringLiteral("ActiveAccessPoint")));
            QVariantMap point;
            // The access point is read only for an active device; otherwise associated stays false
            // and SSID and BSSID stay empty.
            if (device.active && !accessPoint.isEmpty() &&
                properties(accessPoint, "org.freedesktop.NetworkManager.AccessPoint", &point)) {
                device.associated = true;
                const QVariant ssid = point.value(QStringLiteral("Ssid"));
                // A non-byte-array SSID, or one over 32 bytes, leaves ssid empty while the device
                // still counts as associated.
                if (ssid.userType() == QMetaType::QByteArray && ssid.toByteArray().size() <= maxSsidBytes)
                    device.ssid = ssid.toByteArray();
                const QByteArray bssid =
                    parseHardwareAddress(stringOf(point.value(QStringLiteral("HwAddress")), maxAddressText));
                // A BSSID is kept only if it parses to exactly 6 bytes.
                if (bssid.size() == 6)
                    device.bssid = bssid;
                device.adHoc = uintOf(point.value(QStringLiteral("Mode"))) == accessPointModeAdHoc;
            }
        }
        indexOfPath.insert(path, result.devices.size());
        result.devices.append(device);
    }

    // The device of the primary connection goes first: it is the one whose cost the machine pays.
    for (const QString& path : qAsConst(candidates)) {
        // Candidates that were not read as devices are skipped.
        const int index = indexOfPath.value(path, -1);
        if (index < 0)
            continue;
        const quint32 type = result.devices.at(index).interfaceType;
        // Tunnel and loopback devices are passed over for the next candidate; if none qualifies,
        // hasPrimaryDevice stays false and the order is unchanged.
        if (type == InterfaceTypeTunnel || type == InterfaceTypeSoftwareLoopback)
            continue;
        // The other devices keep their order: moving index 3 to 0 shifts devices 0 to 2 into
        // places 1 to 3.
        result.devices.move(index, 0);
        result.hasPrimaryDevice = true;
        break;
    }
    *snapshot = result;
    return true;
}

} // namespace linuxos
} // namespace platform
