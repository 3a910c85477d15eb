#pragma once

#include <functional>

namespace platform {

// Console control events as the console delivers them.
enum ConsoleEvent : unsigned {
    ConsoleCtrlC = 0,
    ConsoleCtrlBreak = 1,
    ConsoleClose = 2,
    ConsoleLogoff = 5,
    ConsoleShutdown = 6,
};

// Console control events of this process. The handler runs on a thread of the platform (never the
// thread that installed it) and returns whether it handled the event; an unhandled event gets the
// default behaviour (the process ends).
class ConsoleEvents
{
public:
    using Handler = std::function<bool(unsigned event)>;
    virtual ~ConsoleEvents();
    virtual bool install(const Handler& handler) = 0;
    virtual void remove() = 0;
};

} // namespace platform
