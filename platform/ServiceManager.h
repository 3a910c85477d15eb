#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace platform {

// Registration of a service, as given to install.
struct ServiceConfig
{
    QString name;
    QString displayName;
    QString description;
    QString executablePath;
    QStringList dependencies;
    bool autoStart = true;
    bool ownProcess = true;
    bool interactive = false;
    QString account; // empty: the local system account
    QString password;
};

// Service states, numbered as the service manager reports them.
enum class ServiceState : quint32 {
    Unknown = 0,
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// Control codes sent to a running service; user codes are 128 to 255.
enum ServiceControlCode : quint32 {
    ControlStop = 1,
    ControlPause = 2,
    ControlContinue = 3,
    ControlInterrogate = 4,
    ControlShutdown = 5,
};

// Error codes of the service manager.
enum ServiceError : quint32 {
    ErrorSuccess = 0,
    ErrorAccessDenied = 5,
    ErrorInvalidParameter = 87,
    ErrorServiceRequestTimeout = 1053,
    ErrorServiceNoThread = 1054,
    ErrorServiceAlreadyRunning = 1056,
    ErrorServiceDisabled = 1058,
    ErrorServiceDoesNotExist = 1060,
    ErrorServiceCannotAcceptControl = 1061,
    ErrorServiceNotActive = 1062,
    ErrorFailedServiceControllerConnect = 1063,
    ErrorServiceExists = 1073,
    ErrorServiceMarkedForDelete = 1072,
};

// The system's service manager: registrations on the controlling side, and the control dispatcher on the
// side of a process that runs as a service. Every operation returns 0 or an error code.
class ServiceManager
{
public:
    // Called on the dispatcher's thread once this process is connected as the service.
    using ServiceMain = std::function<void()>;
    // Called on the dispatcher's thread for each control request; returns after the request was handled.
    using ControlHandler = std::function<void(quint32 control)>;

    virtual ~ServiceManager();

    virtual bool isInstalled(const QString& name) = 0;
    virtual ServiceState state(const QString& name) = 0;
    // The registration of an installed service; false when it is not installed.
    virtual bool config(const QString& name, ServiceConfig* config) = 0;

    virtual quint32 install(const ServiceConfig& config) = 0;
    virtual quint32 uninstall(const QString& name) = 0;
    virtual quint32 start(const QString& name, const QStringList& arguments) = 0;
    // Sends a control code to a running service and waits until its handler has taken it.
    virtual quint32 control(const QString& name, quint32 code) = 0;

    // Service side. Connects this process to the manager as the named service, calls serviceMain, then
    // dispatches control requests to handler on the calling thread until the service reports Stopped.
    // Fails at once (1063) when the process was not started by the manager.
    virtual quint32 runDispatcher(const QString& name, const ServiceMain& serviceMain,
                                  const ControlHandler& handler) = 0;
    // Service side: the state this process reports for itself. May be called from any thread.
    virtual void reportState(const QString& name, ServiceState state) = 0;

    // Text of a system error code.
    virtual QString errorText(quint32 code) const;
};

} // namespace platform
