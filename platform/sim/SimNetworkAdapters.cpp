#include "platform/sim/SimNetworkAdapters.h"

#include <QMutexLocker>

namespace platform {
namespace sim {

quint32 SimNetworkAdapters::adapterAddresses(quint32 family, quint32 flags, quint32* bufferSize,
                                             QList<AdapterAddress>* adapters)
{
    if (!bufferSize || !adapters)
        return AdapterInvalidParameter;
    QMutexLocker lock(&m_machine->mutex());
    NetworkState& state = m_machine->network();
    ++state.adapterQueries;
    lock.unlock();
    if (const quint32 code = m_machine->takeFault(QStringLiteral("NetworkAdapters.adapterAddresses")))
        return code;
    lock.relock();
    if (state.adapters.isEmpty())
        return AdapterNoData;
    const quint32 required = quint32(state.adapters.size()) * state.bytesPerAdapter + state.grownBytes;
    if (state.growingQueries != 0) {
        state.grownBytes += state.growthPerQuery;
        if (state.growingQueries > 0)
            --state.growingQueries;
    }
    if (*bufferSize < required) {
        *bufferSize = required;
        return AdapterBufferOverflow;
    }
    *adapters = state.adapters;
    return AdapterSuccess;
}

void SimNetworkAdapters::setAdapters(Machine& machine, const QList<AdapterAddress>& adapters)
{
    QMutexLocker lock(&machine.mutex());
    machine.network().adapters = adapters;
}

} // namespace sim
} // namespace platform
