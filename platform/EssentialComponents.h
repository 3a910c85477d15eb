#pragma once

#include <QStringList>

namespace platform {

// The system's own components that must never be cut off from the network: name resolution, address
// configuration, network management, time. Safe to call from any thread.
class EssentialComponents
{
public:
    virtual ~EssentialComponents();

    // Application identifiers as the default application list writes them (executable paths, service
    // modules); each is matched literally against the whole identifier of an application or module.
    virtual QStringList identifiers() = 0;
};

} // namespace platform
