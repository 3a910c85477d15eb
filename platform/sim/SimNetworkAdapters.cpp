/*
 * Serves the simulated adapter list and its change notifications from the machine's NetworkState,
 * under the machine mutex, with a named fault checked through takeFault before the real work.
 * adapterAddresses follows a size-then-fill protocol whose required size can be scripted to grow
 * from one call to the next. Registrations sit in a map keyed by a counter. notifyChange calls
 * every callback from a separate thread while holding deliveryMutex, which unregisterForChanges
 * also takes, so a registration cannot vanish during a delivery. The static scripting helpers
 * rewrite adapters, wireless connections and cost without telling anyone.
 */
#include "platform/sim/SimNetworkAdapters.h"

#include <QMutexLocker>

#include <thread>

namespace platform {
namespace sim {

quint32 SimNetworkAdapters::adapterAddresses(quint32 family, quint32 flags, quint32* bufferSize,
                                             QList<AdapterAddress>* adapters)
{
    if (!bufferSize || !adapters)
        return AdapterInvalidParameter;
    QMutexLocker lock(&m_machine->mutex());
    NetworkState& state = m_machine->network();
    // The query is counted before the fault is checked, so a call that gets a fault is still
    // counted.
    ++state.adapterQueries;
    lock.unlock();
    if (const quint32 code = m_machine->takeFault(QStringLiteral("NetworkAdapters.adapterAddresses")))
        return code;
    lock.relock();
    if (state.adapters.isEmpty())
        return AdapterNoData;
    // The size is computed before this call's growth is applied: with 2 adapters at 100 bytes each
    // and 30 grown bytes, 230 is required now, and the next call needs 230 + growthPerQuery.
    const quint32 required = quint32(state.adapters.size()) * state.bytesPerAdapter + state.grownBytes;
    // growingQueries is the number of calls that still make the size grow. Zero stops growth, and
    // a negative value is never decremented, so growth never stops.
    if (state.growingQueries != 0) {
        state.grownBytes += state.growthPerQuery;
        if (state.growingQueries > 0)
            --state.growingQueries;
    }
    // A buffer that is too small gets the required size written back and no adapters, so the
    // caller can retry with that size. While growth is scripted, the retry can overflow again.
    if (*bufferSize < required) {
        *bufferSize = required;
        return AdapterBufferOverflow;
    }
    *adapters = state.adapters;
    return AdapterSuccess;
}

quint32 SimNetworkAdapters::registerForChanges(const ChangeCallback& callback, void* context,
                                               ChangeRegistration* registration)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("NetworkAdapters.registerForChanges")))
        return code;
    // The fault is taken before the arguments are checked, so an injected code is returned even
    // when the arguments are null.
    if (!callback || !registration)
        return AdapterInvalidParameter;
    QMutexLocker lock(&m_machine->mutex());
    NetworkState& state = m_machine->network();
    *registration = state.nextChangeRegistration++;
    state.changeRegistrations.insert(*registration, NetworkState::ChangeRegistration{callback, context});
    // Wakes threads waiting on the registered condition, for example a script waiting for the
    // first registration.
    state.registered.wakeAll();
    return AdapterSuccess;
}

quint32 SimNetworkAdapters::unregisterForChanges(ChangeRegistration registration)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("NetworkAdapters.unregisterForChanges")))
        return code;
    // Wait for a delivery in progress, then forget the registration.
    QMutexLocker delivery(&m_machine->network().deliveryMutex);
    // deliveryMutex is taken before the machine mutex, in the same order as notifyChange, and is
    // held through the removal.
    QMutexLocker lock(&m_machine->mutex());
    // Removing an unknown or already removed registration returns AdapterInvalidParameter.
    return m_machine->network().changeRegistrations.remove(registration) ? AdapterSuccess : AdapterInvalidParameter;
}

void SimNetworkAdapters::notifyChange(Machine& machine)
{
    std::thread deliverer([&machine] {
        QMutexLocker delivery(&machine.network().deliveryMutex);
        QList<NetworkState::ChangeRegistration> targets;
        {
            // Callbacks are copied under the machine mutex and called after it is released, so a
            // callback can call adapterAddresses without blocking on that mutex.
            QMutexLocker lock(&machine.mutex());
            targets = machine.network().changeRegistrations.values();
        }
        for (const auto& target : targets)
            target.callback(target.context);
    });
    // The thread is joined at once, so the caller blocks until every callback has returned.
    deliverer.join();
}

void SimNetworkAdapters::setNetworks(Machine& machine, const QList<SimNetwork>& networks, int active)
{
    QMutexLocker lock(&machine.mutex());
    NetworkState& state = machine.network();
    // Adapters are rebuilt from scratch, but wlanConnections is not cleared: each wireless
    // network's entry is inserted or replaced under its adapter name.
    state.adapters.clear();
    // Offline: nothing to say what a connection costs.
    state.cost = CostUnknown;
    for (int i = 0; i < networks.size(); ++i) {
        const SimNetwork& network = networks.at(i);
        // Three networks with active 1 leave networks 0 and 2 down. With active -1 or 3, all are
        // down and cost stays CostUnknown.
        const bool up = i == active;
        AdapterAddress adapter = network.adapter;
        adapter.operStatus = up ? OperationalStatusUp : OperationalStatusDown;
        state.adapters.append(adapter);
        if (network.wireless) {
            WlanConnection connection;
            connection.state = up ? WlanConnected : WlanDisconnected;
            if (up) {
                connection.ssid = network.ssid;
                connection.bssid = network.bssid;
            }
            // The entry is keyed by the adapter name converted to QUuid. A network that is down
            // gets an empty ssid and bssid.
            state.wlanConnections.insert(QUuid(adapter.adapterName), connection);
        }
        if (up)
            state.cost = network.cost;
    }
}

void SimNetworkAdapters::setAdapters(Machine& machine, const QList<AdapterAddress>& adapters)
{
    QMutexLocker lock(&machine.mutex());
    machine.network().adapters = adapters;
}

} // namespace sim
} // namespace platform
