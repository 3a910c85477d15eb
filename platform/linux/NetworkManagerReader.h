#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include "platform/linux/NetworkSnapshot.h"

namespace platform {
namespace linuxos {

// Reads NetworkManager's view of the machine over D-Bus: the primary connection, the devices with their type,
// hardware address and metered state, and the access point of each Wi-Fi device. Every reply is untrusted input:
// types are checked, strings and lists bounded, and a missing property reads as its default. Blocking calls with
// a short timeout: run it on a worker thread.
class NetworkManagerReader
{
public:
    static constexpr const char* service = "org.freedesktop.NetworkManager";
    static constexpr const char* managerPath = "/org/freedesktop/NetworkManager";
    static constexpr const char* managerInterface = "org.freedesktop.NetworkManager";
    static constexpr const char* deviceInterface = "org.freedesktop.NetworkManager.Device";

    explicit NetworkManagerReader(const QDBusConnection& connection) : m_connection(connection) {}

    // Whether the manager's name has an owner on the bus.
    bool managerRunning() const;
    // A snapshot with managerRunning true, or false when the manager did not answer.
    bool read(NetworkSnapshot* snapshot) const;

private:
    bool properties(const QString& path, const char* interface, QVariantMap* result) const;

    QDBusConnection m_connection;
};

} // namespace linuxos
} // namespace platform
