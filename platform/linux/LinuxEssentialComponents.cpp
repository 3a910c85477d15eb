/*
 * Lists the executables and systemd units that count as essential to networking: name resolution,
 * DHCP, NetworkManager and time synchronisation. Each program appears under both its /usr path and
 * its root-level path, and each service also under its unit name.
 */
#include "platform/linux/LinuxEssentialComponents.h"

namespace platform {
namespace linuxos {

QStringList LinuxEssentialComponents::identifiers()
{
    return {
        // Name resolution.
        QStringLiteral("/usr/lib/systemd/systemd-resolved"),
        QStringLiteral("/lib/systemd/systemd-resolved"),
        QStringLiteral("systemd-resolved.service"),
        // Address configuration: ISC's client (NetworkManager's internal client is NetworkManager itself).
        QStringLiteral("/usr/sbin/dhclient"),
        QStringLiteral("/sbin/dhclient"),
        // Network management.
        QStringLiteral("/usr/sbin/NetworkManager"),
        QStringLiteral("/sbin/NetworkManager"),
        QStringLiteral("NetworkManager.service"),
        // Time synchronisation.
        QStringLiteral("/usr/lib/systemd/systemd-timesyncd"),
        QStringLiteral("/lib/systemd/systemd-timesyncd"),
        QStringLiteral("systemd-timesyncd.service"),
        QStringLiteral("/usr/sbin/chronyd"),
        QStringLiteral("/sbin/chronyd"),
        QStringLiteral("chrony.service"),
        QStringLiteral("chronyd.service"),
    };
}

} // namespace linuxos
} // namespace platform
