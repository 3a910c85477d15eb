#pragma once

#include <memory>

#include "platform/NetworkAdapters.h"

namespace platform {
namespace linuxos {

class NetworkManagerClient;

// The machine's interfaces from NetworkManager (the kernel's view without it): the device of the primary
// connection first, an interface's identifier the UUID of its active connection (stable across address changes),
// its friendly name the kernel's interface name. Change registrations hear of every changed snapshot.
class LinuxNetworkAdapters : public NetworkAdapters
{
public:
    explicit LinuxNetworkAdapters(std::shared_ptr<NetworkManagerClient> client) : m_client(std::move(client)) {}

    quint32 adapterAddresses(quint32 family, quint32 flags, quint32* bufferSize,
                             QList<AdapterAddress>* adapters) override;
    quint32 registerForChanges(const ChangeCallback& callback, void* context,
                               ChangeRegistration* registration) override;
    quint32 unregisterForChanges(ChangeRegistration registration) override;

    // The buffer an adapter takes, as the callers of adapterAddresses count it.
    static constexpr quint32 bytesPerAdapter = 1024;

private:
    std::shared_ptr<NetworkManagerClient> m_client;
};

} // namespace linuxos
} // namespace platform
