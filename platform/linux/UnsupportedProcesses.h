#pragma once

#include "platform/Processes.h"

namespace platform {
namespace linuxos {

// Processes are known by pid, uid and executable through ProcessTraffic; the handle and token queries do not exist.
class UnsupportedProcesses : public Processes
{
public:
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
};

} // namespace linuxos
} // namespace platform
