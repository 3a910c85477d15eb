/*
 * Simulates the process and token API over the machine's ProcessState, under the machine's mutex.
 * Opening a process or its token hands out a handle value from a shared counter, and the handle
 * table maps it to a pid and a kind. Each later query resolves the handle through target(), so a
 * token handle cannot stand in for a process handle. Most calls first return any fault scripted
 * for their operation name. Memory is readable only at the service-tag slot of each thread's
 * environment block, for the tag lookup chain of readMemory followed by queryTagInformation.
 */
#include "platform/sim/SimProcesses.h"

#include <QMutexLocker>

#include <cstring>

#include "platform/sim/SimSecurityIdentifiers.h"

namespace platform {
namespace sim {

// Caller must hold the machine's mutex. The returned pointer is valid only while it stays held,
// since it points into the process map.
const SimProcess* SimProcesses::target(ProcessHandleValue handle, SimProcessHandle::Kind kind)
{
    const auto h = m_machine->processes().handles.constFind(handle);
    if (h == m_machine->processes().handles.constEnd() || h->kind != kind)
        return nullptr;
    const auto p = m_machine->processes().processes.constFind(h->pid);
    return p == m_machine->processes().processes.constEnd() ? nullptr : &p.value();
}

quint32 SimProcesses::currentProcessId()
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->processes().currentPid;
}

// access and inheritHandle are not checked. Only the pid's presence, liveness and any scripted
// openError decide the result.
quint32 SimProcesses::openProcess(quint32 access, bool inheritHandle, quint32 pid, ProcessHandleValue* handle)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("Processes.openProcess")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    ProcessState& state = m_machine->processes();
    const auto it = state.processes.constFind(pid);
    // The idle and system processes cannot be opened with these rights; ended processes are gone.
    if (pid == 0 || it == state.processes.constEnd() || !it->running)
        return pid == 4 ? ProcessAccessDenied : ProcessInvalidParameter;
    if (it->openError)
        return it->openError;
    // Handle values grow by 4 from nextHandle and are never reused, so process and token handles
    // share one sequence and a closed value stays invalid.
    const quintptr value = state.nextHandle;
    state.nextHandle += 4;
    state.handles.insert(value, SimProcessHandle{SimProcessHandle::Process, pid});
    *handle = value;
    return ProcessSuccess;
}

// Handles of both kinds close here. A value already removed yields InvalidHandle.
quint32 SimProcesses::closeHandle(ProcessHandleValue handle)
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->processes().handles.remove(handle) ? ProcessSuccess : ProcessInvalidHandle;
}

quint32 SimProcesses::queryFullImageName(ProcessHandleValue process, quint32 capacity, QString* path)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("Processes.queryFullImageName")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    const SimProcess* p = target(process, SimProcessHandle::Process);
    if (!p)
        return ProcessInvalidHandle;
    if (p->imageNameError)
        return p->imageNameError;
    // The capacity counts a terminating character: a 20-character path needs a capacity of at
    // least 21.
    if (quint32(p->imagePath.size()) + 1 > capacity)
        return ProcessInsufficientBuffer;
    *path = p->imagePath;
    return ProcessSuccess;
}

bool SimProcesses::hasWow64Query()
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->processes().wow64Query;
}

quint32 SimProcesses::isWow64Process(ProcessHandleValue process, bool* wow64)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("Processes.isWow64Process")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    const SimProcess* p = target(process, SimProcessHandle::Process);
    if (!p)
        return ProcessInvalidHandle;
    const quint16 arch = m_machine->system().architecture;
    // The result is true only when the system architecture code is one of the four listed and the
    // process is not 64-bit. On any other system every process reports false.
    const bool system64 = arch == 6 || arch == 7 || arch == 9 || arch == 12;
    *wow64 = system64 && !p->is64Bit;
    return ProcessSuccess;
}

// The requested access is not checked. The token handle records the process's pid, and tokenUser()
// reads that process's userSid through it.
quint32 SimProcesses::openProcessToken(ProcessHandleValue process, quint32 access, ProcessHandleValue* token)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("Processes.openProcessToken")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    const SimProcess* p = target(process, SimProcessHandle::Process);
    if (!p)
        return ProcessInvalidHandle;
    ProcessState& state = m_machine->processes();
    const quintptr value = state.nextHandle;
    state.nextHandle += 4;
    state.handles.insert(value, SimProcessHandle{SimProcessHandle::Token, p->pid});
    *token = value;
    return ProcessSuccess;
}

quint32 SimProcesses::tokenUser(ProcessHandleValue token, quint32 capacity, QByteArray* sid, quint32* length)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("Processes.tokenUser")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    const SimProcess* p = target(token, SimProcessHandle::Token);
    if (!p)
        return ProcessInvalidHandle;
    const QByteArray binary = sidToBinary(p->userSid);
    // The token-user record: a pointer to the SID and the attributes, then the SID itself.
    const quint32 needed = 16 + quint32(binary.size());
    if (capacity < needed) {
        *length = needed;
        return ProcessInsufficientBuffer;
    }
    *sid = binary;
    *length = needed;
    return ProcessSuccess;
}

quint32 SimProcesses::readMemory(ProcessHandleValue process, quint64 address, void* buffer, quint32 size, quint32* read)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("Processes.readMemory")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    const SimProcess* p = target(process, SimProcessHandle::Process);
    if (!p)
        return ProcessInvalidHandle;
    // The service tag is found at the TEB base plus the offset for the process's word size. With a
    // 64-bit process whose thread TEB is at 0x1000, only address 0x2720 matches. A thread with a
    // zero tebBase is skipped.
    const quint64 offset = p->is64Bit ? tebServiceTagOffset64 : tebServiceTagOffset32;
    for (const SimThread& t : p->threads) {
        if (t.tebBase && address == t.tebBase + offset && size <= 4) {
            // Up to 4 bytes are copied from the start of the tag, in host byte order.
            std::memcpy(buffer, &t.serviceTag, size);
            if (read)
                *read = size;
            return ProcessSuccess;
        }
    }
    if (read)
        *read = 0;
    // Any other address or a larger size reads nothing and reports a partial copy with 0 bytes
    // read.
    return ProcessPartialCopy;
}

bool SimProcesses::hasTagQuery()
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->processes().tagQuery;
}

// This takes a pid, not a handle, and does not require the process to be running. An unknown pid
// or tag gives InvalidParameter.
quint32 SimProcesses::queryTagInformation(quint32 pid, quint32 tag, QString* serviceName)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("Processes.queryTagInformation")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    const auto p = m_machine->processes().processes.constFind(pid);
    if (p == m_machine->processes().processes.constEnd())
        return ProcessInvalidParameter;
    const auto s = p->services.constFind(tag);
    if (s == p->services.constEnd())
        return ProcessInvalidParameter;
    *serviceName = *s;
    return ProcessSuccess;
}

// Counts handles of both kinds.
int SimProcesses::openHandleCount()
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->processes().handles.size();
}

} // namespace sim
} // namespace platform
