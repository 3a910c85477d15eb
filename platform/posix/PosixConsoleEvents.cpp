/*
 * Turns SIGINT, SIGQUIT, SIGHUP and SIGTERM into console events through a pipe. The signal handler
 * writes the signal number as one byte, and the thread that install starts reads it, maps it to an
 * event and calls a copy of the handler outside the lock. A second install while that thread runs
 * only replaces the handler. remove restores the default actions, sends a stop byte, joins the
 * thread and then closes both pipe ends.
 */
#include "platform/posix/PosixConsoleEvents.h"

#include <QMutexLocker>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "logging/Logging.h"

namespace platform {

namespace {
int signalPipe = -1;
constexpr int watched[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
// None of the four watched signal numbers is 255, so the reader can tell this byte apart from a
// signal.
constexpr unsigned char stopByte = 0xff;

extern "C" void onSignal(int signo)
{
    // write may set errno, and restoring it keeps the interrupted code's errno as it was.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (signalPipe >= 0) {
        ssize_t written = ::write(signalPipe, &byte, 1);
        (void)written;
    }
    errno = saved;
}

unsigned eventFor(int signo)
{
    switch (signo) {
    case SIGINT:
        return ConsoleCtrlC;
    case SIGQUIT:
        return ConsoleCtrlBreak;
    case SIGTERM:
        return ConsoleShutdown;
    default:
        // SIGHUP is the only watched signal that lands here.
        return ConsoleClose;
    }
}
} // namespace

PosixConsoleEvents::~PosixConsoleEvents()
{
    remove();
}

bool PosixConsoleEvents::install(const Handler& handler)
{
    QMutexLocker lock(&m_mutex);
    m_handler = handler;
    if (m_thread.joinable())
        return true;
    if (::pipe2(m_pipe, O_CLOEXEC) != 0) {
        qCWarning(lcPlatform) << "Unable to create the signal pipe" << errno;
        return false;
    }
    signalPipe = m_pipe[1];
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : watched)
        ::sigaction(signo, &action, nullptr);
    m_thread = std::thread(&PosixConsoleEvents::run, this, m_pipe[0]);
    return true;
}

void PosixConsoleEvents::remove()
{
    std::thread thread;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_thread.joinable())
            return;
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        for (int signo : watched)
            ::sigaction(signo, &action, nullptr);
        signalPipe = -1;
        ssize_t written = ::write(m_pipe[1], &stopByte, 1);
        (void)written;
        thread = std::move(m_thread);
        m_handler = nullptr;
    }
    // The join waits until the lock is released, because run takes m_mutex to copy the handler and
    // would otherwise block forever.
    thread.join();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
    m_pipe[0] = m_pipe[1] = -1;
}

void PosixConsoleEvents::run(int readFd)
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(readFd, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == stopByte)
            return;
        Handler handler;
        {
            QMutexLocker lock(&m_mutex);
            handler = m_handler;
        }
        const bool handled = handler && handler(eventFor(byte));
        if (!handled) {
            // Not ours: the default behaviour of the signal ends the process.
            ::signal(byte, SIG_DFL);
            ::raise(byte);
        }
    }
}

} // namespace platform
