/*
 * Adapter listing and change notification fail with NotSupported. The adapter list, buffer size
 * and registration are left as the caller gave them.
 */
#include "platform/linux/UnsupportedNetworkAdapters.h"

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

// *bufferSize is not updated, so a caller that loops to grow its buffer must stop on this code.
quint32 UnsupportedNetworkAdapters::adapterAddresses(quint32 family, quint32 flags, quint32* bufferSize,
                                                     QList<AdapterAddress>* adapters)
{
    return unsupported("NetworkAdapters.adapterAddresses", NotSupported);
}

// The callback and context are discarded, so no adapter change is ever reported.
quint32 UnsupportedNetworkAdapters::registerForChanges(const ChangeCallback&, void*, ChangeRegistration*)
{
    return unsupported("NetworkAdapters.registerForChanges", NotSupported);
}

quint32 UnsupportedNetworkAdapters::unregisterForChanges(ChangeRegistration)
{
    return unsupported("NetworkAdapters.unregisterForChanges", NotSupported);
}

} // namespace linuxos
} // namespace platform
