#include "platform/sim/SimPlatform.h"

#include "platform/posix/PosixConsoleEvents.h"
#include "platform/sim/SimEventLog.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/SimServiceManager.h"

namespace platform {
namespace sim {

SimPlatform::SimPlatform(const QSharedPointer<Machine>& machine)
    : m_machine(machine), m_serviceManager(new SimServiceManager(machine)), m_eventLog(new SimEventLog(machine)),
      m_consoleEvents(new PosixConsoleEvents), m_registry(new SimRegistry(machine))
{
}

SimPlatform::~SimPlatform() = default;

bool SimPlatform::hasCapability(Capability) const
{
    return true;
}

ServiceManager& SimPlatform::serviceManager()
{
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

QSharedPointer<Machine> installMachine(const QString& stateDirectory)
{
    auto machine = QSharedPointer<Machine>::create(stateDirectory);
    setInstance(QSharedPointer<Platform>(new SimPlatform(machine)));
    return machine;
}

} // namespace sim
} // namespace platform
