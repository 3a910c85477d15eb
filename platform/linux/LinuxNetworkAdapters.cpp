/*
 * Answers the adapter list and change registrations from a shared NetworkManagerClient.
 * adapterAddresses checks its arguments, takes one snapshot, sizes the caller's buffer at a fixed
 * amount per device and copies each device into an AdapterAddress. Registering and unregistering
 * for changes are passed straight to the client.
 */
#include "platform/linux/LinuxNetworkAdapters.h"

#include "platform/linux/NetworkManagerClient.h"

namespace platform {
namespace linuxos {

quint32 LinuxNetworkAdapters::adapterAddresses(quint32 family, quint32 flags, quint32* bufferSize,
                                               QList<AdapterAddress>* adapters)
{
    Q_UNUSED(flags)
    if (!bufferSize || !adapters ||
        (family != AdapterFamilyUnspecified && family != AdapterFamilyInet && family != AdapterFamilyInet6))
        return AdapterInvalidParameter;
    // One snapshot serves both the size check and the copy, so the device count that was checked
    // is the count that is returned.
    const NetworkSnapshot snapshot = m_client->snapshot();
    if (snapshot.devices.isEmpty())
        return AdapterNoData;
    // For example, two devices need 2 × 1024 = 2048; a smaller *bufferSize is raised to 2048 and
    // the call fails with AdapterBufferOverflow, so the caller can retry with that size.
    const quint32 required = quint32(snapshot.devices.size()) * bytesPerAdapter;
    if (*bufferSize < required) {
        *bufferSize = required;
        return AdapterBufferOverflow;
    }
    QList<AdapterAddress> result;
    for (const NetworkDevice& device : snapshot.devices) {
        AdapterAddress adapter;
        adapter.adapterName = device.adapterName;
        adapter.friendlyName = device.interfaceName;
        adapter.interfaceType = device.interfaceType;
        adapter.operStatus = device.active ? OperationalStatusUp : OperationalStatusDown;
        adapter.physicalAddress = device.hardwareAddress;
        result.append(adapter);
    }
    *adapters = result;
    return AdapterSuccess;
}

quint32 LinuxNetworkAdapters::registerForChanges(const ChangeCallback& callback, void* context,
                                                 ChangeRegistration* registration)
{
    if (!callback || !registration)
        return AdapterInvalidParameter;
    *registration = m_client->registerForChanges(callback, context);
    return AdapterSuccess;
}

quint32 LinuxNetworkAdapters::unregisterForChanges(ChangeRegistration registration)
{
    // A registration the client does not know is reported as AdapterInvalidParameter.
    return m_client->unregisterForChanges(registration) ? AdapterSuccess : AdapterInvalidParameter;
}

} // namespace linuxos
} // namespace platform
