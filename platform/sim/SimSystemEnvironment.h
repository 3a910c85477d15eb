/*
 * Declares the environment lookup backed by the shared simulated Machine; value returns false and
 * leaves its output unset for an absent name.
 */
#pragma once

#include <QSharedPointer>

#include "platform/SystemEnvironment.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// The machine's EnvironmentState.
class SimSystemEnvironment : public SystemEnvironment
{
public:
    explicit SimSystemEnvironment(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    bool value(const QString& name, QString* value) override;

private:
    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
