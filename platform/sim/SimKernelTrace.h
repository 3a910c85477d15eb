#pragma once

#include <QSharedPointer>

#include <thread>

#include "platform/KernelTrace.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// Trace sessions of the machine's KernelTraceState. Records pushed to the machine go to every running
// session; a logger thread of the simulation hands each session's pending records to its consumers as one
// buffer (calling their buffer callbacks on that thread), and processTrace delivers them on its caller's
// thread. Records wait in the session while it has no consumer. A new session first carries the rundown
// (DCStart) of the running processes and their threads.
class SimKernelTrace : public KernelTrace
{
public:
    explicit SimKernelTrace(const QSharedPointer<Machine>& machine);
    ~SimKernelTrace() override;

    quint32 startTrace(TraceHandle* handle, const QString& name, TraceProperties* properties) override;
    quint32 controlTrace(TraceHandle handle, const QString& name, TraceProperties* properties,
                         quint32 control) override;
    TraceHandle openTrace(TraceLogFile* logFile) override;
    quint32 processTrace(const TraceHandle* handles, quint32 count) override;
    quint32 closeTrace(TraceHandle handle) override;

    quint32 getEventInformation(const EventRecord& record, TraceEventInformation* info, quint32* size) override;
    quint32 getPropertySize(const EventRecord& record, const QString& name, quint32* size) override;
    quint32 getProperty(const EventRecord& record, const QString& name, quint32 bufferSize, void* buffer) override;

    // Scripting: appends a record to every running session.
    static void push(Machine& machine, const EventRecord& record);

private:
    void runLogger();
    void ensureLogger();

    QSharedPointer<Machine> m_machine;
    std::thread m_logger;
    bool m_shutdown = false; // guarded by the machine's mutex
};

} // namespace sim
} // namespace platform
