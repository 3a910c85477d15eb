#pragma once

#include <QString>

#include "platform/Processes.h"

// One process addressed by id, opened lazily for the few queries made about it and closed when the
// object goes. Every query returns an empty or neutral result on failure and writes a debug line.
class ProcessHandle
{
public:
    explicit ProcessHandle(quint32 pid);
    ~ProcessHandle();
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // The calling process.
    static ProcessHandle current();

    quint32 pid() const { return m_pid; }
    // The process handle, opened on the first call that succeeds; 0 when the process cannot be opened.
    platform::ProcessHandleValue handle();
    // Full path of the executable; "Idle" and "System" for pids 0 and 4 when they cannot be opened.
    QString imagePath();
    // True when the process runs as a 64-bit process.
    bool is64Bit();
    // Text of the SID of the account that runs the process.
    QString userSid();
    // The service that the thread whose environment block lies at teb runs for (shared service hosts).
    QString serviceNameFromTag(quint64 teb);

    // Whether the operating system is 64-bit.
    static bool systemIs64Bit();

private:
    quint32 m_pid = 0;
    platform::ProcessHandleValue m_handle = 0;
};
