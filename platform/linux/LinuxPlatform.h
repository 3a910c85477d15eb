#pragma once

#include <QSharedPointer>

#include <memory>

#include "platform/Platform.h"

namespace platform {
namespace linuxos {

class LinuxAccounts;
class LinuxExecutableFirewall;
class LinuxProcessTraffic;
class NetworkManagerClient;

// The real machine. The facilities this system has are served for real (process traffic and the executable
// firewall in the kernel, systemd, the journal, signals, accounts, network adapters, Wi-Fi and cost from
// NetworkManager); those of the other system answer
// hasCapability false and fail every call with the not-supported code.
class LinuxPlatform : public Platform
{
public:
    LinuxPlatform();
    ~LinuxPlatform() override;

    QString name() const override { return QStringLiteral("linux"); }
    bool hasCapability(Capability capability) const override;

    ServiceManager& serviceManager() override { return *m_serviceManager; }
    EventLog& eventLog() override { return *m_eventLog; }
    ConsoleEvents& consoleEvents() override { return *m_consoleEvents; }
    Registry& registry() override { return *m_registry; }
    UpdateChecker& updateChecker() override { return *m_updateChecker; }
    NetworkAdapters& networkAdapters() override { return *m_networkAdapters; }
    Wlan& wlan() override { return *m_wlan; }
    NetworkCost& networkCost() override { return *m_networkCost; }
    FilterEngine& filterEngine() override { return *m_filterEngine; }
    FirewallRules& firewallRules() override { return *m_firewallRules; }
    SystemInfo& systemInfo() override { return *m_systemInfo; }
    SecurityIdentifiers& securityIdentifiers() override { return *m_securityIdentifiers; }
    Processes& processes() override { return *m_processes; }
    ServiceNames& serviceNames() override { return *m_serviceNames; }
    AppContainerChanges& appContainerChanges() override { return *m_appContainerChanges; }
    IpHelper& ipHelper() override { return *m_ipHelper; }
    KernelTrace& kernelTrace() override { return *m_kernelTrace; }
    Accounts& accounts() override;
    ProcessTraffic& processTraffic() override;
    ExecutableFirewall& executableFirewall() override;
    SystemEnvironment& systemEnvironment() override { return *m_systemEnvironment; }
    ExecutableFiles& executableFiles() override { return *m_executableFiles; }
    AppContainerCatalog& appContainerCatalog() override { return *m_appContainerCatalog; }
    FileIcons& fileIcons() override { return *m_fileIcons; }
    LoginItem& loginItem() override { return *m_loginItem; }
    EssentialComponents& essentialComponents() override { return *m_essentialComponents; }

    // /run/lorvanta: root's, 0755, created when missing (systemd creates it as the unit's runtime directory).
    QString controlSocketDirectory() const override;

private:
    std::unique_ptr<ServiceManager> m_serviceManager;
    std::unique_ptr<EventLog> m_eventLog;
    std::unique_ptr<ConsoleEvents> m_consoleEvents;
    std::unique_ptr<Registry> m_registry;
    std::unique_ptr<UpdateChecker> m_updateChecker;
    std::shared_ptr<NetworkManagerClient> m_networkManager;
    std::unique_ptr<NetworkAdapters> m_networkAdapters;
    std::unique_ptr<Wlan> m_wlan;
    std::unique_ptr<NetworkCost> m_networkCost;
    std::unique_ptr<FilterEngine> m_filterEngine;
    std::unique_ptr<FirewallRules> m_firewallRules;
    std::unique_ptr<SystemInfo> m_systemInfo;
    std::unique_ptr<SecurityIdentifiers> m_securityIdentifiers;
    std::unique_ptr<Processes> m_processes;
    std::unique_ptr<ServiceNames> m_serviceNames;
    std::unique_ptr<AppContainerChanges> m_appContainerChanges;
    std::unique_ptr<IpHelper> m_ipHelper;
    std::unique_ptr<KernelTrace> m_kernelTrace;
    std::unique_ptr<LinuxAccounts> m_accounts;
    std::unique_ptr<LinuxProcessTraffic> m_processTraffic;
    std::unique_ptr<LinuxExecutableFirewall> m_executableFirewall;
    std::unique_ptr<SystemEnvironment> m_systemEnvironment;
    std::unique_ptr<ExecutableFiles> m_executableFiles;
    std::unique_ptr<AppContainerCatalog> m_appContainerCatalog;
    std::unique_ptr<FileIcons> m_fileIcons;
    std::unique_ptr<LoginItem> m_loginItem;
    std::unique_ptr<EssentialComponents> m_essentialComponents;
};

// Creates the Linux platform; null with *error when this machine cannot run it.
QSharedPointer<Platform> create(QString* error);

} // namespace linuxos
} // namespace platform
