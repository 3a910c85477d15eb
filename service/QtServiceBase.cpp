/*
 * Turns the process's command line into one action: installing, uninstalling, querying,
 * controlling or running the service, either under the service manager or as a console
 * application. exec picks the action from the first argument. The control actions go through the
 * platform service manager. runService runs the manager's dispatcher on a second thread and the
 * application's event loop on the main thread. Control requests from the dispatcher are handed to
 * the main thread and wait there until handled, once m_applicationReady shows the application
 * exists.
 */
#include "service/QtServiceBase.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <thread>

#include "logging/Logging.h"
#include "common/ControlSocket.h"
#include "platform/EventLog.h"
#include "platform/ExecutableFirewall.h"
#include "platform/Platform.h"
#include "platform/ServiceManager.h"

using platform::ServiceState;

namespace {
// Set by the most recent constructor and cleared only by that same object's destructor, so
// destroying an older instance leaves a newer one's pointer in place.
QtServiceBase* serviceInstance = nullptr;

// Local 8-bit encoding for the printf and fprintf output below.
QByteArray local(const QString& text)
{
    return text.toLocal8Bit();
}
} // namespace

QtServiceBase::QtServiceBase(int argc, char** argv, const QString& name) : m_name(name), m_argc(argc), m_argv(argv)
{
    // m_args keeps a decoded copy of every argument; runConsole later rewrites m_argv but not
    // m_args.
    for (int i = 0; i < argc; ++i)
        m_args.append(QString::fromLocal8Bit(argv[i]));
    serviceInstance = this;
}

QtServiceBase::~QtServiceBase()
{
    if (serviceInstance == this)
        serviceInstance = nullptr;
}

QtServiceBase* QtServiceBase::instance()
{
    return serviceInstance;
}

// The defaults do nothing; a subclass overrides the handlers it supports.
void QtServiceBase::stop() {}
void QtServiceBase::pause() {}
void QtServiceBase::resume() {}
void QtServiceBase::processCommand(int) {}

QString QtServiceBase::executablePath() const
{
    const QString program = m_args.value(0);
    // /proc/self/exe resolves to the running binary where that link exists; otherwise argv[0] is
    // made absolute against the current directory.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists())
        return self.canonicalFilePath();
    return QFileInfo(program).absoluteFilePath();
}

void QtServiceBase::logMessage(const QString& message, MessageType type)
{
    // Success and Information both become information entries; only Error and Warning change the
    // type.
    platform::EventType eventType = platform::EventType::Information;
    if (type == Error)
        eventType = platform::EventType::Error;
    else if (type == Warning)
        eventType = platform::EventType::Warning;
    platform::current().eventLog().report(m_name, eventType, message);
}

int QtServiceBase::exec()
{
    // Only the first argument selects the action, each in a short and a long form; an empty or
    // unknown first argument falls through to runService, the path taken when the service manager
    // starts the process.
    const QString a = m_args.value(1);
    if (a == QLatin1String("-i") || a == QLatin1String("-install"))
        return install(m_args.value(2), m_args.value(3));
    if (a == QLatin1String("-u") || a == QLatin1String("-uninstall"))
        return uninstall();
    if (a == QLatin1String("-v") || a == QLatin1String("-version"))
        return version();
    if (a == QLatin1String("-e") || a == QLatin1String("-exec"))
        return runConsole();
    if (a == QLatin1String("-t") || a == QLatin1String("-terminate"))
        return terminate();
    if (a == QLatin1String("-p") || a == QLatin1String("-pause"))
        return sendControl(platform::ControlPause, nullptr);
    if (a == QLatin1String("-r") || a == QLatin1String("-resume"))
        return sendControl(platform::ControlContinue, nullptr);
    if (a == QLatin1String("-c") || a == QLatin1String("-command")) {
        bool ok = false;
        // A non-numeric argument becomes 0. Codes 0 to 127 are sent as 128 to 255, which the
        // handler in runService turns back by subtracting 128; e.g. "-c 5" sends 133 and
        // processCommand receives 5.
        int code = m_args.value(2).toInt(&ok);
        if (!ok)
            code = 0;
        if (code < 0 || code > 127) {
            fprintf(stderr, "The command code must be between 0 and 127\n");
            return -1;
        }
        return sendControl(quint32(code) + 128, nullptr);
    }
    if (a == QLatin1String("-h") || a == QLatin1String("-help")) {
        printf("\n%s -[i|u|e|s|v|h]\n"
               "\t-i(nstall) [account] [password]\t: Install the service, optionally using given account and "
               "password\n"
               "\t-u(ninstall)\t: Uninstall the service.\n"
               "\t-e(xec)\t\t: Run as a regular application. Useful for debugging.\n"
               "\t-t(erminate)\t: Stop the service.\n"
               "\t-c(ommand) num\t: Send command code num to the service.\n"
               "\t-v(ersion)\t: Print version and status information.\n"
               "\t-h(elp)   \t: Show this help\n"
               "\tNo arguments\t: Start the service.\n",
               local(m_args.value(0)).constData());
        return 0;
    }
    return runService();
}

int QtServiceBase::install(const QString& givenAccount, const QString& password)
{
    platform::ServiceManager& manager = platform::current().serviceManager();
    // Installing an already installed service is reported but still exits with 0.
    if (manager.isInstalled(m_name)) {
        printf("The service %s is already installed\n", local(m_name).constData());
        return 0;
    }
    platform::ServiceConfig config;
    config.name = m_name;
    config.displayName = m_name;
    config.description = m_description;
    config.executablePath = executablePath();
    config.dependencies = m_dependencies;
    config.autoStart = m_startupType == AutoStartup;
    config.ownProcess = true;
    config.interactive = false;
    // An account ending in \LocalSystem is cleared, so no password is passed; a bare user name
    // gets the local-machine prefix, e.g. "svcuser" becomes ".\svcuser", while "DOMAIN\svcuser"
    // stays as given.
    QString account = givenAccount;
    if (account.endsWith(QLatin1String("\\LocalSystem")))
        account.clear();
    else if (!account.isEmpty() && !account.contains(QLatin1Char('\\')))
        account.prepend(QLatin1String(".\\"));
    config.account = account;
    if (!account.isEmpty())
        config.password = password;
    const quint32 code = manager.install(config);
    if (code != platform::ErrorSuccess) {
        qCDebug(lcService) << "CreateService failed" << code;
        printf("The service %s could not be installed\n", local(m_name).constData());
        return -1;
    }
    printf("The service %s has been installed under: %s\n", local(m_name).constData(),
           local(config.executablePath).constData());
    return 0;
}

int QtServiceBase::uninstall()
{
    platform::ServiceManager& manager = platform::current().serviceManager();
    // Denies left in the kernel are cleared even when the service is not installed, so
    // uninstalling again can still remove them.
    if (!manager.isInstalled(m_name)) {
        printf("The service %s is not installed\n", local(m_name).constData());
        return removeLeftDenies() ? 0 : -1;
    }
    if (manager.uninstall(m_name) != platform::ErrorSuccess) {
        fprintf(stderr, "The service %s could not be uninstalled\n", local(m_name).constData());
        return -1;
    }
    printf("The service %s has been uninstalled.\n", local(m_name).constData());
    return removeLeftDenies() ? 0 : -1;
}

// A service that crashed or was killed leaves its denies in the kernel (fail-closed) for the next start; once the
// service is uninstalled no start follows, so they go with it. Never while a service still answers on the
// control socket: that one owns them.
bool QtServiceBase::removeLeftDenies()
{
    platform::Platform& machine = platform::current();
    // Without the executable firewall capability there is nothing to remove, and the call
    // succeeds.
    if (!machine.hasCapability(platform::Capability::ExecutableFirewall))
        return true;
    const QString socketPath = ServiceControl::controlSocketPath();
    if (!socketPath.isEmpty()) {
        QLocalSocket running;
        running.connectToServer(socketPath);
        // A connection within one second means a service process still serves the socket; its
        // denies stay and the uninstall still reports success.
        if (running.waitForConnected(1000)) {
            printf("A service still runs and keeps its denies; stop it and uninstall again to remove them.\n");
            return true;
        }
    }
    platform::ExecutableFirewall& firewall = machine.executableFirewall();
    platform::PinnedState found = platform::PinnedState::None;
    // Starting in Replace mode takes over whatever a previous run left and reports it in found;
    // stopping in Remove mode deletes it. A failed start skips the stop and its error becomes the
    // result.
    const quint32 started = firewall.start(platform::ExecutableFirewall::StartMode::Replace, &found);
    const quint32 stopped =
        started == platform::ErrorSuccess ? firewall.stop(platform::ExecutableFirewall::StopMode::Remove) : started;
    if (stopped != platform::ErrorSuccess) {
        fprintf(stderr, "The denies a stopped service left could not be removed (error %u)\n", unsigned(stopped));
        return false;
    }
    if (found != platform::PinnedState::None)
        printf("The denies a stopped service had left are removed: nothing is refused any more.\n");
    return true;
}

int QtServiceBase::version()
{
    platform::ServiceManager& manager = platform::current().serviceManager();
    const bool installed = manager.isInstalled(m_name);
    const ServiceState state = manager.state(m_name);
    // Running means installed and in any state other than Stopped or Unknown, so pending and
    // paused states count as running.
    const bool running = installed && state != ServiceState::Stopped && state != ServiceState::Unknown;
    printf("The service\n\t%s\n\t%s\n\n", local(m_name).constData(), local(m_args.value(0)).constData());
    printf("is %s", installed ? "installed" : "not installed");
    printf(" and %s\n\n", running ? "running" : "not running");
    return 0;
}

int QtServiceBase::runConsole()
{
    // The switch is removed so the application sees the remaining arguments only.
    if (m_argc > 1) {
        // The switch at argv[1] is dropped by moving each later argument down one place, e.g. "svc
        // -e --x" leaves "svc --x" with m_argc 2; m_argc and m_argv stay changed afterwards.
        for (int i = 1; i + 1 < m_argc; ++i)
            m_argv[i] = m_argv[i + 1];
        --m_argc;
    }
    createApplication(m_argc, m_argv);
    if (!QCoreApplication::instance()) {
        qWarning("The service could not be executed.");
        return -1;
    }
    // start is queued so it runs once executeApplication has started the event loop.
    QTimer::singleShot(0, QCoreApplication::instance(), [this] { start(); });
    return executeApplication();
}

int QtServiceBase::runService()
{
    platform::ServiceManager& manager = platform::current().serviceManager();
    // connected is released either by the dispatcher's connect callback or after runDispatcher
    // returns, so the main thread wakes in both cases; dispatcherDone tells them apart.
    QSemaphore connected;
    std::atomic<quint32> dispatcherResult{0};
    std::atomic<bool> dispatcherDone{false};

    // Runs a control request on the main thread and waits until it has been handled.
    auto onMainThread = [this](std::function<void()> work) {
        // Requests that come before the application loop is ready wait in 10 ms steps; the
        // blocking queued call then holds the dispatcher thread until the main thread has run the
        // work.
        while (!m_applicationReady)
            QThread::msleep(10);
        QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
    };

    auto handler = [this, &manager, onMainThread](quint32 code) {
        switch (code) {
        // Stop reports StopPending first, while shutdown does not; both call stop on the main
        // thread and then quit the loop, which makes executeApplication return in runService.
        case platform::ControlStop:
            manager.reportState(m_name, ServiceState::StopPending);
            onMainThread([this] {
                stop();
                QCoreApplication::quit();
            });
            break;
        case platform::ControlShutdown:
            onMainThread([this] {
                stop();
                QCoreApplication::quit();
            });
            break;
        case platform::ControlPause:
            // Pause and continue are ignored without CanBeSuspended. Because onMainThread blocks
            // until the handler has run, the final state is reported only after pause or resume
            // returns.
            if (!(m_flags & CanBeSuspended))
                break;
            manager.reportState(m_name, ServiceState::PausePending);
            onMainThread([this] { pause(); });
            manager.reportState(m_name, ServiceState::Paused);
            break;
        case platform::ControlContinue:
            if (!(m_flags & CanBeSuspended))
                break;
            manager.reportState(m_name, ServiceState::ContinuePending);
            onMainThread([this] { resume(); });
            manager.reportState(m_name, ServiceState::Running);
            break;
        default:
            // Codes 128 to 255 are user commands passed on with 128 subtracted; any other code is
            // ignored.
            if (code >= 128 && code <= 255)
                onMainThread([this, code] { processCommand(int(code) - 128); });
            break;
        }
    };

    // runDispatcher blocks on this thread for as long as the manager dispatches; if it returns
    // before the connect callback fires, the main thread finds dispatcherDone set and treats it as
    // a failed start.
    std::thread dispatcher([&] {
        dispatcherResult = manager.runDispatcher(
            m_name, [&connected] { connected.release(); }, handler);
        dispatcherDone = true;
        connected.release();
    });

    connected.acquire();
    // The error text goes to the debug log, the event log and the console, and the exit code is
    // -4.
    if (dispatcherDone) {
        dispatcher.join();
        const quint32 code = dispatcherResult;
        qCWarning(lcService).noquote()
            << QStringLiteral("The Service failed to start [%1]").arg(manager.errorText(code));
        logMessage(QStringLiteral("The Service failed to start [%1]").arg(manager.errorText(code)), Error);
        printf("The service %s could not start\n", local(m_name).constData());
        return -4;
    }

    createApplication(m_argc, m_argv);
    // Running is reported from inside the event loop, only after start has returned.
    QTimer::singleShot(0, QCoreApplication::instance(), [this, &manager] {
        start();
        manager.reportState(m_name, ServiceState::Running);
    });
    // Set before the loop starts so dispatcher requests can be posted to it, and cleared once it
    // has returned.
    m_applicationReady = true;
    const int result = executeApplication();
    m_applicationReady = false;
    // Stopped is reported before joining the dispatcher thread, which is still inside
    // runDispatcher.
    manager.reportState(m_name, ServiceState::Stopped);
    dispatcher.join();
    return result;
}

int QtServiceBase::sendControl(quint32 code, const char* failure)
{
    // Returns 0 on success and -1 on any control error; failure, when not null, is printed as a
    // warning first.
    const quint32 result = platform::current().serviceManager().control(m_name, code);
    if (result != platform::ErrorSuccess) {
        if (failure)
            qWarning("%s", failure);
        qCDebug(lcService) << "ControlService failed" << result;
        return -1;
    }
    return 0;
}

int QtServiceBase::terminate()
{
    if (sendControl(platform::ControlStop, "The service could not be stopped.") != 0)
        return -1;
    platform::ServiceManager& manager = platform::current().serviceManager();
    // After the stop request the state is polled up to 10 times, 200 ms apart, so the service has
    // about two seconds to reach Stopped before -1 is returned.
    for (int i = 0; i < 10; ++i) {
        if (manager.state(m_name) == ServiceState::Stopped)
            return 0;
        QThread::msleep(200);
    }
    qWarning("The service could not be stopped.");
    return -1;
}
