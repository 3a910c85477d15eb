#pragma once

#include <QJsonObject>
#include <QSharedPointer>

#include <atomic>

#include "platform/ServiceManager.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// Service manager of the simulated machine. Registrations live in the machine's services.json; start
// spawns the registered program with LORVANTA_SIM_SERVICE naming the service, which is how the
// dispatcher knows it was started by the manager. Control requests travel over a local socket per
// running service, served by its dispatcher thread.
class SimServiceManager : public ServiceManager
{
public:
    explicit SimServiceManager(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    bool isInstalled(const QString& name) override;
    ServiceState state(const QString& name) override;
    bool config(const QString& name, ServiceConfig* config) override;
    quint32 install(const ServiceConfig& config) override;
    quint32 uninstall(const QString& name) override;
    quint32 start(const QString& name, const QStringList& arguments) override;
    quint32 control(const QString& name, quint32 code) override;
    quint32 runDispatcher(const QString& name, const ServiceMain& serviceMain, const ControlHandler& handler) override;
    void reportState(const QString& name, ServiceState state) override;

    // The environment variable a started service process finds its name in.
    static const char* startedByVariable() { return "LORVANTA_SIM_SERVICE"; }

private:
    QJsonObject load();
    bool save(const QJsonObject& services);
    QString controlSocketPath(const QString& name) const;
    void setEntryState(const QString& name, ServiceState state, qint64 pid);

    QSharedPointer<Machine> m_machine;
    std::atomic<bool> m_stopped{false};
};

} // namespace sim
} // namespace platform
