/*
 * Simulates the app-container change notification interface on the machine's shared state. Each
 * call may first return a fault injected for its name. Registrations get sequential ids and are
 * kept with their callback and context. A change is delivered to a snapshot of those
 * registrations, and deliveryMutex makes unregistering wait for any delivery in progress.
 */
#include "platform/sim/SimAppContainerChanges.h"

#include <QMutexLocker>

#include <thread>

namespace platform {
namespace sim {

quint32 SimAppContainerChanges::loadModule()
{
    // An injected fault takes precedence; otherwise the result is the machine's configured load
    // error, where 0 means success.
    if (const quint32 code = m_machine->takeFault(QStringLiteral("AppContainerChanges.loadModule")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->appContainers().loadError;
}

bool SimAppContainerChanges::hasEntryPoint(const QString& name)
{
    QMutexLocker lock(&m_machine->mutex());
    return !m_machine->appContainers().missingEntryPoints.contains(name);
}

quint32 SimAppContainerChanges::registerForChanges(quint32 flags, const Callback& callback, void* context,
                                                   AppContainerRegistration* registration)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("AppContainerChanges.registerForChanges")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    AppContainerState& state = m_machine->appContainers();
    *registration = state.nextRegistration++;
    state.registrations.insert(*registration, AppContainerState::Registration{callback, context});
    return 0;
}

quint32 SimAppContainerChanges::unregisterForChanges(AppContainerRegistration registration)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("AppContainerChanges.unregisterForChanges")))
        return code;
    // Wait for a delivery in progress, then forget the registration.
    QMutexLocker delivery(&m_machine->appContainers().deliveryMutex);
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->appContainers().registrations.remove(registration) ? 0 : 87;
}

void SimAppContainerChanges::notify(Machine& machine, const AppContainerChange& change)
{
    // Callbacks run on another thread, and the caller waits for them. The registrations are copied
    // under the machine's mutex, so callbacks run without it and may call back into the machine.
    std::thread deliverer([&machine, change] {
        QMutexLocker delivery(&machine.appContainers().deliveryMutex);
        QList<AppContainerState::Registration> targets;
        {
            QMutexLocker lock(&machine.mutex());
            targets = machine.appContainers().registrations.values();
        }
        for (const auto& target : targets)
            target.callback(change, target.context);
    });
    deliverer.join();
}

} // namespace sim
} // namespace platform
