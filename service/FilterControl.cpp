/*
 * Runs the service's control socket. listen prepares a private directory and a socket that every
 * account can connect to, and accept records each peer's kernel credentials in a
 * ControlConnection. readyRead drives the login handshake (login, challenge exchange, proof) and
 * then turns authenticated requests into signals or Service calls. At most one client is logged in
 * at a time, in m_client; other connections wait in m_pending, bounded in total and per account.
 * dropConnection is the single exit: it removes the connection, schedules its deletion and
 * switches off the filter the client last switched.
 */
#include "service/FilterControl.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Constants.h"
#include "common/ControlSocket.h"
#include "common/ServiceControl.h"
#include "logging/Logging.h"
#include "platform/Accounts.h"
#include "platform/Platform.h"
#include "service/ControlConnection.h"
#include "service/Service.h"

using namespace ServiceControl;

namespace {

// Must be called right after the failing call, before anything else can change errno.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The socket's directory must let only the service's own account create names in it, or another account
// could put its own socket there first. Created (0755) when missing.
bool prepareSocketDirectory(const QString& directory, QString* error)
{
    const QByteArray path = QFile::encodeName(directory);
    struct stat info = {};
    // lstat does not follow a symbolic link, so a link standing in for the directory fails the
    // S_ISDIR check instead of being followed.
    if (::lstat(path.constData(), &info) != 0) {
        // Only a missing directory is created. chmod then sets exactly 0755, since mkdir's mode is
        // reduced by the umask, and lstat refills info for the checks below.
        if (errno != ENOENT || ::mkdir(path.constData(), 0755) != 0 || ::chmod(path.constData(), 0755) != 0 ||
            ::lstat(path.constData(), &info) != 0) {
            *error = QStringLiteral("%1: %2").arg(directory, systemError());
            return false;
        }
    }
    // Checks in order: it must be a directory, owned by the effective uid, and without group or
    // other write bits. So 0775 is refused while 0755 passes.
    if (!S_ISDIR(info.st_mode))
        *error = QStringLiteral("%1: not a directory").arg(directory);
    else if (info.st_uid != ::geteuid())
        *error = QStringLiteral("%1: owned by another account (uid %2)").arg(directory).arg(info.st_uid);
    else if (info.st_mode & (S_IWGRP | S_IWOTH))
        *error = QStringLiteral("%1: other accounts can create names in it").arg(directory);
    else
        return true;
    return false;
}

} // namespace

FilterControl::FilterControl(Service* service, QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this)), m_service(service)
{
    // Any account may connect at the socket level; what it may do is settled by the handshake and
    // authorize.
    m_server->setSocketOptions(QLocalServer::WorldAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &FilterControl::newConnection);
}

FilterControl::~FilterControl()
{
    qCDebug(lcService) << "FilterControl destroyed";
}

// Gives Authenticated when a client is logged in. Otherwise it gives the furthest handshake state
// among pending connections, or NoClient when none wait.
int FilterControl::connectionState() const
{
    if (m_client)
        return Authenticated;
    int state = NoClient;
    for (const ControlConnection* connection : m_pending)
        state = qMax(state, connection->state());
    return state;
}

QString FilterControl::serverName() const
{
    return controlSocketPath();
}

bool FilterControl::listen()
{
    m_errorString.clear();
    const QString path = serverName();
    bool result = false;
    // An empty path leaves listen failed without touching the filesystem.
    if (path.isEmpty()) {
        m_errorString = QStringLiteral("No safe directory for the control socket");
    } else if (prepareSocketDirectory(QFileInfo(path).path(), &m_errorString)) {
        // A socket file left by a service that died blocks listen for good: remove it, but only when no
        // server answers on it. A server that answers is never taken over.
        QLocalSocket probe;
        probe.connectToServer(path);
        // A connection within 500 ms means another server owns the path, and it is left alone.
        if (probe.waitForConnected(500)) {
            probe.abort();
            m_errorString = QStringLiteral("%1: in use by a running server").arg(path);
        } else {
            // isSymLink also catches a dangling link, for which exists reports false.
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
                if (QLocalServer::removeServer(path))
                    qCDebug(lcService) << "Removed stale control socket" << path;
            }
            result = m_server->listen(path);
            if (!result) {
                m_errorString = QStringLiteral("%1: %2").arg(path, m_server->errorString());
            } else if (::chmod(QFile::encodeName(path).constData(), 0666) != 0) {
                // Every account's client must be able to connect.
                m_errorString = QStringLiteral("%1: %2").arg(path, systemError());
                // A socket that cannot be opened to every account is closed again, so listen never
                // reports a half-finished success.
                m_server->close();
                result = false;
            }
        }
    }
    qCDebug(lcService) << "Filter control listening, result" << result;
    qCDebug(lcService) << "Full server name" << m_server->fullServerName();
    if (!result)
        qCWarning(lcService).noquote() << "Control socket unavailable:" << m_errorString;
    return result;
}

void FilterControl::close()
{
    qCDebug(lcService) << "FilterControl close" << QThread::currentThread();
    dropAll();
    m_server->close();
    qCDebug(lcService) << "FilterControl close done";
}

void FilterControl::newConnection()
{
    QLocalSocket* next = m_server->nextPendingConnection();
    if (!next) {
        qCDebug(lcService) << "No next pending connection";
        return;
    }
    // Loops until the queue is empty, since one newConnection signal may stand for several
    // sockets.
    for (; next; next = m_server->nextPendingConnection())
        accept(next);
}

void FilterControl::accept(QLocalSocket* socket)
{
    // A connection whose peer has already gone is closed at once.
    char byte;
    // A zero-byte peek with nothing buffered means the peer closed before being served.
    if (socket->bytesAvailable() == 0 &&
        ::recv(int(socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    qCDebug(lcService) << "New connection" << QThread::currentThread();
    ucred peer = {};
    socklen_t length = sizeof(peer);
    // SO_PEERCRED gives the peer's uid and pid, which authorize depends on. Without them the
    // socket is refused.
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        qCWarning(lcService).noquote() << "Peer credentials unavailable, connection refused:" << systemError();
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (m_client) {
        // One client at a time: the logged-in one keeps its place.
        qCDebug(lcService) << "Connection refused, a client is logged in; peer uid" << peer.uid << "pid" << peer.pid;
        socket->abort();
        socket->deleteLater();
        return;
    }
    // From here the connection owns the socket and its handshake deadline is running.
    auto* connection = new ControlConnection(socket, peer.uid, peer.pid, m_handshakeTimeout, this);
    connect(connection, &ControlConnection::readable, this, &FilterControl::readyRead);
    connect(connection, &ControlConnection::ended, this, &FilterControl::dropConnection);
    connect(connection, &ControlConnection::handshakeExpired, this, &FilterControl::handshakeExpired);
    m_pending.append(connection);

    // Connections whose peer has already gone hold no place; then the newest is refused beyond the bounds.
    const QList<ControlConnection*> pending = m_pending;
    int sameUser = 0;
    // Iterates a copy because dropConnection removes entries from m_pending. sameUser includes the
    // new connection itself.
    for (ControlConnection* c : pending) {
        if (c->peerGone())
            dropConnection(c);
        else if (c->uid() == peer.uid)
            ++sameUser;
    }
    // The new connection may itself have been found gone and dropped in the loop above.
    if (!m_pending.contains(connection))
        return;
    // Only the newest connection is refused when a bound is exceeded; older pending connections
    // keep their place.
    if (m_pending.size() > maxHandshakes || sameUser > maxHandshakesPerUser) {
        qCWarning(lcService) << "Too many connections in the login handshake, refused; peer uid" << peer.uid << "pid"
                             << peer.pid;
        dropConnection(connection);
        return;
    }
    // Bytes that arrived before the signals were connected are read now.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            connection, [this, connection] { readyRead(connection); }, Qt::QueuedConnection);
}

void FilterControl::readyRead(ControlConnection* connection)
{
    // Rechecked after each step because dropConnection can run inside this loop, after which the
    // connection only awaits deletion.
    const auto live = [this, connection] { return connection == m_client || m_pending.contains(connection); };
    if (!live())
        return;
    connection->readAvailable();
    for (;;) {
        FrameStatus status;
        qint32 type = 0;
        // Takes one frame per pass; Incomplete waits for the next readable signal.
        const MessagePtr message = connection->next(&status, &type);
        if (status == FrameStatus::Incomplete)
            return;
        // A frame over the current limit ends the connection.
        if (status == FrameStatus::TooLarge) {
            dropConnection(connection);
            return;
        }
        // A frame of a type the service does not read, or with refused fields, is gone; the next one follows.
        if (!message)
            continue;
        // Each message type is valid in exactly one state: Login in WaitingLogin, the challenge in
        // WaitingChallenge, everything else only when authenticated. Any other order drops the
        // connection.
        int required = -1;
        switch (type) {
        case LoginType:
            required = ControlConnection::WaitingLogin;
            break;
        case ClientServerChallengeType:
            required = ControlConnection::WaitingChallenge;
            break;
        default:
            required = ControlConnection::Authenticated;
            break;
        }
        if (connection->state() != required) {
            qCDebug(lcService).nospace() << "Login message forbidden in this state (" << connection->state() << ")";
            dropConnection(connection);
            return;
        }
        switch (type) {
        case LoginType:
            // A fresh server challenge per connection; both proofs are computed from it together
            // with the client's challenge.
            connection->serverChallenge = makeChallenge();
            connection->send(ServerClientChallenge(connection->serverChallenge));
            connection->setState(ControlConnection::WaitingChallenge);
            break;
        case ClientServerChallengeType: {
            const auto challenge = message.staticCast<ClientServerChallenge>();
            connection->clientChallenge = challenge->challenge();
            // The client's response must equal the proof computed from both challenges, or the
            // connection ends.
            if (!proofMatches(clientProof(connection->serverChallenge, connection->clientChallenge),
                              challenge->response())) {
                dropConnection(connection);
                return;
            }
            // Rechecked because another connection may have logged in during this one's handshake.
            if (m_client) {
                qCDebug(lcService) << "Login refused, a client is logged in; peer uid" << connection->uid() << "pid"
                                   << connection->pid();
                dropConnection(connection);
                return;
            }
            connection->send(ServerResponse(serverProof(connection->serverChallenge, connection->clientChallenge),
                                            protocolVersion()));
            connection->setState(ControlConnection::Authenticated);
            // Moving the connection into m_client frees its pending slot and stops its deadline
            // through setState.
            m_pending.removeOne(connection);
            m_client = connection;
            break;
        }
        case SetGlobalFilterStatusType: {
            const auto request = message.staticCast<SetGlobalFilterStatus>();
            // authorize drops the connection itself on refusal, so the loop must return.
            if (!authorize(connection, type, {request->requestingUser()}))
                return;
            // Remembered so dropConnection can switch this account's filter off when the client
            // goes.
            connection->requestingUser = request->requestingUser();
            emit setFilterStatus(request->requestingUser(), request->enabled());
            break;
        }
        case TerminateType:
            if (!authorize(connection, type, {}))
                return;
            qCDebug(lcService) << "Terminate";
            // If stopping ends this connection, the live check after the switch ends the loop.
            if (m_service)
                m_service->stop();
            break;
        // Needs nothing beyond being logged in; no account is checked.
        case QueryApplicationsStatisticsType:
            emit queryApplicationsStatistics();
            break;
        case SetApplicationFilterStatusType: {
            const auto r = message.staticCast<SetApplicationFilterStatus>();
            // Both the target user and the requester must be the peer's own account unless the
            // peer is root.
            if (!authorize(connection, type, {r->user().text(), r->requestingUser().text()}))
                return;
            emit setApplicationFilterStatus(r->containerType(), r->applicationId(), r->module(), r->user(),
                                            r->container(), r->requestingUser(), r->enabled());
            break;
        }
        }
        // A slot above may have dropped the connection (a stop closes the server).
        if (!live())
            return;
    }
}

bool FilterControl::authorize(ControlConnection* connection, qint32 type, const QStringList& sids)
{
    // uid 0 passes every check.
    if (connection->uid() == 0)
        return true;
    // Terminate (no account named) is root's alone; a request names only the peer's own account.
    bool allowed = false;
    if (type != TerminateType) {
        const QString own = platform::current().accounts().sidForUid(connection->uid());
        allowed = !own.isEmpty();
        // The peer's account must have a SID and every named SID must equal it. A uid mapped to s
        // may name only s, and naming s together with any other SID is refused.
        for (const QString& sid : sids)
            allowed = allowed && sid == own;
    }
    if (!allowed) {
        qCWarning(lcService) << "Request refused, type" << type << "peer uid" << connection->uid() << "pid"
                             << connection->pid();
        dropConnection(connection);
    }
    return allowed;
}

void FilterControl::handshakeExpired(ControlConnection* connection)
{
    // The timer may fire after the connection logged in or was dropped; only a still-pending
    // connection is ended.
    if (!m_pending.contains(connection))
        return;
    qCDebug(lcService) << "Login not completed in time; peer uid" << connection->uid() << "pid" << connection->pid();
    dropConnection(connection);
}

void FilterControl::filterStatusChanged(bool enabled)
{
    // Notifications go only to the logged-in client; pending connections receive nothing.
    if (m_client)
        m_client->send(FilterStatusChange(enabled));
}

void FilterControl::applicationEvent(eventType type, AppStats stats)
{
    if (m_client)
        m_client->send(ApplicationEvent(type, stats));
}

void FilterControl::applicationsStatistics(QList<AppStats> stats)
{
    if (m_client)
        m_client->send(ApplicationsStatistics(stats));
}

void FilterControl::dropConnection(ControlConnection* connection)
{
    const bool wasClient = connection == m_client;
    // An unknown connection is ignored, so a second drop, or ended arriving after abort, does
    // nothing.
    if (!wasClient && !m_pending.removeOne(connection))
        return;
    qCDebug(lcService) << "Aborting connection" << QThread::currentThread();
    QString account;
    if (wasClient) {
        m_client = nullptr;
        account = connection->requestingUser;
    }
    connection->abort();
    // Deleted later because the caller may still be inside one of this connection's signals.
    connection->deleteLater();
    // Only the logged-in client's end switches off the filter it switched; a connection that never logged in
    // changes nothing.
    if (!account.isEmpty())
        emit setFilterStatus(account, false);
}

void FilterControl::dropAll()
{
    // The client goes first, so its filter switch-off is emitted before the pending connections
    // are dropped over a copy of the list.
    if (m_client)
        dropConnection(m_client);
    const QList<ControlConnection*> pending = m_pending;
    for (ControlConnection* connection : pending)
        dropConnection(connection);
}
