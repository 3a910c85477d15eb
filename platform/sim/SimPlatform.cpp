/*
 * Builds the simulated platform: one facility object per platform interface, all bound to the same
 * Machine, so state written through one facility is seen by the others. An optional scenario
 * playback drives the machine from its own thread. The accessors hand out references to facilities
 * that live as long as the platform. createFromEnvironment chooses an empty machine or a scenario
 * from an environment variable, and installMachine makes a fresh machine the current platform.
 */
#include "platform/sim/SimPlatform.h"
#include "platform/sim/ScenarioPlayback.h"

#include "platform/posix/PosixConsoleEvents.h"
#include "platform/sim/SimEventLog.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/SimServiceManager.h"
#include "platform/sim/SimUpdateChecker.h"
#include "platform/sim/SimNetworkAdapters.h"
#include "platform/sim/SimWlan.h"
#include "platform/sim/SimNetworkCost.h"
#include "platform/sim/SimFilterEngine.h"
#include "platform/sim/SimFirewallRules.h"
#include "platform/sim/SimSystemInfo.h"
#include "platform/sim/SimSecurityIdentifiers.h"
#include "platform/sim/SimProcesses.h"
#include "platform/sim/SimServiceNames.h"
#include "platform/sim/SimAppContainerChanges.h"
#include "platform/sim/SimIpHelper.h"
#include "platform/sim/SimKernelTrace.h"
#include "platform/sim/SimAccounts.h"
#include "platform/sim/SimExecutableFirewall.h"
#include "platform/sim/SimProcessTraffic.h"
#include "platform/sim/SimAppContainerCatalog.h"
#include "platform/sim/SimExecutableFiles.h"
#include "platform/sim/SimFileIcons.h"
#include "platform/sim/SimEssentialComponents.h"
#include "platform/sim/SimLoginItem.h"
#include "platform/sim/SimSystemEnvironment.h"

namespace platform {
namespace sim {

// m_systemInfo and m_loginItem are built with *m_registry, which works only because m_registry is
// declared, and therefore constructed, before them. Console events come from the POSIX
// implementation, not from the machine.
SimPlatform::SimPlatform(const QSharedPointer<Machine>& machine)
    : m_machine(machine), m_serviceManager(new SimServiceManager(machine)), m_eventLog(new SimEventLog(machine)),
      m_consoleEvents(new PosixConsoleEvents), m_registry(new SimRegistry(machine)),
      m_updateChecker(new SimUpdateChecker(machine)), m_networkAdapters(new SimNetworkAdapters(machine)),
      m_wlan(new SimWlan(machine)), m_networkCost(new SimNetworkCost(machine)),
      m_filterEngine(new SimFilterEngine(machine)), m_firewallRules(new SimFirewallRules(machine)),
      m_systemInfo(new SimSystemInfo(machine, *m_registry)), m_securityIdentifiers(new SimSecurityIdentifiers(machine)),
      m_processes(new SimProcesses(machine)), m_serviceNames(new SimServiceNames(machine)),
      m_appContainerChanges(new SimAppContainerChanges(machine)), m_ipHelper(new SimIpHelper(machine)),
      m_kernelTrace(new SimKernelTrace(machine)), m_accounts(new SimAccounts(machine)),
      m_processTraffic(new SimProcessTraffic(machine)), m_executableFirewall(new SimExecutableFirewall(machine)),
      m_systemEnvironment(new SimSystemEnvironment(machine)), m_executableFiles(new SimExecutableFiles(machine)),
      m_appContainerCatalog(new SimAppContainerCatalog(machine)), m_fileIcons(new SimFileIcons(machine)),
      m_loginItem(new SimLoginItem(*m_registry)), m_essentialComponents(new SimEssentialComponents)
{
}

// Resetting in the body stops the playback before any member is destroyed, whatever the
// declaration order.
SimPlatform::~SimPlatform()
{
    // The playback thread reads the filtering engine and the firewall: it ends before they do.
    m_playback.reset();
}

void SimPlatform::setPlayback(std::unique_ptr<ScenarioPlayback> playback)
{
    // Any previous playback is destroyed by this assignment while the facilities are still alive.
    m_playback = std::move(playback);
}

bool SimPlatform::hasCapability(Capability) const
{
    // Every capability is reported as present, whatever is asked.
    return true;
}

ServiceManager& SimPlatform::serviceManager()
{
    // Each accessor returns a reference to an owned facility, valid until the platform is
    // destroyed.
    return *m_serviceManager;
}

EventLog& SimPlatform::eventLog()
{
    return *m_eventLog;
}

ConsoleEvents& SimPlatform::consoleEvents()
{
    return *m_consoleEvents;
}

Registry& SimPlatform::registry()
{
    return *m_registry;
}

UpdateChecker& SimPlatform::updateChecker()
{
    return *m_updateChecker;
}

NetworkAdapters& SimPlatform::networkAdapters()
{
    return *m_networkAdapters;
}

Wlan& SimPlatform::wlan()
{
    return *m_wlan;
}

NetworkCost& SimPlatform::networkCost()
{
    return *m_networkCost;
}

FilterEngine& SimPlatform::filterEngine()
{
    return *m_filterEngine;
}

FirewallRules& SimPlatform::firewallRules()
{
    return *m_firewallRules;
}

SystemInfo& SimPlatform::systemInfo()
{
    return *m_systemInfo;
}

SecurityIdentifiers& SimPlatform::securityIdentifiers()
{
    return *m_securityIdentifiers;
}

Processes& SimPlatform::processes()
{
    return *m_processes;
}

ServiceNames& SimPlatform::serviceNames()
{
    return *m_serviceNames;
}

AppContainerChanges& SimPlatform::appContainerChanges()
{
    return *m_appContainerChanges;
}

IpHelper& SimPlatform::ipHelper()
{
    return *m_ipHelper;
}

KernelTrace& SimPlatform::kernelTrace()
{
    return *m_kernelTrace;
}

Accounts& SimPlatform::accounts()
{
    return *m_accounts;
}

ProcessTraffic& SimPlatform::processTraffic()
{
    return *m_processTraffic;
}

ExecutableFirewall& SimPlatform::executableFirewall()
{
    return *m_executableFirewall;
}

SystemEnvironment& SimPlatform::systemEnvironment()
{
    return *m_systemEnvironment;
}

ExecutableFiles& SimPlatform::executableFiles()
{
    return *m_executableFiles;
}

FileIcons& SimPlatform::fileIcons()
{
    return *m_fileIcons;
}

LoginItem& SimPlatform::loginItem()
{
    return *m_loginItem;
}

EssentialComponents& SimPlatform::essentialComponents()
{
    return *m_essentialComponents;
}

AppContainerCatalog& SimPlatform::appContainerCatalog()
{
    return *m_appContainerCatalog;
}

QString SimPlatform::controlSocketDirectory() const
{
    // The user's private runtime directory: nobody else can create a name in it.
    return runtimeDirectory();
}

QSharedPointer<Platform> createFromEnvironment(QString* error)
{
    // An unset or empty variable gives a machine with no playback. Machine::fromEnvironment
    // provides the machine in both branches.
    const QString scenario = QString::fromLocal8Bit(qgetenv("LORVANTA_SIM_SCENARIO"));
    if (scenario.isEmpty())
        return QSharedPointer<Platform>(new SimPlatform(Machine::fromEnvironment()));
    QString reason;
    // On failure the platform is null, and the reason is passed on only when error is non-null.
    const auto platform = createScenarioPlatform(Machine::fromEnvironment(), scenario, &reason);
    if (!platform && error)
        *error = QStringLiteral("Cannot load the scenario: %1").arg(reason);
    return platform;
}

QSharedPointer<Machine> installMachine(const QString& stateDirectory)
{
    auto machine = QSharedPointer<Machine>::create(stateDirectory);
    // The returned pointer shares the machine with the installed platform, so a caller can script
    // the same state the facilities act on.
    setInstance(QSharedPointer<Platform>(new SimPlatform(machine)));
    return machine;
}

} // namespace sim
} // namespace platform
