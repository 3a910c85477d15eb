#pragma once

#include <QSharedPointer>

#include "platform/AppContainerChanges.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// The network-isolation module of the machine's AppContainerState.
class SimAppContainerChanges : public AppContainerChanges
{
public:
    explicit SimAppContainerChanges(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 loadModule() override;
    bool hasEntryPoint(const QString& name) override;
    quint32 registerForChanges(quint32 flags, const Callback& callback, void* context,
                               AppContainerRegistration* registration) override;
    quint32 unregisterForChanges(AppContainerRegistration registration) override;

    // Scripting: delivers a change to every registration on a thread of the simulation and returns once
    // the callbacks have run.
    static void notify(Machine& machine, const AppContainerChange& change);

private:
    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
