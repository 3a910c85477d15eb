/*
 * Runs the client side of the service's control connection. A local socket feeds its bytes to a
 * frame reader, and a data stream on the same socket writes framed requests. The state moves from
 * NotConnected through Connected and ChallengeAnswered to LoggedIn. Once connected, the client
 * sends a login frame. The service then challenges, and the client answers with a proof and its
 * own challenge. Only a matching server proof unlocks filter state, events and statistics. A
 * framing, ordering or proof error drops the connection and reports ProtocolError. A socket error
 * drops it and arms a one-shot retry. Requests are written only while logged in.
 */
#include "gui/FilterController.h"

#include <QUuid>

#include "common/Constants.h"
#include "common/ControlSocket.h"
#include "common/FrameReader.h"
#include "common/ServiceControl.h"
#include "logging/Logging.h"

using namespace ServiceControl;

// The reader is built with the message types a client accepts and the frame length limit, so
// oversized or foreign frames are flagged before decoding. Registering the metatypes lets the
// signals that carry these types cross queued connections.
FilterController::FilterController(QObject* parent)
    : QObject(parent), socket(this), reader(clientAcceptedTypes(), maxFrameLength)
{
    qRegisterMetaType<FilterController::ConnectionState>("FilterController::ConnectionState");
    qRegisterMetaType<AppStats>("AppStats");
    qRegisterMetaType<eventType>("eventType");
    connect(&socket, &QLocalSocket::connected, this, &FilterController::connected);
    connect(&socket, &QLocalSocket::errorOccurred, this, &FilterController::error);
    connect(&socket, &QLocalSocket::readyRead, this, &FilterController::readyRead);
}

FilterController::~FilterController()
{
    // The socket must not report into a half-destroyed object.
    socket.disconnect(this);
    if (socket.isOpen())
        socket.close();
    // The stream is null until the first connection, and deleting null does nothing.
    delete stream;
}

// Starts a connection and resets the state without a signal. The outcome arrives later through
// connected() or error().
void FilterController::connectToService()
{
    socket.setServerName(controlSocketPath());
    m_state = NotConnected;
    qCDebug(lcClient) << "Connect, server name" << socket.serverName();
    socket.connectToServer(QIODevice::ReadWrite);
}

// Deleting the timer stops a pending retry, so a deliberate disconnect is not undone by a later
// reconnect. Unlike dropConnection, this emits no state change and keeps the stream object until
// the next connected().
void FilterController::disconnectFromService()
{
    qCDebug(lcClient) << "Disconnecting";
    delete retryTimer;
    retryTimer = nullptr;
    // What was asked last (the filter switched off at shutdown) leaves before the socket closes.
    if (socket.state() == QLocalSocket::ConnectedState)
        socket.flush();
    socket.close();
    // Bytes of a half-received frame must not be joined to the next connection's data.
    reader.clear();
    m_state = NotConnected;
}

// Each connection gets a fresh stream, and the login frame with the protocol version is the first
// thing written. The service's challenge that follows is accepted only in the Connected state set
// here.
void FilterController::connected()
{
    qCDebug(lcClient) << "Connected, Full server name" << socket.fullServerName();
    m_state = Connected;
    emit connectionStateChanged(Connected);
    delete stream;
    stream = new QDataStream(&socket);
    prepareStream(*stream);
    Login(protocolVersion()).writeFrame(stream);
}

// Appends all available bytes, then decodes in a loop until the reader needs more data. Several
// frames that arrive in one read are therefore all handled in this call.
void FilterController::readyRead()
{
    reader.append(socket.readAll());
    for (;;) {
        FrameStatus status;
        qint32 type = 0;
        const MessagePtr message = reader.next(&status, &type);
        if (status == FrameStatus::Incomplete)
            return;
        if (status == FrameStatus::TooLarge) {
            // Never buffer what a frame this large announces: the peer is faulty or hostile.
            qCDebug(lcClient) << "Frame too large, dropping connection";
            protocolError();
            return;
        }
        if (!message) {
            // A message only a client sends is never decoded, but it shows a peer that is no service.
            if (serviceAcceptedTypes().contains(type)) {
                qCDebug(lcClient) << "Illegal message type" << type;
                protocolError();
                return;
            }
            // Unknown codes and frames with refused fields are passed over; the next frame follows at once.
            continue;
        }

        // Each message type is allowed in exactly one state. For example, a FilterStatusChange
        // arriving in ChallengeAnswered (7) is checked against LoggedIn (8), fails, and drops the
        // connection.
        int required = LoggedIn;
        switch (type) {
        case ServerClientChallengeType:
            required = Connected;
            break;
        case ServerResponseType:
            required = ChallengeAnswered;
            break;
        default:
            // Filter state, events and statistics come only from a service that has proved itself.
            break;
        }
        if (m_state != required) {
            qCDebug(lcClient).nospace() << "Message forbidden in this state (" << int(m_state) << ") "
                                        << "gui/FilterController:" << __LINE__;
            protocolError();
            return;
        }

        switch (type) {
        case ServerClientChallengeType:
            // The client's own challenge is a fresh random UUID in text form, sent together with
            // the proof over both challenges. Both challenges are kept so that the reply can be
            // checked against serverProof of the same pair.
            serverChallenge = message.staticCast<ServerClientChallenge>()->challenge();
            clientChallenge = QUuid::createUuid().toByteArray();
            ClientServerChallenge(clientProof(serverChallenge, clientChallenge), clientChallenge).writeFrame(stream);
            m_state = ChallengeAnswered;
            emit connectionStateChanged(ChallengeAnswered);
            break;
        case ServerResponseType: {
            const auto response = message.staticCast<ServerResponse>();
            // A mismatch drops the connection before any filter message is accepted.
            if (!proofMatches(serverProof(serverChallenge, clientChallenge), response->response())) {
                qCDebug(lcClient) << "Bad server response";
                protocolError();
                return;
            }
            m_state = LoggedIn;
            // The service's version travels as the signal's data.
            emit connectionStateChanged(LoggedIn, response->version());
            break;
        }
        case FilterStatusChangeType:
            emit filterStateChanged(message.staticCast<FilterStatusChange>()->enabled());
            break;
        case ApplicationEventType: {
            const auto event = message.staticCast<ApplicationEvent>();
            emit applicationEvent(event->eventKind(), event->stats());
            break;
        }
        case ApplicationsStatisticsType:
            // A statistics reply becomes one AppStatistics event per application, so receivers
            // handle it like single events.
            for (const AppStats& stats : message.staticCast<ApplicationsStatistics>()->stats())
                emit applicationEvent(AppStatistics, stats);
            break;
        }
        // A receiver of the signals above may have ended the connection.
        if (socket.state() != QLocalSocket::ConnectedState)
            return;
    }
}

// Maps the socket error to an outcome and reports it; dropConnection then reports NotConnected.
// For example, ServerNotFoundError emits ServerNotFound, then NotConnected, and a retry follows
// after m_retryInterval (5000 ms by default). Any unlisted error becomes ConnectionFailed.
void FilterController::error(QLocalSocket::LocalSocketError error)
{
    qCDebug(lcClient) << "Error" << error;
    ConnectionState mapped = ConnectionFailed;
    switch (error) {
    case QLocalSocket::ConnectionRefusedError:
        mapped = ConnectionRefused;
        break;
    case QLocalSocket::ServerNotFoundError:
        mapped = ServerNotFound;
        break;
    case QLocalSocket::SocketTimeoutError:
        mapped = ConnectionTimedOut;
        break;
    default:
        break;
    }
    emit connectionStateChanged(mapped);
    dropConnection();
    // Only one retry waits at a time. An error while a timer is already pending does not restart
    // it.
    if (!retryTimer) {
        retryTimer = new QTimer(this);
        retryTimer->setSingleShot(true);
        connect(retryTimer, &QTimer::timeout, this, &FilterController::retry);
        retryTimer->start(m_retryInterval);
    }
}

void FilterController::retry()
{
    qCDebug(lcClient) << "Retrying connection";
    // deleteLater is used because this runs inside the timer's own timeout signal.
    retryTimer->deleteLater();
    retryTimer = nullptr;
    // Aborting the previous connection cleared the socket's server name: give it again.
    socket.connectToServer(controlSocketPath(), QIODevice::ReadWrite);
}

// Shared by socket and protocol errors. The stream is deleted and nulled, and the state falls to
// NotConnected, so the request slots write nothing until the next login.
void FilterController::dropConnection()
{
    // The socket's own error report during abort must not start a second drop.
    const QSignalBlocker blocker(&socket);
    socket.abort();
    delete stream;
    stream = nullptr;
    reader.clear();
    m_state = NotConnected;
    emit connectionStateChanged(NotConnected);
}

// Receivers see NotConnected first and ProtocolError last, so ProtocolError is the final state
// reported.
void FilterController::protocolError()
{
    dropConnection();
    emit connectionStateChanged(ProtocolError);
}

void FilterController::setFilter(QString requestingUser, bool enabled)
{
    // A request made before login is dropped with only a debug line, and the caller gets no error.
    if (m_state != LoggedIn) {
        qCDebug(lcClient) << "Unable to set filter, not logged in";
        return;
    }
    SetGlobalFilterStatus(requestingUser, enabled).writeFrame(stream);
}

void FilterController::setApplicationFilter(appContainerType type, QString applicationId, QString module,
                                            SecurityIdentifier user, SecurityIdentifier container,
                                            SecurityIdentifier requestingUser, bool enabled)
{
    if (m_state != LoggedIn) {
        qCDebug(lcClient) << "Unable to set application filter, not logged in";
        return;
    }
    SetApplicationFilterStatus(type, applicationId, module, user, container, requestingUser, enabled)
        .writeFrame(stream);
}

void FilterController::terminateService()
{
    // Does nothing unless logged in; the same rule holds for the statistics query below.
    if (m_state == LoggedIn)
        Terminate().writeFrame(stream);
}

void FilterController::queryApplicationsStatistics()
{
    if (m_state == LoggedIn)
        QueryApplicationsStatistics().writeFrame(stream);
}
