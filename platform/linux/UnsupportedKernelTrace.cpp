/*
 * Kernel tracing cannot start, open or run here. Calls that return a code fail with NotSupported.
 * openTrace returns a handle, so it signals failure through the handle value instead. No session
 * exists, so processTrace never calls back with events.
 */
#include "platform/linux/UnsupportedKernelTrace.h"

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

quint32 UnsupportedKernelTrace::startTrace(TraceHandle* handle, const QString& name, TraceProperties* properties)
{
    return unsupported("KernelTrace.startTrace", NotSupported);
}

quint32 UnsupportedKernelTrace::controlTrace(TraceHandle handle, const QString& name, TraceProperties* properties, quint32 control)
{
    return unsupported("KernelTrace.controlTrace", NotSupported);
}

// openTrace has no code to return, so it logs with the default NotSupported code. Callers must
// compare the result against InvalidProcessTraceHandle.
TraceHandle UnsupportedKernelTrace::openTrace(TraceLogFile* logFile)
{
    unsupported("KernelTrace.openTrace");
    return InvalidProcessTraceHandle;
}

// Returns at once without reading any handle in the array, whatever count is.
quint32 UnsupportedKernelTrace::processTrace(const TraceHandle* handles, quint32 count)
{
    return unsupported("KernelTrace.processTrace", NotSupported);
}

quint32 UnsupportedKernelTrace::closeTrace(TraceHandle handle)
{
    return unsupported("KernelTrace.closeTrace", NotSupported);
}

// info and size are left untouched, so a caller sizing its buffer from *size must test the code
// first.
quint32 UnsupportedKernelTrace::getEventInformation(const EventRecord& record, TraceEventInformation* info, quint32* size)
{
    return unsupported("KernelTrace.getEventInformation", NotSupported);
}

quint32 UnsupportedKernelTrace::getPropertySize(const EventRecord& record, const QString& name, quint32* size)
{
    return unsupported("KernelTrace.getPropertySize", NotSupported);
}

// Nothing is copied into buffer, whatever bufferSize is.
quint32 UnsupportedKernelTrace::getProperty(const EventRecord& record, const QString& name, quint32 bufferSize, void* buffer)
{
    return unsupported("KernelTrace.getProperty", NotSupported);
}

} // namespace linuxos
} // namespace platform
