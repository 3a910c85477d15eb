#pragma once

#include <QMutex>
#include <QString>

#include "platform/ServiceManager.h"

namespace platform {
namespace linuxos {

// Services as systemd units in /etc/systemd/system (<name>.service). Where systemd runs, install enables and
// starts the unit, uninstall stops and disables it, and state asks systemctl; elsewhere the unit is only written
// and the log says how to start the program. On the service side a process started by systemd (INVOCATION_ID
// set) is the service: SIGTERM is its stop request.
class SystemdServiceManager : public ServiceManager
{
public:
    // unitDirectory: where units are written (tests give their own).
    explicit SystemdServiceManager(const QString& unitDirectory = QStringLiteral("/etc/systemd/system"));
    ~SystemdServiceManager() override;

    bool isInstalled(const QString& name) override;
    ServiceState state(const QString& name) override;
    bool config(const QString& name, ServiceConfig* config) override;
    quint32 install(const ServiceConfig& config) override;
    quint32 uninstall(const QString& name) override;
    quint32 start(const QString& name, const QStringList& arguments) override;
    quint32 control(const QString& name, quint32 code) override;
    quint32 runDispatcher(const QString& name, const ServiceMain& serviceMain,
                          const ControlHandler& handler) override;
    void reportState(const QString& name, ServiceState state) override;

    // The unit file's text for a registration (what install writes).
    static QByteArray unitText(const ServiceConfig& config);
    static bool systemdRunning();

private:
    QString unitPath(const QString& name) const;
    static bool validName(const QString& name);
    static int systemctl(const QStringList& arguments, QByteArray* output = nullptr);

    QString m_unitDirectory;
    int m_stopped = -1; // eventfd written when the service reports Stopped
};

} // namespace linuxos
} // namespace platform
