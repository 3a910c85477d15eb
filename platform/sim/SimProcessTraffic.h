#pragma once

#include <QSharedPointer>

#include <thread>

#include "platform/ProcessTraffic.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// Process events and byte counts of the machine's ProcessTrafficState. A drain thread of the simulation
// delivers the pending process events and then the batch every 250 ms and on drainNow, as the kernel-side
// aggregation of the real facility does. Tests script the kernel with the static hooks.
class SimProcessTraffic : public ProcessTraffic
{
public:
    explicit SimProcessTraffic(const QSharedPointer<Machine>& machine);
    ~SimProcessTraffic() override;

    quint32 start(const ProcessCallback& onProcess, const BatchCallback& onBatch) override;
    void stop() override;
    bool isRunning() const override;
    quint32 drainNow() override;
    CountingMethod countingMethod() const override;

    // Scripting: a process starts (forked, or already there when counting starts), execs or exits.
    static void pushProcess(Machine& machine, const ProcessEvent& event);
    // Scripting: bytes a process moved over a connection (added to what the next batch carries); a first
    // push opens the connection.
    static void pushBytes(Machine& machine, const ConnectionTraffic& traffic);
    // Scripting: the connection ends; the next batch carries it as closed.
    static void closeConnection(Machine& machine, quint64 cookie);

private:
    void run();

    QSharedPointer<Machine> m_machine;
    ProcessCallback m_onProcess;
    BatchCallback m_onBatch;
    std::thread m_thread;
    bool m_stopping = false; // guarded by the machine's mutex
};

} // namespace sim
} // namespace platform
