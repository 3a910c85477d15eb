#pragma once

#include "platform/NetworkAdapters.h"

namespace platform {
namespace linuxos {

// A facility this system does not have: every call fails with the not-supported code and a log line.
class UnsupportedNetworkAdapters : public NetworkAdapters
{
public:
    quint32 adapterAddresses(quint32 family, quint32 flags, quint32* bufferSize,
                             QList<AdapterAddress>* adapters) override;
    quint32 registerForChanges(const ChangeCallback& callback, void* context,
                               ChangeRegistration* registration) override;
    quint32 unregisterForChanges(ChangeRegistration registration) override;
};

} // namespace linuxos
} // namespace platform
