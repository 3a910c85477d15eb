#pragma once

#include <QSharedPointer>

#include "platform/SystemInfo.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// Version and architecture from the machine's SystemState.
class SimSystemInfo : public SystemInfo
{
public:
    explicit SimSystemInfo(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    bool versionAtLeast(quint32 major, quint32 minor, quint32 servicePackMajor) override;
    quint16 nativeArchitecture() override;
    QString description() override;

private:
    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
