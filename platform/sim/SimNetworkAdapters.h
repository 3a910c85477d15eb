#pragma once

#include <QSharedPointer>

#include "platform/NetworkAdapters.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// The simulated adapter list, read from the machine's NetworkState. Fault: "NetworkAdapters.adapterAddresses".
class SimNetworkAdapters : public NetworkAdapters
{
public:
    explicit SimNetworkAdapters(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 adapterAddresses(quint32 family, quint32 flags, quint32* bufferSize,
                             QList<AdapterAddress>* adapters) override;

    // Scripting: replaces the machine's adapters.
    static void setAdapters(Machine& machine, const QList<AdapterAddress>& adapters);

private:
    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
