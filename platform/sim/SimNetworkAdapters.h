#pragma once

#include <QSharedPointer>

#include "platform/NetworkAdapters.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// The simulated adapter list, read from the machine's NetworkState, and its change notifications. Faults:
// "NetworkAdapters.adapterAddresses", "NetworkAdapters.registerForChanges", "NetworkAdapters.unregisterForChanges".
class SimNetworkAdapters : public NetworkAdapters
{
public:
    explicit SimNetworkAdapters(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 adapterAddresses(quint32 family, quint32 flags, quint32* bufferSize,
                             QList<AdapterAddress>* adapters) override;
    quint32 registerForChanges(const ChangeCallback& callback, void* context,
                               ChangeRegistration* registration) override;
    quint32 unregisterForChanges(ChangeRegistration registration) override;

    // Scripting: replaces the machine's adapters (nobody is told).
    static void setAdapters(Machine& machine, const QList<AdapterAddress>& adapters);
    // Scripting: puts these networks on the machine in one step, all down except networks[active] (none when
    // active is out of range, the machine is offline): adapters, wireless connections, the machine's cost.
    static void setNetworks(Machine& machine, const QList<SimNetwork>& networks, int active);
    // Tells every registration that the interfaces changed, from a thread of its own; returns when all were told.
    static void notifyChange(Machine& machine);

private:
    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
