#pragma once

#include "platform/linux/NetworkSnapshot.h"

namespace platform {
namespace linuxos {

// The machine's interfaces as the kernel shows them, for when NetworkManager is not running: type, state and
// hardware address of each, the interface of the default route first. Nothing is known of cost or Wi-Fi.
class KernelInterfaces
{
public:
    static NetworkSnapshot read();
    // The interface names of the default routes in /proc/net/route (or routeTable), in the table's order.
    static QStringList defaultRouteInterfaces(const QString& routeTable = QStringLiteral("/proc/net/route"));
};

} // namespace linuxos
} // namespace platform
