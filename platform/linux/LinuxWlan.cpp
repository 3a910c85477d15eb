/*
 * Serves Wi-Fi queries through handles that are plain counters kept in a set under a mutex. A
 * query first checks its handle under the lock, then reads the shared NetworkManagerClient's
 * snapshot outside it. It reports the wireless device whose adapter name equals the interface
 * GUID's text.
 */
#include "platform/linux/LinuxWlan.h"

#include <QMutexLocker>

#include "platform/NetworkAdapters.h"
#include "platform/linux/NetworkManagerClient.h"

namespace platform {
namespace linuxos {

quint32 LinuxWlan::openHandle(quint32 clientVersion, quintptr* handle)
{
    // Only client versions 1 and 2 are accepted; any other version, or a null handle pointer,
    // fails before a handle number is used up.
    if (!handle || (clientVersion != 1 && clientVersion != 2))
        return WlanInvalidParameter;
    QMutexLocker lock(&m_mutex);
    *handle = m_nextHandle++;
    m_handles.insert(*handle);
    return WlanSuccess;
}

quint32 LinuxWlan::currentConnection(quintptr handle, const QUuid& interfaceGuid, WlanConnection* connection)
{
    if (!connection || interfaceGuid.isNull())
        return WlanInvalidParameter;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_handles.contains(handle))
            return WlanInvalidParameter;
    }
    const NetworkSnapshot snapshot = m_client->snapshot();
    if (!snapshot.managerRunning)
        return WlanServiceNotActive;
    // QUuid::toString gives the braced form, which is the form the reader gives to adapterName
    // when it takes it from a connection UUID.
    const QString name = interfaceGuid.toString();
    for (const NetworkDevice& device : snapshot.devices) {
        if (device.adapterName != name || device.interfaceType != InterfaceTypeWireless)
            continue;
        WlanConnection result;
        result.state = device.associated ? WlanConnected : WlanDisconnected;
        result.ssid = device.ssid;
        result.bssid = device.bssid;
        result.bssType = device.adHoc ? BssIndependent : BssInfrastructure;
        *connection = result;
        return WlanSuccess;
    }
    return WlanNotFound;
}

quint32 LinuxWlan::closeHandle(quintptr handle)
{
    QMutexLocker lock(&m_mutex);
    // Closing an unknown or already closed handle returns WlanInvalidParameter.
    return m_handles.remove(handle) ? WlanSuccess : WlanInvalidParameter;
}

} // namespace linuxos
} // namespace platform
