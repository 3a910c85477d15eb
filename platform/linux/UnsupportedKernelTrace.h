#pragma once

#include "platform/KernelTrace.h"

namespace platform {
namespace linuxos {

// A facility this system does not have: every call fails with the not-supported code and a log line.
class UnsupportedKernelTrace : public KernelTrace
{
public:
    quint32 startTrace(TraceHandle* handle, const QString& name, TraceProperties* properties) override;
    quint32 controlTrace(TraceHandle handle, const QString& name, TraceProperties* properties, quint32 control) override;
    TraceHandle openTrace(TraceLogFile* logFile) override;
    quint32 processTrace(const TraceHandle* handles, quint32 count) override;
    quint32 closeTrace(TraceHandle handle) override;
    quint32 getEventInformation(const EventRecord& record, TraceEventInformation* info, quint32* size) override;
    quint32 getPropertySize(const EventRecord& record, const QString& name, quint32* size) override;
    quint32 getProperty(const EventRecord& record, const QString& name, quint32 bufferSize, void* buffer) override;
};

} // namespace linuxos
} // namespace platform
