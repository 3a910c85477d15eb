/*
 * Runs a scenario's network changes on a thread of their own. The constructor copies the networks
 * and the changes, sorts the changes by time and starts run. run waits under the machine's mutex
 * until a registration for interface changes appears, then applies each change when it falls due
 * on a clock started at that moment. stop sets the flag and wakes the wait, then joins the thread;
 * the destructor calls it.
 */
#include "platform/sim/NetworkPlayback.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

#include "platform/sim/SimNetworkAdapters.h"

namespace platform {
namespace sim {

NetworkPlayback::NetworkPlayback(const Scenario& scenario, const QSharedPointer<Machine>& machine)
    : m_changes(scenario.networkChanges()), m_machine(machine)
{
    for (const ScenarioNetwork& n : scenario.networks())
        m_networks.append(n.network);
    std::stable_sort(m_changes.begin(), m_changes.end(),
                     [](const ScenarioNetworkChange& a, const ScenarioNetworkChange& b) { return a.at < b.at; });
    // The thread is started last, after m_networks and m_changes are filled, because run reads
    // both without taking the lock.
    m_thread = std::thread([this] { run(); });
}

NetworkPlayback::~NetworkPlayback()
{
    stop();
}

void NetworkPlayback::stop()
{
    {
        QMutexLocker lock(&m_machine->mutex());
        m_stop = true;
        // The wake is sent with the mutex held, so run cannot test m_stop and then miss this wake
        // before it starts waiting.
        m_machine->network().registered.wakeAll();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void NetworkPlayback::run()
{
    QMutexLocker lock(&m_machine->mutex());
    NetworkState& state = m_machine->network();
    while (!m_stop && state.changeRegistrations.isEmpty())
        state.registered.wait(&m_machine->mutex());
    QElapsedTimer clock;
    clock.start();
    for (const ScenarioNetworkChange& change : qAsConst(m_changes)) {
        // Times are within ten years (the loader checks), so milliseconds fit.
        const qint64 due = qint64(std::llround(change.at * 1000.0));
        while (!m_stop && clock.elapsed() < due)
            state.registered.wait(&m_machine->mutex(), ulong(due - clock.elapsed()));
        if (m_stop)
            return;
        // The mutex is released while the change is applied and announced, so that work does not
        // run with this thread holding the machine's mutex.
        lock.unlock();
        SimNetworkAdapters::setNetworks(*m_machine, m_networks, change.network);
        SimNetworkAdapters::notifyChange(*m_machine);
        lock.relock();
    }
}

} // namespace sim
} // namespace platform
