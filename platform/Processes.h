#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Handles of processes and tokens; 0 is the null handle.
using ProcessHandleValue = quintptr;

// Access rights and codes the process queries use.
enum ProcessAccess : quint32 {
    ProcessQueryInformation = 0x0400,
    ProcessVmRead = 0x0010,
    TokenQuery = 0x0008,
};

enum ProcessError : quint32 {
    ProcessSuccess = 0,
    ProcessAccessDenied = 5,
    ProcessInvalidHandle = 6,
    ProcessInvalidParameter = 87,
    ProcessInsufficientBuffer = 122,
    ProcessPartialCopy = 299,
};

// Processes of the machine as the system lets another process query them. Every operation returns 0 or
// an error code; outputs are written only on success (sizes also with 122). Handles returned are owned by
// the caller and closed with closeHandle. Safe to call from any thread.
class Processes
{
public:
    virtual ~Processes();

    virtual quint32 currentProcessId() = 0;
    // Opens the process with the given access; 87 for an unknown pid, 5 when access is refused.
    virtual quint32 openProcess(quint32 access, bool inheritHandle, quint32 pid, ProcessHandleValue* handle) = 0;
    virtual quint32 closeHandle(ProcessHandleValue handle) = 0;

    // Full path of the process's executable in its usual (drive letter) form; 122 when it does not fit in
    // capacity characters (the terminating NUL included).
    virtual quint32 queryFullImageName(ProcessHandleValue process, quint32 capacity, QString* path) = 0;

    // Whether the WOW64 test is offered by this system at all, then the test itself: true for a 32-bit
    // process on a 64-bit system.
    virtual bool hasWow64Query() = 0;
    virtual quint32 isWow64Process(ProcessHandleValue process, bool* wow64) = 0;

    virtual quint32 openProcessToken(ProcessHandleValue process, quint32 access, ProcessHandleValue* token) = 0;
    // The token's user as a binary SID. With capacity smaller than needed (0 to ask): 122 and *length set.
    virtual quint32 tokenUser(ProcessHandleValue token, quint32 capacity, QByteArray* sid, quint32* length) = 0;

    // Reads size bytes of the process's memory at address into buffer; *read receives the bytes copied.
    virtual quint32 readMemory(ProcessHandleValue process, quint64 address, void* buffer, quint32 size,
                               quint32* read) = 0;

    // Whether the service-tag query is offered, then the query: the name of the service that the tag
    // stands for inside process pid.
    virtual bool hasTagQuery() = 0;
    virtual quint32 queryTagInformation(quint32 pid, quint32 tag, QString* serviceName) = 0;
};

} // namespace platform
