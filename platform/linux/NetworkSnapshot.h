#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace platform {
namespace linuxos {

// NetworkManager's judgement of a connection's cost (its own numbering).
enum NetworkMetered : quint32 {
    MeteredUnknown = 0,
    MeteredYes = 1,
    MeteredNo = 2,
    MeteredGuessYes = 3,
    MeteredGuessNo = 4,
};

// One network interface as the machine's network manager (or the kernel) describes it.
struct NetworkDevice
{
    QString interfaceName;      // kernel name, e.g. "wlp2s0"
    QString adapterName;        // stable identifier in braces: the active connection's UUID, else one from the name
    quint32 interfaceType = 1;  // InterfaceType of NetworkAdapters.h
    bool active = false;        // carries an activated connection (or, without the manager: up and running)
    QByteArray hardwareAddress; // empty when the interface has none
    quint32 metered = MeteredUnknown;
    // Wi-Fi only: the access point it is associated with.
    bool associated = false;
    QByteArray ssid;  // raw bytes, at most 32
    QByteArray bssid; // 6 bytes
    bool adHoc = false;

    bool operator==(const NetworkDevice& other) const;
    bool operator!=(const NetworkDevice& other) const { return !(*this == other); }
};

// What the machine's networking looks like at one moment. The device that carries the machine's primary
// connection comes first.
struct NetworkSnapshot
{
    bool managerRunning = false; // false: the devices come from the kernel and the cost is unknown
    quint32 globalMetered = MeteredUnknown;
    bool hasPrimaryDevice = false; // devices.first() carries the primary connection
    QList<NetworkDevice> devices;

    // The ConnectionCost flags of the machine's connection: the primary connection's own device decides, the
    // manager's global value stands in only when no such device is known.
    quint32 cost() const;

    bool operator==(const NetworkSnapshot& other) const;
    bool operator!=(const NetworkSnapshot& other) const { return !(*this == other); }
};

// The identifier of an interface that has no connection UUID: a name-based UUID of its kernel name, in braces.
QString adapterNameForInterface(const QString& interfaceName);

// Parses "AA:BB:CC:DD:EE:FF" (1 to 20 bytes, as the manager and the kernel print them); empty when malformed.
QByteArray parseHardwareAddress(const QString& text);

} // namespace linuxos
} // namespace platform
