#pragma once

#include <QSharedPointer>

#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// Version and architecture from the machine's SystemState; the machine's identifier from its registry.
class SimSystemInfo : public SystemInfo
{
public:
    SimSystemInfo(const QSharedPointer<Machine>& machine, Registry& registry) : m_machine(machine), m_registry(registry)
    {
    }

    bool versionAtLeast(quint32 major, quint32 minor, quint32 servicePackMajor) override;
    quint16 nativeArchitecture() override;
    QString description() override;
    // HKLM\SOFTWARE\Microsoft\Cryptography's MachineGuid.
    QString machineIdentifier() override;

private:
    QSharedPointer<Machine> m_machine;
    Registry& m_registry;
};

} // namespace sim
} // namespace platform
