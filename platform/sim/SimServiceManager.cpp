/*
 * Simulates a service control manager whose service table is a JSON file shared between processes.
 * Every access goes through a QLockFile, and writes go through QSaveFile. start() launches the
 * service program detached, with an environment variable naming the service. In that child,
 * runDispatcher() checks the variable, records its own pid, listens on a local socket and serves
 * 4-byte little-endian control codes until reportState(Stopped). control() in any process connects
 * to that socket and waits for the 4-byte result.
 */
#include "platform/sim/SimServiceManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSaveFile>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

#include "logging/Logging.h"

namespace platform {
namespace sim {

namespace {
const QString kState = QStringLiteral("state");
const QString kPid = QStringLiteral("pid");

// kill with signal 0 only tests for existence, and EPERM means the process exists under another
// user. Pids of 0 or below count as not alive.
bool processAlive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// Holds a lock file next to the services file for its lifetime, serialising the load-modify-save
// sequences of all processes. Each public call takes its own lock, so separate calls are not
// atomic together.
class StateLock
{
public:
    explicit StateLock(const QString& path) : m_lock(path + QStringLiteral(".lock")) { m_lock.lock(); }

private:
    QLockFile m_lock;
};
} // namespace

// A missing file or unparsable content both read as an empty table, that is, no services
// installed.
QJsonObject SimServiceManager::load()
{
    QFile file(m_machine->servicesPath());
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a reader never
// sees a half-written table.
bool SimServiceManager::save(const QJsonObject& services)
{
    QSaveFile file(m_machine->servicesPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(services).toJson());
    return file.commit();
}

QString SimServiceManager::controlSocketPath(const QString& name) const
{
    return m_machine->stateDirectory() + QStringLiteral("/scm-") + name;
}

bool SimServiceManager::isInstalled(const QString& name)
{
    StateLock lock(m_machine->servicesPath());
    return load().contains(name);
}

ServiceState SimServiceManager::state(const QString& name)
{
    StateLock lock(m_machine->servicesPath());
    const QJsonObject services = load();
    if (!services.contains(name))
        return ServiceState::Unknown;
    const QJsonObject entry = services.value(name).toObject();
    const auto state = ServiceState(entry.value(kState).toInt(int(ServiceState::Stopped)));
    // A service process that died without reporting is stopped.
    if (state != ServiceState::Stopped && !processAlive(qint64(entry.value(kPid).toDouble())))
        return ServiceState::Stopped;
    return state;
}

bool SimServiceManager::config(const QString& name, ServiceConfig* config)
{
    StateLock lock(m_machine->servicesPath());
    const QJsonObject services = load();
    if (!services.contains(name))
        return false;
    const QJsonObject e = services.value(name).toObject();
    if (config) {
        config->name = name;
        config->displayName = e.value(QStringLiteral("displayName")).toString();
        config->description = e.value(QStringLiteral("description")).toString();
        config->executablePath = e.value(QStringLiteral("executablePath")).toString();
        config->dependencies.clear();
        for (const QJsonValue& v : e.value(QStringLiteral("dependencies")).toArray())
            config->dependencies.append(v.toString());
        config->autoStart = e.value(QStringLiteral("autoStart")).toBool();
        config->ownProcess = e.value(QStringLiteral("ownProcess")).toBool();
        config->interactive = e.value(QStringLiteral("interactive")).toBool();
        config->account = e.value(QStringLiteral("account")).toString();
        config->password.clear(); // never readable back
    }
    return true;
}

quint32 SimServiceManager::install(const ServiceConfig& config)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("ServiceManager.install")))
        return code;
    if (config.name.isEmpty() || config.executablePath.isEmpty())
        return ErrorInvalidParameter;
    StateLock lock(m_machine->servicesPath());
    QJsonObject services = load();
    if (services.contains(config.name))
        return ErrorServiceExists;
    // The password is not written to the table. The state starts as Stopped, with no pid entry.
    QJsonObject e;
    e.insert(QStringLiteral("displayName"), config.displayName);
    e.insert(QStringLiteral("description"), config.description);
    e.insert(QStringLiteral("executablePath"), config.executablePath);
    e.insert(QStringLiteral("dependencies"), QJsonArray::fromStringList(config.dependencies));
    e.insert(QStringLiteral("autoStart"), config.autoStart);
    e.insert(QStringLiteral("ownProcess"), config.ownProcess);
    e.insert(QStringLiteral("interactive"), config.interactive);
    e.insert(QStringLiteral("account"), config.account);
    e.insert(kState, int(ServiceState::Stopped));
    services.insert(config.name, e);
    return save(services) ? ErrorSuccess : ErrorAccessDenied;
}

quint32 SimServiceManager::uninstall(const QString& name)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("ServiceManager.uninstall")))
        return code;
    StateLock lock(m_machine->servicesPath());
    QJsonObject services = load();
    if (!services.contains(name))
        return ErrorServiceDoesNotExist;
    services.remove(name);
    return save(services) ? ErrorSuccess : ErrorAccessDenied;
}

// Only a non-negative pid is written, and a negative one keeps the stored pid. Unknown services
// and save failures are silently ignored.
void SimServiceManager::setEntryState(const QString& name, ServiceState state, qint64 pid)
{
    StateLock lock(m_machine->servicesPath());
    QJsonObject services = load();
    if (!services.contains(name))
        return;
    QJsonObject e = services.value(name).toObject();
    e.insert(kState, int(state));
    if (pid >= 0)
        e.insert(kPid, double(pid));
    services.insert(name, e);
    save(services);
}

quint32 SimServiceManager::start(const QString& name, const QStringList& arguments)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("ServiceManager.start")))
        return code;
    ServiceConfig cfg;
    if (!config(name, &cfg))
        return ErrorServiceDoesNotExist;
    if (state(name) != ServiceState::Stopped)
        return ErrorServiceAlreadyRunning;
    QProcess process;
    process.setProgram(cfg.executablePath);
    process.setArguments(arguments);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable carries the service name, and runDispatcher() in the child refuses to run
    // unless it matches. This is what marks a process as started by this manager.
    env.insert(QString::fromLatin1(startedByVariable()), name);
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    // The service's standard error is appended to a per-service log in the state directory, so
    // output from earlier starts is kept.
    process.setStandardErrorFile(m_machine->stateDirectory() + QStringLiteral("/") + name + QStringLiteral(".log"),
                                 QIODevice::Append);
    // Pending before the process exists: written afterwards, it could overwrite the state that a quick
    // service process already reported (Running), leaving the service pending for ever.
    setEntryState(name, ServiceState::StartPending, 0);
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        setEntryState(name, ServiceState::Stopped, 0);
        return ErrorServiceNoThread;
    }
    // The pid, unless the service process has already reported itself.
    StateLock lock(m_machine->servicesPath());
    QJsonObject services = load();
    QJsonObject e = services.value(name).toObject();
    // A nonzero pid here means runDispatcher() already recorded the service's own pid, which is
    // kept.
    if (qint64(e.value(kPid).toDouble()) == 0) {
        e.insert(kPid, double(pid));
        services.insert(name, e);
        save(services);
    }
    return ErrorSuccess;
}

quint32 SimServiceManager::control(const QString& name, quint32 code)
{
    if (const quint32 fault = m_machine->takeFault(QStringLiteral("ServiceManager.control")))
        return fault;
    const ServiceState current = state(name);
    if (current == ServiceState::Unknown)
        return ErrorServiceDoesNotExist;
    if (current == ServiceState::Stopped)
        return ErrorServiceNotActive;
    QLocalSocket socket;
    socket.connectToServer(controlSocketPath(name));
    if (!socket.waitForConnected(2000))
        return ErrorServiceNotActive;
    // The control code goes out as 4 little-endian bytes, the same framing runDispatcher() reads.
    char bytes[4];
    qToLittleEndian<quint32>(code, bytes);
    socket.write(bytes, 4);
    socket.waitForBytesWritten(2000);
    // The dispatcher answers once its handler has taken the request.
    while (socket.bytesAvailable() < 4) {
        // If the dispatcher closes the connection without answering, as a service that exits on
        // stop may, the request counts as successful. A connection still open after 30 seconds
        // without a reply times out.
        if (!socket.waitForReadyRead(30000))
            return socket.state() == QLocalSocket::UnconnectedState ? ErrorSuccess : ErrorServiceRequestTimeout;
    }
    return qFromLittleEndian<quint32>(socket.read(4).constData());
}

quint32 SimServiceManager::runDispatcher(const QString& name, const ServiceMain& serviceMain,
                                         const ControlHandler& handler)
{
    if (qgetenv(startedByVariable()) != name.toLocal8Bit())
        return ErrorFailedServiceControllerConnect;
    if (const quint32 code = m_machine->takeFault(QStringLiteral("ServiceManager.runDispatcher")))
        return code;
    m_stopped = false;
    // The dispatcher records its own pid, so state() can later tell whether this process is still
    // alive.
    setEntryState(name, ServiceState::StartPending, QCoreApplication::applicationPid());
    QLocalServer server;
    // A socket file left by a previous instance that died would make listen fail, so it is removed
    // first.
    QLocalServer::removeServer(controlSocketPath(name));
    if (!server.listen(controlSocketPath(name)))
        return ErrorServiceNoThread;
    // serviceMain runs to completion before any control request is served; requests arriving
    // meanwhile wait in the server's queue.
    serviceMain();
    while (!m_stopped) {
        // The 100 ms wait bounds how long a stop reported through reportState() takes to end the
        // loop.
        if (!server.waitForNewConnection(100))
            continue;
        QLocalSocket* socket = server.nextPendingConnection();
        while (socket && socket->bytesAvailable() < 4 && socket->waitForReadyRead(2000)) {
        }
        if (socket && socket->bytesAvailable() >= 4) {
            const quint32 code = qFromLittleEndian<quint32>(socket->read(4).constData());
            quint32 result = ErrorSuccess;
            // The five standard controls and the user-defined range 128 to 255 reach the handler.
            // Any other code is answered with InvalidParameter without calling it.
            if (code == ControlStop || code == ControlPause || code == ControlContinue ||
                code == ControlShutdown || code == ControlInterrogate || (code >= 128 && code <= 255))
                handler(code);
            else
                result = ErrorInvalidParameter;
            // The reply is sent only after the handler returns, which is what control() waits for.
            char bytes[4];
            qToLittleEndian<quint32>(result, bytes);
            socket->write(bytes, 4);
            socket->waitForBytesWritten(2000);
        }
        delete socket;
    }
    return ErrorSuccess;
}

// Records the state together with this process's pid. Reporting Stopped also ends the
// runDispatcher() loop of this instance.
void SimServiceManager::reportState(const QString& name, ServiceState state)
{
    setEntryState(name, state, QCoreApplication::applicationPid());
    if (state == ServiceState::Stopped)
        m_stopped = true;
}

} // namespace sim
} // namespace platform
