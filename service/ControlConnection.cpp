/*
 * Wraps one accepted control socket. Socket signals are forwarded as readable, ended and
 * handshakeExpired, each carrying this connection. A single-shot timer bounds the login handshake.
 * Incoming bytes go into a FrameReader whose frame limit is raised once the connection is
 * authenticated. The owner calls readAvailable and then loops on next, and calls abort before
 * deleting.
 */
#include "service/ControlConnection.h"

#include <sys/socket.h>

#include "common/Constants.h"
#include "logging/Logging.h"

using namespace ServiceControl;

ControlConnection::ControlConnection(QLocalSocket* socket, quint32 uid, qint64 pid, int handshakeTimeoutMs,
                                     QObject* parent)
    : QObject(parent), m_socket(socket), m_reader(serviceAcceptedTypes(), maxHandshakeFrameLength), m_uid(uid),
      m_pid(pid)
{
    // Reparenting makes the socket die with this object.
    m_socket->setParent(this);
    m_stream.setDevice(m_socket);
    prepareStream(m_stream);
    connect(m_socket, &QLocalSocket::disconnected, this, &ControlConnection::disconnected);
    connect(m_socket, &QLocalSocket::errorOccurred, this, &ControlConnection::error);
    connect(m_socket, &QLocalSocket::stateChanged, this, &ControlConnection::stateChanged);
    connect(m_socket, &QLocalSocket::readyRead, this, [this] { emit readable(this); });
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { emit handshakeExpired(this); });
    m_deadline.start(handshakeTimeoutMs);
}

ControlConnection::~ControlConnection()
{
    // Cuts the socket's signals to this object, so none reach it during teardown.
    m_socket->disconnect(this);
}

void ControlConnection::setState(int state)
{
    m_state = state;
    if (state == Authenticated) {
        m_deadline.stop();
        // Handshake frames stay under maxHandshakeFrameLength; larger request frames are accepted
        // only after login.
        m_reader.setMaxFrameLength(maxRequestFrameLength);
    }
}

void ControlConnection::readAvailable()
{
    m_reader.append(m_socket->readAll());
}

MessagePtr ControlConnection::next(FrameStatus* status, qint32* type)
{
    return m_reader.next(status, type);
}

void ControlConnection::send(const Message& message)
{
    message.writeFrame(&m_stream);
}

void ControlConnection::abort()
{
    m_deadline.stop();
    // Disconnecting before the abort keeps the socket's disconnected signal from emitting ended
    // back to the owner.
    m_socket->disconnect(this);
    if (m_socket->isOpen())
        m_socket->abort();
    m_reader.clear();
}

bool ControlConnection::peerGone() const
{
    // Unread bytes count as alive, so pending requests are still processed.
    if (m_socket->bytesAvailable() > 0)
        return false;
    const qintptr fd = m_socket->socketDescriptor();
    if (fd < 0)
        return true;
    char byte;
    // A peek returning 0 means the peer ended the stream. Any other result, such as no data yet,
    // counts as still connected.
    return ::recv(int(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void ControlConnection::disconnected()
{
    qCDebug(lcService) << "Socket disconnected";
    emit ended(this);
}

void ControlConnection::error(QLocalSocket::LocalSocketError socketError)
{
    // The peer closing its end is reported as disconnected() as well; end the connection once.
    if (socketError == QLocalSocket::PeerClosedError)
        return;
    qCDebug(lcService) << "Socket error" << socketError;
    emit ended(this);
}

void ControlConnection::stateChanged(QLocalSocket::LocalSocketState socketState)
{
    qCDebug(lcService) << "Socket state" << socketState;
}
