#pragma once

#include "platform/EssentialComponents.h"

namespace platform {
namespace linuxos {

// A Linux desktop's essentials: the resolver, the DHCP client, NetworkManager and time synchronisation, by
// executable path (both the merged /usr and the old split layout) and by the unit name a service reports as
// its module.
class LinuxEssentialComponents : public EssentialComponents
{
public:
    QStringList identifiers() override;
};

} // namespace linuxos
} // namespace platform
