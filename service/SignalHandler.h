#pragma once

#include <set>

// Receives console control events as signal numbers: Ctrl+C is 2, Ctrl+Break 4, console close 8, logoff 16,
// shutdown 32.
// Only the signals in the mask reach handleSignal; one instance is active per process.
class SignalHandler
{
public:
    explicit SignalHandler(int mask);
    virtual ~SignalHandler();

    // Returns whether the signal was handled; unhandled signals get the console's default behaviour.
    virtual bool handleSignal(int signal) = 0;

    // Signal number for a console control event, 0 for an unknown one.
    static int signalForEvent(unsigned event);

private:
    bool dispatch(unsigned event);

    std::set<int> m_signals;
};
