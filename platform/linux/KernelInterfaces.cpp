/*
 * Builds a network snapshot from Qt's interface list and the kernel's IPv4 route table. read maps
 * each interface's Qt type to the program's interface types, corrects Wi-Fi through sysfs, and
 * records whether the interface is up and running and its hardware address. It then moves the
 * first active interface carrying a default route to the front and sets hasPrimaryDevice.
 * defaultRouteInterfaces parses the /proc/net/route text, bounded in both line count and line
 * length.
 */
#include "platform/linux/KernelInterfaces.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>

#include "platform/NetworkAdapters.h"

namespace platform {
namespace linuxos {

namespace {
constexpr int maxRouteLines = 4096;
constexpr int maxRouteLineLength = 512;

quint32 interfaceTypeOf(QNetworkInterface::InterfaceType type)
{
    // Phonet links count as PPP and Virtual interfaces as tunnels; any type not listed becomes
    // InterfaceTypeOther.
    switch (type) {
    case QNetworkInterface::Ethernet:
        return InterfaceTypeEthernet;
    case QNetworkInterface::Wifi:
        return InterfaceTypeWireless;
    case QNetworkInterface::Ppp:
    case QNetworkInterface::Phonet:
        return InterfaceTypePpp;
    case QNetworkInterface::Loopback:
        return InterfaceTypeSoftwareLoopback;
    case QNetworkInterface::Virtual:
        return InterfaceTypeTunnel;
    default:
        return InterfaceTypeOther;
    }
}
} // namespace

QStringList KernelInterfaces::defaultRouteInterfaces(const QString& routeTable)
{
    QStringList names;
    QFile file(routeTable);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return names;
    // The first line names the columns and is discarded.
    file.readLine(maxRouteLineLength); // the header
    for (int line = 0; line < maxRouteLines && !file.atEnd(); ++line) {
        const QList<QByteArray> fields = file.readLine(maxRouteLineLength).simplified().split(' ');
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...: destination and mask 0 is a default route.
        if (fields.size() < 8 || fields.at(1) != "00000000" || fields.at(7) != "00000000")
            continue;
        const QString name = QString::fromLatin1(fields.at(0));
        // Kernel interface names are at most 15 characters; each name is kept once, in table
        // order.
        if (!name.isEmpty() && name.size() < 16 && !names.contains(name))
            names.append(name);
    }
    return names;
}

NetworkSnapshot KernelInterfaces::read()
{
    NetworkSnapshot snapshot;
    const QStringList routed = defaultRouteInterfaces();
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        NetworkDevice device;
        device.interfaceName = interface.name();
        device.adapterName = adapterNameForInterface(device.interfaceName);
        device.interfaceType = interfaceTypeOf(interface.type());
        // The kernel shows Wi-Fi as Ethernet frames; its wireless directory tells them apart.
        if (device.interfaceType == InterfaceTypeEthernet && !device.interfaceName.contains(QLatin1Char('/')) &&
            QFileInfo::exists(QStringLiteral("/sys/class/net/%1/wireless").arg(device.interfaceName)))
            device.interfaceType = InterfaceTypeWireless;
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        device.active = flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning);
        device.hardwareAddress = parseHardwareAddress(interface.hardwareAddress());
        // The cleared, empty address is how a device with no address is represented.
        if (device.hardwareAddress.count('\0') == device.hardwareAddress.size())
            device.hardwareAddress.clear(); // an all-zero address is none
        snapshot.devices.append(device);
    }
    // The interface that carries the default route is the machine's connection.
    for (const QString& name : routed) {
        for (int i = 0; i < snapshot.devices.size(); ++i) {
            if (snapshot.devices.at(i).interfaceName != name || !snapshot.devices.at(i).active)
                continue;
            snapshot.devices.move(i, 0);
            snapshot.hasPrimaryDevice = true;
            break;
        }
        if (snapshot.hasPrimaryDevice)
            break;
    }
    return snapshot;
}

} // namespace linuxos
} // namespace platform
