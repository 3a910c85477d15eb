#pragma once

#include <QList>
#include <QSharedPointer>

#include <thread>

#include "platform/sim/Machine.h"
#include "platform/sim/Scenario.h"

namespace platform {
namespace sim {

// Plays a scenario's network changes on a thread of the simulation. They belong to the program that watches
// the networks (the client): the clock starts when the first registration for interface changes arrives, so a
// program that never registers (the service) never sees them. Each change puts the machine on its network in
// one step and then tells every registration.
class NetworkPlayback
{
public:
    NetworkPlayback(const Scenario& scenario, const QSharedPointer<Machine>& machine);
    ~NetworkPlayback();
    NetworkPlayback(const NetworkPlayback&) = delete;
    NetworkPlayback& operator=(const NetworkPlayback&) = delete;

    // Ends the playback and joins its thread.
    void stop();

private:
    void run();

    QList<SimNetwork> m_networks;
    QList<ScenarioNetworkChange> m_changes; // by time; equal times keep the file's order
    QSharedPointer<Machine> m_machine;
    bool m_stop = false; // guarded by the machine's mutex
    std::thread m_thread;
};

} // namespace sim
} // namespace platform
