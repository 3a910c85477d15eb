/*
 * The process identity of this program is the one real answer, taken from getpid. The two
 * capability checks return false without logging, so callers can test them before calling the
 * matching query. Every other call fails with NotSupported and leaves its out pointers untouched.
 */
#include "platform/linux/UnsupportedProcesses.h"

#include <unistd.h>

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

quint32 UnsupportedProcesses::currentProcessId()
{
    // getpid cannot fail and returns a positive pid, so the conversion to quint32 keeps its value.
    return quint32(::getpid());
}

// No handle is produced, so the handle-based calls below never get a usable handle from this
// class.
quint32 UnsupportedProcesses::openProcess(quint32 access, bool inheritHandle, quint32 pid, ProcessHandleValue* handle)
{
    return unsupported("Processes.openProcess", NotSupported);
}

quint32 UnsupportedProcesses::closeHandle(ProcessHandleValue handle)
{
    return unsupported("Processes.closeHandle", NotSupported);
}

quint32 UnsupportedProcesses::queryFullImageName(ProcessHandleValue process, quint32 capacity, QString* path)
{
    return unsupported("Processes.queryFullImageName", NotSupported);
}

// False here, unlogged, so a caller that checks this first skips isWow64Process and its warning.
bool UnsupportedProcesses::hasWow64Query()
{
    return false;
}

quint32 UnsupportedProcesses::isWow64Process(ProcessHandleValue process, bool* wow64)
{
    return unsupported("Processes.isWow64Process", NotSupported);
}

quint32 UnsupportedProcesses::openProcessToken(ProcessHandleValue process, quint32 access, ProcessHandleValue* token)
{
    return unsupported("Processes.openProcessToken", NotSupported);
}

// sid and length are left unset, so no user can be taken from a token.
quint32 UnsupportedProcesses::tokenUser(ProcessHandleValue token, quint32 capacity, QByteArray* sid, quint32* length)
{
    return unsupported("Processes.tokenUser", NotSupported);
}

// Nothing is read into buffer and *read is not set.
quint32 UnsupportedProcesses::readMemory(ProcessHandleValue process, quint64 address, void* buffer, quint32 size, quint32* read)
{
    return unsupported("Processes.readMemory", NotSupported);
}

// Same pattern as hasWow64Query: a false answer lets queryTagInformation be skipped without a
// warning.
bool UnsupportedProcesses::hasTagQuery()
{
    return false;
}

quint32 UnsupportedProcesses::queryTagInformation(quint32 pid, quint32 tag, QString* serviceName)
{
    return unsupported("Processes.queryTagInformation", NotSupported);
}

} // namespace linuxos
} // namespace platform
