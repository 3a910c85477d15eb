/*
 * Manages services as systemd unit files in one directory, using systemctl as a child process, and
 * runs the current process as a unit. Install and uninstall need root and a valid name. config
 * reverses the ExecStart quoting that unitText writes. runDispatcher calls serviceMain and then
 * waits. A SIGTERM, turned into a byte on a pipe, makes the handler get ControlStop.
 * reportState(Stopped) writes the eventfd, and that ends the wait.
 */
#include "platform/linux/SystemdServiceManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "logging/Logging.h"

namespace platform {
namespace linuxos {

namespace {
// A signal handler can reach only globals, so the pipe that carries SIGTERM to the wait loop lives
// here.
int termPipe[2] = {-1, -1};

extern "C" void onTerm(int)
{
    // write in the handler may change errno under the interrupted code, so errno is saved and
    // restored.
    const int saved = errno;
    const char byte = 1;
    // A signal that arrives after runDispatcher closed the pipe finds -1 and writes nothing.
    if (termPipe[1] >= 0) {
        ssize_t n = ::write(termPipe[1], &byte, 1);
        (void)n;
    }
    errno = saved;
}

// A value for ExecStart: quoted, with the characters systemd gives a meaning escaped.
QString quoted(const QString& path)
{
    // Backslashes are doubled first, so the backslashes added before quotes are not doubled again.
    // For example, /opt/a"b%1 becomes "/opt/a\"b%%1".
    QString out = path;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('"'), QLatin1String("\\\""));
    out.replace(QLatin1Char('%'), QLatin1String("%%"));
    out.replace(QLatin1Char('$'), QLatin1String("$$"));
    return QLatin1Char('"') + out + QLatin1Char('"');
}
} // namespace

SystemdServiceManager::SystemdServiceManager(const QString& unitDirectory) : m_unitDirectory(unitDirectory) {}

SystemdServiceManager::~SystemdServiceManager()
{
    // Closes the eventfd that runDispatcher created, if there is one.
    if (m_stopped >= 0)
        ::close(m_stopped);
}

bool SystemdServiceManager::validName(const QString& name)
{
    // The name must be 1 to 200 letters, digits, '_', '.' or '-' and must not start with a dot. A
    // name like "../x" fails on the slash, so unitPath stays in the unit directory.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]{1,200}$"));
    return plain.match(name).hasMatch() && !name.startsWith(QLatin1Char('.'));
}

QString SystemdServiceManager::unitPath(const QString& name) const
{
    return m_unitDirectory + QLatin1Char('/') + name + QStringLiteral(".service");
}

bool SystemdServiceManager::systemdRunning()
{
    // This directory exists only when systemd booted the machine.
    return QFileInfo(QStringLiteral("/run/systemd/system")).isDir();
}

int SystemdServiceManager::systemctl(const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    process.start(QStringLiteral("systemctl"), arguments);
    // After 30 seconds the call gives up. A systemctl that never starts also lands here and
    // returns -1.
    if (!process.waitForFinished(30000)) {
        qCWarning(lcPlatform) << "systemctl did not finish" << arguments;
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput().trimmed();
    // A crash gives -1, otherwise the exit code; callers treat anything but 0 as failure.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QByteArray SystemdServiceManager::unitText(const ServiceConfig& config)
{
    QString text;
    text += QStringLiteral("[Unit]\nDescription=%1\n").arg(config.displayName.isEmpty() ? config.name
                                                                                         : config.displayName);
    for (const QString& dependency : config.dependencies)
        text += QStringLiteral("After=%1\nWants=%1\n").arg(dependency);
    // Restart=on-failure restarts only after an unclean exit. RuntimeDirectory has systemd create
    // the runtime directory, with mode 0755, each time the unit starts.
    text += QStringLiteral("\n[Service]\nType=simple\nExecStart=%1\nRestart=on-failure\n"
                           "RuntimeDirectory=lorvanta\nRuntimeDirectoryMode=0755\n")
                .arg(quoted(config.executablePath));
    // enable links the unit into multi-user.target because of this line. config reads any
    // WantedBy= line as autoStart.
    text += QStringLiteral("\n[Install]\nWantedBy=multi-user.target\n");
    return text.toUtf8();
}

bool SystemdServiceManager::isInstalled(const QString& name)
{
    return validName(name) && QFileInfo(unitPath(name)).isFile();
}

ServiceState SystemdServiceManager::state(const QString& name)
{
    if (!isInstalled(name))
        return ServiceState::Unknown;
    // Without systemd, an installed unit is reported as stopped, not unknown.
    if (!systemdRunning())
        return ServiceState::Stopped;
    QByteArray active;
    // The exit code is ignored; the state comes from the trimmed text, and any unlisted word
    // counts as stopped.
    systemctl({QStringLiteral("is-active"), name + QStringLiteral(".service")}, &active);
    if (active == "active" || active == "reloading")
        return ServiceState::Running;
    if (active == "activating")
        return ServiceState::StartPending;
    if (active == "deactivating")
        return ServiceState::StopPending;
    return ServiceState::Stopped;
}

bool SystemdServiceManager::config(const QString& name, ServiceConfig* config)
{
    if (!isInstalled(name))
        return false;
    QFile file(unitPath(name));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    ServiceConfig found;
    found.name = name;
    // Only the first 64 KiB are read, and each key is matched only at the very start of a line.
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("Description="))
            found.displayName = QString::fromUtf8(line.mid(12));
        else if (line.startsWith("ExecStart=")) {
            QString path = QString::fromUtf8(line.mid(10));
            // Strips the surrounding quotes, then undoes the escapes. "/opt/a\"b%%1" gives
            // /opt/a"b%1.
            if (path.startsWith(QLatin1Char('"')) && path.endsWith(QLatin1Char('"')) && path.size() >= 2)
                path = path.mid(1, path.size() - 2).replace(QLatin1String("\\\""), QLatin1String("\""));
            found.executablePath = path.replace(QLatin1String("%%"), QLatin1String("%"))
                                       .replace(QLatin1String("$$"), QLatin1String("$"))
                                       .replace(QLatin1String("\\\\"), QLatin1String("\\"));
        } else if (line.startsWith("WantedBy="))
            found.autoStart = true;
    }
    if (config)
        *config = found;
    return true;
}

quint32 SystemdServiceManager::install(const ServiceConfig& config)
{
    // Non-root callers are refused before anything is checked or written.
    if (::geteuid() != 0)
        return ErrorAccessDenied;
    // A newline would start a new line in the unit text, so such paths are rejected along with
    // relative ones.
    if (!validName(config.name) || config.executablePath.isEmpty() ||
        config.executablePath.contains(QLatin1Char('\n')) || !QFileInfo(config.executablePath).isAbsolute())
        return ErrorInvalidParameter;
    if (isInstalled(config.name))
        return ErrorServiceExists;
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
    // partial unit behind.
    QSaveFile file(unitPath(config.name));
    // The unit file gets mode 0644, writable only by the owner.
    if (!file.open(QIODevice::WriteOnly) || file.write(unitText(config)) < 0 ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                             QFileDevice::ReadOther) ||
        !file.commit()) {
        qCWarning(lcPlatform) << "Cannot write" << unitPath(config.name) << file.errorString();
        return ErrorAccessDenied;
    }
    // Without systemd the file stays written and success is returned, with a hint for starting it
    // by hand.
    if (!systemdRunning()) {
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("systemd is not running: %1 was written but not started; run \"%2\" as root to "
                              "start the service by hand")
                   .arg(unitPath(config.name), config.executablePath);
        return ErrorSuccess;
    }
    // systemd must re-read its unit files before it can enable the new one; this call's result is
    // not checked.
    systemctl({QStringLiteral("daemon-reload")});
    QStringList enable{QStringLiteral("enable")};
    // With --now, enable also starts the unit at once.
    if (config.autoStart)
        enable << QStringLiteral("--now");
    if (systemctl(enable << config.name + QStringLiteral(".service")) != 0) {
        qCWarning(lcPlatform) << "systemctl could not enable" << config.name;
        // The unit file stays in place when enable fails.
        return ErrorServiceNoThread;
    }
    return ErrorSuccess;
}

quint32 SystemdServiceManager::uninstall(const QString& name)
{
    if (::geteuid() != 0)
        return ErrorAccessDenied;
    if (!isInstalled(name))
        return ErrorServiceDoesNotExist;
    // disable --now stops the unit and removes its links before the file goes. Its result is
    // ignored, so removal goes ahead even if systemctl fails.
    if (systemdRunning())
        systemctl({QStringLiteral("disable"), QStringLiteral("--now"), name + QStringLiteral(".service")});
    if (!QFile::remove(unitPath(name)))
        return ErrorAccessDenied;
    // Reloading afterwards makes systemd forget the removed unit.
    if (systemdRunning())
        systemctl({QStringLiteral("daemon-reload")});
    return ErrorSuccess;
}

quint32 SystemdServiceManager::start(const QString& name, const QStringList& arguments)
{
    if (!isInstalled(name))
        return ErrorServiceDoesNotExist;
    // Arguments are never passed to the unit; they are only logged.
    if (!arguments.isEmpty())
        qCWarning(lcPlatform) << "A systemd unit starts without extra arguments; ignored:" << arguments;
    if (!systemdRunning())
        return ErrorFailedServiceControllerConnect;
    // state runs its own systemctl is-active before the start call.
    if (state(name) == ServiceState::Running)
        return ErrorServiceAlreadyRunning;
    return systemctl({QStringLiteral("start"), name + QStringLiteral(".service")}) == 0 ? ErrorSuccess
                                                                                       : ErrorServiceNoThread;
}

quint32 SystemdServiceManager::control(const QString& name, quint32 code)
{
    if (!isInstalled(name))
        return ErrorServiceDoesNotExist;
    // Control codes are answered only while the unit is running under systemd.
    if (!systemdRunning() || state(name) != ServiceState::Running)
        return ErrorServiceNotActive;
    switch (code) {
    case ControlInterrogate:
        return ErrorSuccess;
    case ControlStop:
        return systemctl({QStringLiteral("stop"), name + QStringLiteral(".service")}) == 0
                   ? ErrorSuccess
                   : ErrorServiceRequestTimeout;
    default:
        // Every code other than interrogate and stop is refused.
        return ErrorServiceCannotAcceptControl;
    }
}

quint32 SystemdServiceManager::runDispatcher(const QString& name, const ServiceMain& serviceMain,
                                             const ControlHandler& handler)
{
    // systemd sets INVOCATION_ID for the processes it starts; without it the process is not
    // running as a unit.
    if (qEnvironmentVariableIsEmpty("INVOCATION_ID"))
        return ErrorFailedServiceControllerConnect;
    if (::pipe2(termPipe, O_CLOEXEC) != 0)
        return ErrorServiceNoThread;
    m_stopped = ::eventfd(0, EFD_CLOEXEC);
    struct sigaction action = {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by SIGTERM elsewhere in the process resume rather
    // than fail with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    qCInfo(lcPlatform) << "Running as the systemd unit" << name;
    // serviceMain runs on this thread and must return before any SIGTERM reaches the handler.
    // Until then the byte waits in the pipe.
    serviceMain();
    for (;;) {
        pollfd fds[2] = {{termPipe[0], POLLIN, 0}, {m_stopped, POLLIN, 0}};
        // EINTR only goes round again; any other poll error ends the wait.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        // The stop event is checked first, so when both are ready the loop ends without calling
        // the handler.
        if (fds[1].revents & POLLIN)
            break;
        if (fds[0].revents & POLLIN) {
            char byte = 0;
            ssize_t n = ::read(termPipe[0], &byte, 1);
            (void)n;
            // One byte is read per pass, so each queued SIGTERM calls the handler once.
            handler(ControlStop);
        }
    }
    // The default action comes back before the pipe closes, so a later SIGTERM ends the process
    // instead of going unnoticed.
    struct sigaction reset = {};
    reset.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &reset, nullptr);
    ::close(termPipe[0]);
    ::close(termPipe[1]);
    termPipe[0] = termPipe[1] = -1;
    return ErrorSuccess;
}

void SystemdServiceManager::reportState(const QString& name, ServiceState state)
{
    // Only Stopped is acted on. Adding one to the eventfd counter makes it readable, which wakes
    // runDispatcher's poll and ends its loop.
    if (state == ServiceState::Stopped && m_stopped >= 0) {
        const quint64 one = 1;
        ssize_t n = ::write(m_stopped, &one, sizeof(one));
        (void)n;
    }
}

} // namespace linuxos
} // namespace platform
