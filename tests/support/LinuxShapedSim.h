/*
 * Presents the simulated platform with fewer capabilities. LinuxShapedSim holds a shared pointer
 * to another Platform and forwards every accessor, the name and the socket directory to it. Only
 * hasCapability answers differently. LinuxSimFixture creates a machine in its own temporary
 * folder, wraps a SimPlatform for it in LinuxShapedSim and installs that as the current platform.
 * Accessors for hidden facilities, such as filterEngine() or kernelTrace(), still return the
 * simulated objects, so the reduction shows only through hasCapability.
 */
#pragma once

#include <QSharedPointer>
#include <QTemporaryDir>

#include "platform/Platform.h"
#include "platform/sim/Machine.h"

namespace testsupport {

// The simulated machine as a Linux system shows it: no kernel trace session, filtering engine, firewall rules
// or owner tables, so the service takes its Linux path over the simulated ProcessTraffic and
// ExecutableFirewall. Every facility is the simulated machine's.
class LinuxShapedSim : public platform::Platform
{
public:
    // Shared ownership keeps the wrapped platform alive as long as the wrapper; LinuxSimFixture
    // passes one it created itself.
    explicit LinuxShapedSim(const QSharedPointer<platform::Platform>& sim) : m_sim(sim) {}

    // Reports the wrapped platform's name, so the wrapper is not told apart by name.
    QString name() const override { return m_sim->name(); }
    bool hasCapability(platform::Capability capability) const override;

    platform::ServiceManager& serviceManager() override { return m_sim->serviceManager(); }
    platform::EventLog& eventLog() override { return m_sim->eventLog(); }
    platform::ConsoleEvents& consoleEvents() override { return m_sim->consoleEvents(); }
    platform::Registry& registry() override { return m_sim->registry(); }
    platform::UpdateChecker& updateChecker() override { return m_sim->updateChecker(); }
    platform::NetworkAdapters& networkAdapters() override { return m_sim->networkAdapters(); }
    platform::Wlan& wlan() override { return m_sim->wlan(); }
    platform::NetworkCost& networkCost() override { return m_sim->networkCost(); }
    // Returns the simulated engine although hasCapability reports FilterEngine missing; the same
    // holds for firewallRules, ipHelper and kernelTrace.
    platform::FilterEngine& filterEngine() override { return m_sim->filterEngine(); }
    platform::FirewallRules& firewallRules() override { return m_sim->firewallRules(); }
    platform::SystemInfo& systemInfo() override { return m_sim->systemInfo(); }
    platform::SecurityIdentifiers& securityIdentifiers() override { return m_sim->securityIdentifiers(); }
    platform::Processes& processes() override { return m_sim->processes(); }
    platform::ServiceNames& serviceNames() override { return m_sim->serviceNames(); }
    platform::AppContainerChanges& appContainerChanges() override { return m_sim->appContainerChanges(); }
    platform::IpHelper& ipHelper() override { return m_sim->ipHelper(); }
    platform::KernelTrace& kernelTrace() override { return m_sim->kernelTrace(); }
    platform::Accounts& accounts() override { return m_sim->accounts(); }
    platform::ProcessTraffic& processTraffic() override { return m_sim->processTraffic(); }
    platform::ExecutableFirewall& executableFirewall() override { return m_sim->executableFirewall(); }
    platform::SystemEnvironment& systemEnvironment() override { return m_sim->systemEnvironment(); }
    platform::ExecutableFiles& executableFiles() override { return m_sim->executableFiles(); }
    platform::AppContainerCatalog& appContainerCatalog() override { return m_sim->appContainerCatalog(); }
    platform::FileIcons& fileIcons() override { return m_sim->fileIcons(); }
    platform::LoginItem& loginItem() override { return m_sim->loginItem(); }
    platform::EssentialComponents& essentialComponents() override { return m_sim->essentialComponents(); }
    QString controlSocketDirectory() const override { return m_sim->controlSocketDirectory(); }

private:
    // Target of every forwarded call.
    QSharedPointer<platform::Platform> m_sim;
};

// A fresh simulated machine shown as a Linux system, installed as the current platform.
class LinuxSimFixture
{
public:
    LinuxSimFixture();
    ~LinuxSimFixture();
    // Shared with the SimPlatform made in the constructor, so tests can reach and change the
    // machine's state through it.
    QSharedPointer<platform::sim::Machine> machine;

private:
    // Folder holding the machine's files; it is removed with the fixture.
    QTemporaryDir m_dir;
};

} // namespace testsupport
