#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>

namespace platform {

class Accounts;
class AppContainerCatalog;
class AppContainerChanges;
class ConsoleEvents;
class IpHelper;
class KernelTrace;
class Processes;
class SecurityIdentifiers;
class ServiceNames;
class SystemInfo;
class EventLog;
class ExecutableFirewall;
class ExecutableFiles;
class FileIcons;
class EssentialComponents;
class LoginItem;
class FilterEngine;
class FirewallRules;
class NetworkAdapters;
class NetworkCost;
class ProcessTraffic;
class Registry;
class ServiceManager;
class SystemEnvironment;
class UpdateChecker;
class Wlan;

// What an implementation offers; callers degrade when a capability is missing.
enum class Capability {
    ServiceManager,
    EventLog,
    ConsoleEvents,
    Registry,
    UpdateChecker,
    NetworkAdapters,
    Wlan,
    NetworkCost,
    FilterEngine,
    FirewallRules,
    SystemInfo,
    SecurityIdentifiers,
    Processes,
    ServiceNames,
    AppContainerChanges,
    IpHelper,
    KernelTrace,
    Accounts,
    ProcessTraffic,
    ExecutableFirewall,
    SystemEnvironment,
    ExecutableFiles,
    AppContainerCatalog,
    FileIcons,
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
    virtual UpdateChecker& updateChecker() = 0;
    virtual NetworkAdapters& networkAdapters() = 0;
    virtual Wlan& wlan() = 0;
    virtual NetworkCost& networkCost() = 0;
    virtual FilterEngine& filterEngine() = 0;
    virtual FirewallRules& firewallRules() = 0;
    virtual SystemInfo& systemInfo() = 0;
    virtual SecurityIdentifiers& securityIdentifiers() = 0;
    virtual Processes& processes() = 0;
    virtual ServiceNames& serviceNames() = 0;
    virtual AppContainerChanges& appContainerChanges() = 0;
    virtual IpHelper& ipHelper() = 0;
    virtual KernelTrace& kernelTrace() = 0;
    virtual Accounts& accounts() = 0;
    // The Linux-shaped facilities: traffic per process and executable, and refusal per executable.
    virtual ProcessTraffic& processTraffic() = 0;
    virtual ExecutableFirewall& executableFirewall() = 0;
    virtual SystemEnvironment& systemEnvironment() = 0;
    virtual ExecutableFiles& executableFiles() = 0;
    virtual AppContainerCatalog& appContainerCatalog() = 0;
    virtual FileIcons& fileIcons() = 0;
    // The client on the user's desktop: its login item, and the system components it always lets through.
    virtual LoginItem& loginItem() = 0;
    virtual EssentialComponents& essentialComponents() = 0;

    // Directory of the control socket: one where only the service's own account can create names.
    virtual QString controlSocketDirectory() const = 0;
};

// The platform of this process, chosen once by LORVANTA_PLATFORM (sim or linux), else the build's default.
Platform& current();
// Replaces the current platform (tests install a fresh simulated machine per case).
void setInstance(const QSharedPointer<Platform>& platform);
// Drops a replacement; the next current() chooses again.
void resetInstance();

// The implementations built into this program ("sim", "linux"), and the one used when LORVANTA_PLATFORM is unset.
QStringList builtinPlatforms();
QString defaultPlatformName();
// Creates the named implementation; null with *error when it is not built or cannot start.
QSharedPointer<Platform> createBuiltin(const QString& name, QString* error);

// Per-user directory for runtime state: XDG_RUNTIME_DIR, else lorvanta-runtime-<uid> under the temporary
// directory, created 0700. Used only when it is a real directory owned by this uid with mode 0700; otherwise
// the process stops with a message naming the directory and the problem.
QString runtimeDirectory();
// Creates path 0700 when missing; true when it is a directory (not a symbolic link) owned by the effective
// uid with mode 0700, else false with *error naming the path and the problem.
bool ensurePrivateDirectory(const QString& path, QString* error);
// open(2) of a file in a private directory: never through a symbolic link, created 0600. Returns the
// descriptor or -1 with errno set.
int openPrivateFile(const QString& path, int flags);

} // namespace platform
