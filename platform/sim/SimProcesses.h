#pragma once

#include <QSharedPointer>

#include "platform/Processes.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// Offsets of the service tag inside a thread environment block, by the process's word size.
constexpr quint64 tebServiceTagOffset64 = 0x1720;
constexpr quint64 tebServiceTagOffset32 = 0xF60;

// Processes of the machine's ProcessState. A process's memory holds, at each of its threads' environment
// blocks, the thread's service tag at the offset of the process's word size; nothing else is readable.
class SimProcesses : public Processes
{
public:
    explicit SimProcesses(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 currentProcessId() override;
    quint32 openProcess(quint32 access, bool inheritHandle, quint32 pid, ProcessHandleValue* handle) override;
    quint32 closeHandle(ProcessHandleValue handle) override;
    quint32 queryFullImageName(ProcessHandleValue process, quint32 capacity, QString* path) override;
    bool hasWow64Query() override;
    quint32 isWow64Process(ProcessHandleValue process, bool* wow64) override;
    quint32 openProcessToken(ProcessHandleValue process, quint32 access, ProcessHandleValue* token) override;
    quint32 tokenUser(ProcessHandleValue token, quint32 capacity, QByteArray* sid, quint32* length) override;
    quint32 readMemory(ProcessHandleValue process, quint64 address, void* buffer, quint32 size, quint32* read) override;
    bool hasTagQuery() override;
    quint32 queryTagInformation(quint32 pid, quint32 tag, QString* serviceName) override;

    // Handles currently open (tests check that every handle is closed).
    int openHandleCount();

private:
    // The process behind a handle of the given kind, or null (machine mutex held).
    const SimProcess* target(ProcessHandleValue handle, SimProcessHandle::Kind kind);

    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
