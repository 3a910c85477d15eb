#include "service/Trace/ProcessTrafficSource.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <limits>

#include "common/AppStats.h"
#include "logging/Logging.h"
#include "platform/Accounts.h"
#include "platform/Platform.h"
#include "service/Trace/AppContainerEntry.h"
#include "service/Trace/ConnectionAttribution.h"

namespace {

bool isUnspecified(const QHostAddress& address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return address.toIPv4Address() == 0;
    return address.isNull() || address == QHostAddress(QHostAddress::AnyIPv6);
}

Connection connectionOf(const platform::ConnectionTraffic& traffic)
{
    const Connection::datagramKind kind = traffic.protocol == 6 ? Connection::tcp : Connection::udp;
    Connection connection(kind, traffic.localAddress, traffic.localPort, traffic.remoteAddress, traffic.remotePort);
    // A datagram socket that sends to many peers has no remote end, and an unbound one no local address either;
    // that is still not local traffic (the kernel never counts loopback), though "::" to "::" would look so.
    if (isUnspecified(connection.remoteAddress)) {
        connection.remoteAddress = QHostAddress(QHostAddress::AnyIPv6);
        if (isUnspecified(connection.localAddress))
            connection.localAddress = QHostAddress();
    }
    return connection;
}

// Where bytes of a process show when none of its own connections carried them.
Connection unknownConnection()
{
    Connection connection;
    connection.remoteAddress = QHostAddress(QHostAddress::AnyIPv6);
    return connection;
}

} // namespace

ProcessTrafficSource::ProcessTrafficSource()
{
    qRegisterMetaType<platform::ExecutableIdentity>("platform::ExecutableIdentity");
}

ProcessTrafficSource::~ProcessTrafficSource()
{
    QMutexLocker lock(&m_sessionMutex);
    if (m_running)
        platform::current().processTraffic().stop();
}

SecurityIdentifier ProcessTrafficSource::containerSid(const QString& appId)
{
    const QByteArray digest = QCryptographicHash::hash(appId.toLower().toUtf8(), QCryptographicHash::Sha256);
    QString text = QStringLiteral("S-1-15-2");
    for (int i = 0; i < 7; ++i)
        text += QLatin1Char('-') + QString::number(qFromLittleEndian<quint32>(digest.constData() + 4 * i));
    return SecurityIdentifier(text);
}

void ProcessTrafficSource::startSession()
{
    QMutexLocker lock(&m_sessionMutex);
    // A stop requested before the trace thread got here (the owner closing at once) cancels this start.
    if (m_stopRequested) {
        m_stopRequested = false;
        QThread::currentThread()->exit(0);
        return;
    }
    if (m_started)
        return;
    m_started = true;
    startCounting();
}

// Starts the facility (m_sessionMutex held). A start that fails is tried again, 250 ms later doubling to 5 s,
// logged once per change, so a passing failure does not leave the machine uncounted for the service's life.
void ProcessTrafficSource::startCounting()
{
    platform::ProcessTraffic& traffic = platform::current().processTraffic();
    // The facility calls back on its own thread: the events are handled here, in order, on the trace thread.
    const quint32 code = traffic.start(
        [this](const platform::ProcessEvent& e) {
            QMetaObject::invokeMethod(
                this, [this, e] { handleProcess(e); }, Qt::QueuedConnection);
        },
        [this](const platform::TrafficBatch& b) {
            QMetaObject::invokeMethod(
                this, [this, b] { handleBatch(b); }, Qt::QueuedConnection);
        });
    m_running = code == platform::ProcessTrafficSuccess;
    if (!m_running) {
        if (m_retryDelayMs == 0 || code != m_lastStartError)
            qCCritical(lcTrace) << "Counting traffic per process could not start, error" << code
                                << ": no traffic is counted until it starts; trying again";
        m_lastStartError = code;
        m_retryDelayMs = m_retryDelayMs == 0 ? firstRetryDelayMs : qMin(m_retryDelayMs * 2, maxRetryDelayMs);
        QTimer::singleShot(m_retryDelayMs, this, [this] {
            QMutexLocker lock(&m_sessionMutex);
            if (m_started && !m_running)
                startCounting();
        });
        return;
    }
    m_retryDelayMs = 0;
    m_lastStartError = 0;
    qCInfo(lcTrace) << "Counting traffic per process"
                    << (traffic.countingMethod() == platform::CountingMethod::SocketTotals
                            ? "from the sockets' totals"
                            : "from the send/receive length tracepoints");
}

void ProcessTrafficSource::stopSession()
{
    qCDebug(lcTrace) << "Stopping session" << QThread::currentThread();
    QMutexLocker lock(&m_sessionMutex);
    if (!m_started) {
        // The start still on its way is cancelled; it ends the thread.
        m_stopRequested = true;
        return;
    }
    if (m_running)
        platform::current().processTraffic().stop();
    m_running = false;
    m_started = false;
    thread()->exit(0);
}

QString ProcessTrafficSource::userOf(quint32 uid)
{
    auto it = m_users.constFind(uid);
    if (it != m_users.constEnd())
        return *it;
    const QString sid = platform::current().accounts().sidForUid(uid);
    m_users.insert(uid, sid);
    return sid;
}

void ProcessTrafficSource::handleProcess(const platform::ProcessEvent& e)
{
    const qint32 pid = qint32(e.pid);
    if (e.type == platform::ProcessEvent::Exit) {
        const QSharedPointer<TracedProcess> process = m_processCache->findProcess(pid);
        if (!process || !process->isRunning())
            return;
        m_processCache->endProcess(pid);
        NetEvent evt(NetEvent::Terminated);
        ConnectionAttribution::fillIdentity(evt, pid, process, m_groups.value(pid).serviceUnit);
        if (!m_groups.value(pid).serviceUnit.isEmpty())
            evt.appContainerType = ServiceApplication;
        emit event(evt);
        m_ended.insert(pid, m_batches);
        return;
    }

    Group group;
    if (e.type == platform::ProcessEvent::UidChange) {
        group = m_groups.value(pid);
    } else {
        group.serviceUnit = e.serviceUnit;
        group.appId = e.appId;
    }
    QSharedPointer<AppContainerEntry> container;
    if (!group.appId.isEmpty()) {
        container = QSharedPointer<AppContainerEntry>::create();
        container->name = group.appId;
        container->container = containerSid(group.appId);
    }
    const QString user = userOf(e.uid);
    const QString imageFileName = QFileInfo(e.path).fileName();
    // A process that execs or changes its user is a new identity: its record is replaced, not kept.
    if (const QSharedPointer<TracedProcess> old = m_processCache->findProcess(pid)) {
        if (old->isRunning() && (old->imagePath != e.path || old->user != user))
            m_processCache->endProcess(pid);
    }
    m_ended.remove(pid);
    if (!m_processCache->addProcess(pid, container, QString(), imageFileName, e.path, user, e.path, false))
        return;
    const QSharedPointer<TracedProcess> process = m_processCache->findProcess(pid);
    if (!process)
        return;
    if (!group.serviceUnit.isEmpty())
        process->flags |= TracedProcess::HostsServices;
    if (group.serviceUnit.isEmpty() && group.appId.isEmpty())
        m_groups.remove(pid);
    else
        m_groups.insert(pid, group);

    NetEvent evt(NetEvent::Launched);
    ConnectionAttribution::fillIdentity(evt, pid, process, group.serviceUnit);
    if (!group.serviceUnit.isEmpty() && group.appId.isEmpty())
        evt.appContainerType = ServiceApplication;
    emit event(evt);
    if (e.type != platform::ProcessEvent::UidChange)
        emit executableStarted(e.path, e.executable, group.serviceUnit, group.appId);
}

bool ProcessTrafficSource::emitFor(qint32 pid, qint32 kind, const Connection& connection, quint64 size)
{
    const QSharedPointer<TracedProcess> process = m_processCache->findProcess(pid);
    if (!process) {
        qCDebug(lcTrace) << "Unable to find process" << pid << "in cache";
        return false;
    }
    const Group group = m_groups.value(pid);
    NetEvent evt(kind);
    evt.connection = connection;
    ConnectionAttribution::fillIdentity(evt, pid, process, group.serviceUnit);
    if (!group.serviceUnit.isEmpty() && group.appId.isEmpty())
        evt.appContainerType = ServiceApplication;
    // An event carries at most 2 GiB; larger counts go as several.
    do {
        const quint64 part = qMin<quint64>(size, quint64(std::numeric_limits<qint32>::max()));
        evt.size = qint32(part);
        emit event(evt);
        size -= part;
    } while (size > 0);
    return true;
}

void ProcessTrafficSource::handleBatch(const platform::TrafficBatch& batch)
{
    ++m_batches;
    struct Moved
    {
        quint64 sent = 0;
        quint64 received = 0;
    };
    QHash<quint32, Moved> onOwnConnections;
    for (const platform::ConnectionTraffic& traffic : batch.connections) {
        const qint32 pid = qint32(traffic.pid);
        const Connection connection = connectionOf(traffic);
        if (!m_processCache->findProcess(pid)) {
            qCDebug(lcTrace) << "Unable to find process" << pid << "in cache";
            continue;
        }
        m_lastConnection.insert(pid, connection);
        if (traffic.opened)
            emitFor(pid, NetEvent::Connect, connection);
        if (traffic.sent)
            emitFor(pid, NetEvent::Send, connection, traffic.sent);
        if (traffic.received)
            emitFor(pid, NetEvent::Receive, connection, traffic.received);
        if (traffic.closed)
            emitFor(pid, NetEvent::Disconnect, connection);
        Moved& moved = onOwnConnections[traffic.pid];
        moved.sent += traffic.sent;
        moved.received += traffic.received;
    }
    // What a process moved over sockets it did not create (inherited or passed to it).
    for (const platform::ProcessBytes& bytes : batch.processes) {
        const Moved own = onOwnConnections.value(bytes.pid);
        const qint32 pid = qint32(bytes.pid);
        const Connection connection = m_lastConnection.value(pid, unknownConnection());
        if (bytes.sent > own.sent)
            emitFor(pid, NetEvent::Send, connection, bytes.sent - own.sent);
        if (bytes.received > own.received)
            emitFor(pid, NetEvent::Receive, connection, bytes.received - own.received);
    }
    // Ended processes are forgotten once their last bytes had time to arrive, so the cache stays as large as
    // what runs.
    for (auto it = m_ended.begin(); it != m_ended.end();) {
        if (m_batches - it.value() < quint64(endedRecordBatches)) {
            ++it;
            continue;
        }
        const QSharedPointer<TracedProcess> process = m_processCache->findProcess(it.key());
        if (process && !process->isRunning())
            m_processCache->removeProcess(it.key());
        m_groups.remove(it.key());
        m_lastConnection.remove(it.key());
        it = m_ended.erase(it);
    }
}
