#pragma once

#include <QString>
#include <QStringList>

#include <atomic>

// A minimal service framework: the command line that installs, controls and runs a service, its
// registration parameters, event-log reporting, and the threading of a process started by the
// service manager (a handler thread runs the control dispatcher; the main thread runs the application).
class QtServiceBase
{
public:
    enum MessageType { Success = 0, Error, Warning, Information };
    enum ServiceFlag { Default = 0x00, CanBeSuspended = 0x01, CannotBeStopped = 0x02, NeedsStopOnShutdown = 0x04 };
    Q_DECLARE_FLAGS(ServiceFlags, ServiceFlag)
    enum StartupType { AutoStartup = 0, ManualStartup };

    QtServiceBase(int argc, char** argv, const QString& name);
    virtual ~QtServiceBase();

    QString serviceName() const { return m_name; }
    QString serviceDescription() const { return m_description; }
    void setServiceDescription(const QString& description) { m_description = description; }
    StartupType startupType() const { return m_startupType; }
    void setStartupType(StartupType type) { m_startupType = type; }
    ServiceFlags serviceFlags() const { return m_flags; }
    void setServiceFlags(ServiceFlags flags) { m_flags = flags; }
    QStringList dependencies() const { return m_dependencies; }
    void setDependencies(const QStringList& dependencies) { m_dependencies = dependencies; }

    // Runs the command line; returns the process's exit code.
    int exec();

    // Writes an entry to the system event log under the service name.
    void logMessage(const QString& message, MessageType type = Success);

    static QtServiceBase* instance();

    virtual void start() = 0;
    virtual void stop();
    virtual void pause();
    virtual void resume();
    virtual void processCommand(int code);

protected:
    virtual void createApplication(int& argc, char** argv) = 0;
    virtual int executeApplication() = 0;

private:
    int install(const QString& account, const QString& password);
    int uninstall();
    bool removeLeftDenies();
    int version();
    int runConsole();
    int runService();
    int terminate();
    int sendControl(quint32 code, const char* failure);
    QString executablePath() const;

    QString m_name;
    QString m_description;
    StartupType m_startupType = AutoStartup;
    ServiceFlags m_flags = Default;
    QStringList m_dependencies;
    int m_argc;
    char** m_argv;
    QStringList m_args;
    std::atomic<bool> m_applicationReady{false};
};

Q_DECLARE_OPERATORS_FOR_FLAGS(QtServiceBase::ServiceFlags)

// The framework bound to an application class (QCoreApplication for a service without a GUI).
template <typename Application> class QtService : public QtServiceBase
{
public:
    QtService(int argc, char** argv, const QString& name) : QtServiceBase(argc, argv, name) {}
    ~QtService() override { delete m_app; }

protected:
    Application* application() const { return m_app; }
    void createApplication(int& argc, char** argv) override { m_app = new Application(argc, argv); }
    int executeApplication() override { return Application::exec(); }

private:
    Application* m_app = nullptr;
};
