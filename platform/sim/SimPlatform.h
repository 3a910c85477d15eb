/*
 * Declares SimPlatform, which owns one simulated facility per Platform interface over a shared
 * Machine plus an optional scenario playback, and the two functions that create a simulated
 * platform for the process. The facilities are forward-declared and held by unique_ptr, so the
 * destructor must be defined out of line, where their types are complete. The facilities must
 * outlive the playback that uses them, and both the destructor and the member order ensure this.
 */
#pragma once

#include <QSharedPointer>

#include <memory>

#include "platform/Platform.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

class SimEventLog;
class SimRegistry;
class SimServiceManager;
class SimUpdateChecker;
class SimNetworkAdapters;
class SimWlan;
class SimNetworkCost;
class SimFilterEngine;
class SimFirewallRules;
class SimSystemInfo;
class SimSecurityIdentifiers;
class SimProcesses;
class SimServiceNames;
class SimAppContainerChanges;
class SimIpHelper;
class SimKernelTrace;
class SimAccounts;
class SimProcessTraffic;
class SimExecutableFirewall;
class ScenarioPlayback;
class SimSystemEnvironment;
class SimExecutableFiles;
class SimAppContainerCatalog;
class SimFileIcons;

// The simulated machine behind the platform interface.
class SimPlatform : public Platform
{
public:
    // Every facility gets the same machine, so they share one simulated state.
    explicit SimPlatform(const QSharedPointer<Machine>& machine);
    ~SimPlatform() override;

    // The fixed name "sim" identifies this platform.
    QString name() const override { return QStringLiteral("sim"); }
    bool hasCapability(Capability capability) const override;

    ServiceManager& serviceManager() override;
    EventLog& eventLog() override;
    ConsoleEvents& consoleEvents() override;
    Registry& registry() override;
    UpdateChecker& updateChecker() override;
    NetworkAdapters& networkAdapters() override;
    Wlan& wlan() override;
    NetworkCost& networkCost() override;
    FilterEngine& filterEngine() override;
    FirewallRules& firewallRules() override;
    SystemInfo& systemInfo() override;
    SecurityIdentifiers& securityIdentifiers() override;
    Processes& processes() override;
    ServiceNames& serviceNames() override;
    AppContainerChanges& appContainerChanges() override;
    IpHelper& ipHelper() override;
    KernelTrace& kernelTrace() override;
    Accounts& accounts() override;
    ProcessTraffic& processTraffic() override;
    ExecutableFirewall& executableFirewall() override;
    SystemEnvironment& systemEnvironment() override;
    ExecutableFiles& executableFiles() override;
    AppContainerCatalog& appContainerCatalog() override;
    FileIcons& fileIcons() override;
    LoginItem& loginItem() override;
    EssentialComponents& essentialComponents() override;
    QString controlSocketDirectory() const override;

    // Gives scripting access to the same machine the facilities act on.
    const QSharedPointer<Machine>& machine() const { return m_machine; }
    // The scenario playing on this machine; it uses the facilities, so it is stopped and joined first when
    // the platform goes.
    void setPlayback(std::unique_ptr<ScenarioPlayback> playback);

private:
    QSharedPointer<Machine> m_machine;
    // Most facilities are held by their concrete simulated type; console events, the login item
    // and the essential components are held by interface.
    std::unique_ptr<SimServiceManager> m_serviceManager;
    std::unique_ptr<SimEventLog> m_eventLog;
    std::unique_ptr<ConsoleEvents> m_consoleEvents;
    // Declared before m_systemInfo and m_loginItem, which keep references to it, so it is
    // constructed before them and destroyed after them.
    std::unique_ptr<SimRegistry> m_registry;
    std::unique_ptr<SimUpdateChecker> m_updateChecker;
    std::unique_ptr<SimNetworkAdapters> m_networkAdapters;
    std::unique_ptr<SimWlan> m_wlan;
    std::unique_ptr<SimNetworkCost> m_networkCost;
    std::unique_ptr<SimFilterEngine> m_filterEngine;
    std::unique_ptr<SimFirewallRules> m_firewallRules;
    std::unique_ptr<SimSystemInfo> m_systemInfo;
    std::unique_ptr<SimSecurityIdentifiers> m_securityIdentifiers;
    std::unique_ptr<SimProcesses> m_processes;
    std::unique_ptr<SimServiceNames> m_serviceNames;
    std::unique_ptr<SimAppContainerChanges> m_appContainerChanges;
    std::unique_ptr<SimIpHelper> m_ipHelper;
    std::unique_ptr<SimKernelTrace> m_kernelTrace;
    std::unique_ptr<SimAccounts> m_accounts;
    std::unique_ptr<SimProcessTraffic> m_processTraffic;
    std::unique_ptr<SimExecutableFirewall> m_executableFirewall;
    std::unique_ptr<SimSystemEnvironment> m_systemEnvironment;
    std::unique_ptr<SimExecutableFiles> m_executableFiles;
    std::unique_ptr<SimAppContainerCatalog> m_appContainerCatalog;
    std::unique_ptr<SimFileIcons> m_fileIcons;
    // Holds a reference into m_registry, which outlives it because it is declared earlier.
    std::unique_ptr<LoginItem> m_loginItem;
    std::unique_ptr<EssentialComponents> m_essentialComponents;
    // Declared last, so it is destroyed first even without the explicit reset in the destructor.
    std::unique_ptr<ScenarioPlayback> m_playback;
};

// The simulated machine of this process: loaded from the scenario named by LORVANTA_SIM_SCENARIO and playing
// it, else an empty machine. Null with *error when the scenario cannot be used.
QSharedPointer<Platform> createFromEnvironment(QString* error);

// Installs a fresh simulated machine with its state in stateDirectory as the current platform.
QSharedPointer<Machine> installMachine(const QString& stateDirectory);

} // namespace sim
} // namespace platform
