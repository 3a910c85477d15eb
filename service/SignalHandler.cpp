/*
 * Routes console control events to one active handler object. The constructor keeps the accepted
 * signal numbers and installs a process-wide callback that reads the active pointer. dispatch
 * turns each event into a signal number and calls handleSignal only for accepted ones.
 */
#include "service/SignalHandler.h"

#include <atomic>

#include "platform/ConsoleEvents.h"
#include "platform/Platform.h"

namespace {
std::atomic<SignalHandler*> activeHandler{nullptr};
}

SignalHandler::SignalHandler(int mask)
{
    // Mask bits other than 1, 2, 4, 8, 16 and 32 are ignored.
    for (int bit : {1, 2, 4, 8, 16, 32}) {
        if (mask & bit)
            m_signals.insert(bit);
    }
    // A later instance replaces the active one.
    activeHandler = this;
    platform::current().consoleEvents().install([](unsigned event) {
        SignalHandler* handler = activeHandler;
        return handler && handler->dispatch(event);
    });
}

SignalHandler::~SignalHandler()
{
    SignalHandler* self = this;
    // Only the instance that is still active clears the pointer and removes the callback, so
    // destroying a replaced instance leaves the newer one installed.
    if (activeHandler.compare_exchange_strong(self, nullptr))
        platform::current().consoleEvents().remove();
}

int SignalHandler::signalForEvent(unsigned event)
{
    switch (event) {
    case platform::ConsoleCtrlC:
        return 2;
    case platform::ConsoleCtrlBreak:
        return 4;
    case platform::ConsoleClose:
        return 8;
    case platform::ConsoleLogoff:
        return 16;
    case platform::ConsoleShutdown:
        return 32;
    default:
        return 0;
    }
}

bool SignalHandler::dispatch(unsigned event)
{
    const int signal = signalForEvent(event);
    // Returning false leaves the event to the console's default behaviour.
    if (signal == 0 || m_signals.count(signal) == 0)
        return false;
    return handleSignal(signal);
}
