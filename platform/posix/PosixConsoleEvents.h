#pragma once

#include <QMutex>

#include <thread>

#include "platform/ConsoleEvents.h"

namespace platform {

// Console control events from POSIX signals: SIGINT is Ctrl+C, SIGQUIT Ctrl+Break, SIGHUP console close and
// SIGTERM (what the service manager and a session's end send) shutdown.
// The signal handler only writes to a pipe; a thread of its own reads it and calls the handler.
class PosixConsoleEvents : public ConsoleEvents
{
public:
    PosixConsoleEvents() = default;
    ~PosixConsoleEvents() override;

    bool install(const Handler& handler) override;
    void remove() override;

private:
    void run(int readFd);

    QMutex m_mutex;
    Handler m_handler;
    std::thread m_thread;
    int m_pipe[2] = {-1, -1};
};

} // namespace platform
