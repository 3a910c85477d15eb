#pragma once

#include <QSharedPointer>
#include <QString>

namespace platform {

class ConsoleEvents;
class EventLog;
class Registry;
class ServiceManager;

// What an implementation offers; callers degrade when a capability is missing.
enum class Capability {
    ServiceManager,
    EventLog,
    ConsoleEvents,
    Registry,
};

// The operating-system facilities of one machine, one object per facility, owned by the platform.
class Platform
{
public:
    virtual ~Platform();

    // "sim" or "linux".
    virtual QString name() const = 0;
    virtual bool hasCapability(Capability capability) const = 0;

    virtual ServiceManager& serviceManager() = 0;
    virtual EventLog& eventLog() = 0;
    virtual ConsoleEvents& consoleEvents() = 0;
    virtual Registry& registry() = 0;
};

// The platform of this process, chosen once by LORVANTA_PLATFORM (sim or linux), else the build's default.
Platform& current();
// Replaces the current platform (tests install a fresh simulated machine per case).
void setInstance(const QSharedPointer<Platform>& platform);
// Drops a replacement; the next current() chooses again.
void resetInstance();

// Per-user directory for runtime state (XDG_RUNTIME_DIR, else a private folder under the temporary directory).
QString runtimeDirectory();

} // namespace platform
