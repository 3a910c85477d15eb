/*
 * Simulates a connection cost manager. openManager hands out handles from a machine counter and
 * records them, cost answers the machine-wide cost for any open handle, and closeManager forgets
 * the handle. All state is in NetworkState under the machine mutex, and faults are taken before
 * the arguments are checked.
 */
#include "platform/sim/SimNetworkCost.h"

#include <QMutexLocker>

namespace platform {
namespace sim {

namespace {
constexpr quint32 invalidArgument = 0x80070057;
}

quint32 SimNetworkCost::openManager(quintptr* manager)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("NetworkCost.openManager")))
        return code;
    if (!manager)
        return invalidArgument;
    QMutexLocker lock(&m_machine->mutex());
    NetworkState& state = m_machine->network();
    *manager = state.nextCostManager++;
    state.costManagers.insert(*manager);
    return 0;
}

quint32 SimNetworkCost::cost(quintptr manager, quint32* cost)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("NetworkCost.cost")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    const NetworkState& state = m_machine->network();
    // A closed or never-opened handle fails with invalidArgument, just as a null out-pointer does.
    if (!cost || !state.costManagers.contains(manager))
        return invalidArgument;
    *cost = state.cost;
    return 0;
}

void SimNetworkCost::closeManager(quintptr manager)
{
    QMutexLocker lock(&m_machine->mutex());
    // Closing an unknown or already closed handle does nothing.
    m_machine->network().costManagers.remove(manager);
}

void SimNetworkCost::setCost(Machine& machine, quint32 cost)
{
    QMutexLocker lock(&machine.mutex());
    machine.network().cost = cost;
}

} // namespace sim
} // namespace platform
