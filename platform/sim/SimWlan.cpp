/*
 * Simulates a WLAN client over the machine's NetworkState. openHandle issues counter-based handles
 * into wlanHandles, currentConnection answers only for open handles, and closeHandle removes them.
 * setConnection lets scripts place the connection that a later query returns.
 */
#include "platform/sim/SimWlan.h"

#include <QMutexLocker>

namespace platform {
namespace sim {

quint32 SimWlan::openHandle(quint32 clientVersion, quintptr* handle)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("Wlan.openHandle")))
        return code;
    // Only client versions 1 and 2 are accepted, and this is checked before locking or issuing a
    // handle.
    if (!handle || clientVersion < 1 || clientVersion > 2)
        return WlanInvalidParameter;
    QMutexLocker lock(&m_machine->mutex());
    NetworkState& state = m_machine->network();
    *handle = state.nextWlanHandle++;
    state.wlanHandles.insert(*handle);
    return WlanSuccess;
}

quint32 SimWlan::currentConnection(quintptr handle, const QUuid& interfaceGuid, WlanConnection* connection)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("Wlan.currentConnection")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    const NetworkState& state = m_machine->network();
    // A null output, an unknown handle or a null GUID is an invalid parameter. A valid query for
    // an interface without an entry reports not found instead.
    if (!connection || !state.wlanHandles.contains(handle) || interfaceGuid.isNull())
        return WlanInvalidParameter;
    const auto it = state.wlanConnections.constFind(interfaceGuid);
    if (it == state.wlanConnections.constEnd())
        return WlanNotFound;
    // The interface's state comes with the answer; callers check it before using the other fields.
    *connection = *it;
    return WlanSuccess;
}

quint32 SimWlan::closeHandle(quintptr handle)
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->network().wlanHandles.remove(handle) ? WlanSuccess : WlanInvalidParameter;
}

void SimWlan::setConnection(Machine& machine, const QUuid& interfaceGuid, const WlanConnection& connection)
{
    QMutexLocker lock(&machine.mutex());
    // Replaces any earlier connection stored for that GUID.
    machine.network().wlanConnections.insert(interfaceGuid, connection);
}

} // namespace sim
} // namespace platform
