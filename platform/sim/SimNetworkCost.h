#pragma once

#include <QSharedPointer>

#include "platform/NetworkCost.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// The simulated cost manager over the machine's NetworkState. Faults: "NetworkCost.openManager", "NetworkCost.cost".
class SimNetworkCost : public NetworkCost
{
public:
    explicit SimNetworkCost(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 openManager(quintptr* manager) override;
    quint32 cost(quintptr manager, quint32* cost) override;
    void closeManager(quintptr manager) override;

    // Scripting: sets the machine-wide connection cost.
    static void setCost(Machine& machine, quint32 cost);

private:
    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
