#include "platform/linux/UnsupportedNetworkAdapters.h"

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

quint32 UnsupportedNetworkAdapters::adapterAddresses(quint32 family, quint32 flags, quint32* bufferSize, QList<AdapterAddress>* adapters)
{
    return unsupported("NetworkAdapters.adapterAddresses", NotSupported);
}

} // namespace linuxos
} // namespace platform
