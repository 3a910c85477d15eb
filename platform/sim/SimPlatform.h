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

// The simulated machine behind the platform interface.
class SimPlatform : public Platform
{
public:
    explicit SimPlatform(const QSharedPointer<Machine>& machine);
    ~SimPlatform() override;

    QString name() const override { return QStringLiteral("sim"); }
    bool hasCapability(Capability capability) const override;

    ServiceManager& serviceManager() override;
    EventLog& eventLog() override;
    ConsoleEvents& consoleEvents() override;
    Registry& registry() override;

    const QSharedPointer<Machine>& machine() const { return m_machine; }

private:
    QSharedPointer<Machine> m_machine;
    std::unique_ptr<SimServiceManager> m_serviceManager;
    std::unique_ptr<SimEventLog> m_eventLog;
    std::unique_ptr<ConsoleEvents> m_consoleEvents;
    std::unique_ptr<SimRegistry> m_registry;
};

// Installs a fresh simulated machine with its state in stateDirectory as the current platform.
QSharedPointer<Machine> installMachine(const QString& stateDirectory);

} // namespace sim
} // namespace platform
