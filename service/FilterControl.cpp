#include "service/FilterControl.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include "common/Constants.h"
#include "logging/Logging.h"
#include "common/ServiceControl.h"
#include "service/Service.h"

using namespace ServiceControl;

FilterControl::FilterControl(Service* service, QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this)), m_service(service)
{
    m_buffer.reserve(4096);
    m_server->setSocketOptions(QLocalServer::WorldAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &FilterControl::newConnection);
}

FilterControl::~FilterControl()
{
    delete m_stream;
    qCDebug(lcService) << "FilterControl destroyed";
}

QString FilterControl::serverName() const
{
    return QString::fromLatin1(ServiceControl::serverName);
}

void FilterControl::listen()
{
    const QString name = serverName();
    // A socket file left by a service that died blocks listen for good: remove it, but only when no
    // server answers on it. A server that answers is never taken over (listening with access for every
    // account would otherwise replace its socket file).
    QLocalSocket probe;
    probe.connectToServer(name);
    bool result = false;
    if (probe.waitForConnected(500)) {
        probe.abort();
        qCDebug(lcService) << "Control socket in use by a running server" << name;
    } else {
        const QString path = name.startsWith(QLatin1Char('/')) ? name : QDir::tempPath() + QLatin1Char('/') + name;
        if (QFileInfo::exists(path) && QLocalServer::removeServer(name))
            qCDebug(lcService) << "Removed stale control socket" << name;
        result = m_server->listen(name);
    }
    qCDebug(lcService) << "Filter control listening, result" << result;
    qCDebug(lcService) << "Full server name" << m_server->fullServerName();
}

void FilterControl::close()
{
    qCDebug(lcService) << "FilterControl close" << QThread::currentThread();
    dropConnection();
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
    qCDebug(lcService) << "New connection" << QThread::currentThread();
    if (m_state == Authenticated) {
        next->abort();
        next->deleteLater();
        return;
    }
    // A client that had not finished logging in loses the slot; its socket is closed rather than left open
    // and unread.
    if (m_socket) {
        QLocalSocket* earlier = m_socket;
        m_socket = nullptr;
        earlier->disconnect(this);
        earlier->abort();
        earlier->deleteLater();
        delete m_stream;
        m_stream = nullptr;
        m_buffer.clear();
    }
    m_state = WaitingLogin;
    m_socket = next;
    m_stream = new QDataStream(m_socket);
    prepareStream(*m_stream);
    connect(m_socket, &QLocalSocket::connected, this, &FilterControl::connected);
    connect(m_socket, &QLocalSocket::disconnected, this, &FilterControl::disconnected);
    connect(m_socket, &QLocalSocket::errorOccurred, this, &FilterControl::error);
    connect(m_socket, &QLocalSocket::stateChanged, this, &FilterControl::stateChanged);
    connect(m_socket, &QLocalSocket::readyRead, this, &FilterControl::readyRead);
    // Bytes that arrived before the signals were connected are read now.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &FilterControl::readyRead, Qt::QueuedConnection);
}

void FilterControl::readyRead()
{
    if (!m_socket)
        return;
    m_buffer.append(m_socket->readAll());
    for (;;) {
        FrameStatus status;
        const MessagePtr message = readFrame(m_buffer, &status);
        if (status == FrameStatus::TooLarge) {
            dropConnection();
            return;
        }
        if (!message)
            return;
        const qint32 type = message->type();
        int required = -1;
        switch (type) {
        case LoginType:
            required = WaitingLogin;
            break;
        case ClientServerChallengeType:
            required = WaitingChallenge;
            break;
        case SetGlobalFilterStatusType:
        case TerminateType:
        case QueryApplicationsStatisticsType:
        case SetApplicationFilterStatusType:
            required = Authenticated;
            break;
        default:
            qCDebug(lcService) << "Unknown message type" << type;
            continue;
        }
        if (m_state != required) {
            qCDebug(lcService).nospace() << "Login message forbidden in this state (" << m_state << ")";
            dropConnection();
            return;
        }
        switch (type) {
        case LoginType:
            m_serverChallenge = makeChallenge();
            ServerClientChallenge(m_serverChallenge).writeFrame(m_stream);
            m_state = WaitingChallenge;
            break;
        case ClientServerChallengeType: {
            const auto challenge = message.staticCast<ClientServerChallenge>();
            m_clientChallenge = challenge->challenge();
            if (!proofMatches(clientProof(m_serverChallenge, m_clientChallenge), challenge->response())) {
                dropConnection();
                return;
            }
            ServerResponse(serverProof(m_serverChallenge, m_clientChallenge), protocolVersion()).writeFrame(m_stream);
            m_state = Authenticated;
            break;
        }
        case SetGlobalFilterStatusType: {
            const auto request = message.staticCast<SetGlobalFilterStatus>();
            m_requestingUser = request->requestingUser();
            emit setFilterStatus(m_requestingUser, request->enabled());
            break;
        }
        case TerminateType:
            qCDebug(lcService) << "Terminate";
            if (m_service)
                m_service->stop();
            break;
        case QueryApplicationsStatisticsType:
            emit queryApplicationsStatistics();
            break;
        case SetApplicationFilterStatusType: {
            const auto r = message.staticCast<SetApplicationFilterStatus>();
            emit setApplicationFilterStatus(r->containerType(), r->applicationId(), r->module(), r->user(),
                                            r->container(), r->requestingUser(), r->enabled());
            break;
        }
        }
        // A slot above may have dropped the connection (a stop closes the server).
        if (!m_socket)
            return;
    }
}

void FilterControl::filterStatusChanged(bool enabled)
{
    if (m_state == Authenticated)
        FilterStatusChange(enabled).writeFrame(m_stream);
}

void FilterControl::applicationEvent(eventType type, AppStats stats)
{
    if (m_state == Authenticated)
        ApplicationEvent(type, stats).writeFrame(m_stream);
}

void FilterControl::applicationsStatistics(QList<AppStats> stats)
{
    if (m_state == Authenticated)
        ApplicationsStatistics(stats).writeFrame(m_stream);
}

void FilterControl::connected()
{
    qCDebug(lcService) << "Socket connected";
}

void FilterControl::disconnected()
{
    qCDebug(lcService) << "Socket disconnected";
    dropConnection();
}

void FilterControl::error(QLocalSocket::LocalSocketError socketError)
{
    qCDebug(lcService) << "Socket error" << socketError;
    dropConnection();
}

void FilterControl::stateChanged(QLocalSocket::LocalSocketState socketState)
{
    qCDebug(lcService) << "Socket state" << socketState;
}

void FilterControl::dropConnection()
{
    qCDebug(lcService) << "Aborting connection" << QThread::currentThread();
    delete m_stream;
    m_stream = nullptr;
    QLocalSocket* socket = m_socket;
    m_socket = nullptr;
    m_buffer.clear();
    m_state = NoClient;
    if (!socket)
        return;
    // Every end of a client connection (its disconnection, an error, a protocol fault, a stop) turns off
    // the filter of the last account that switched it, once.
    socket->disconnect(this);
    if (socket->isOpen())
        socket->abort();
    socket->deleteLater();
    if (!m_requestingUser.isEmpty())
        emit setFilterStatus(m_requestingUser, false);
}
