/*
 * Implements a second-start handshake over a local stream socket. The running client's server
 * reads one line of at most maxRequest bytes, hangs up, and emits activationRequested only when
 * the line equals the request text. A second start sends that text with plain system calls and
 * closes.
 */
#include "gui/InstanceActivation.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "logging/Logging.h"
#include "platform/Platform.h"

namespace {
// Sent without its terminating zero byte; the receiver compares the whole line, newline included.
const char request[] = "open\n";
// A request is one short line; anything longer is not ours and is dropped.
const qint64 maxRequest = 64;
} // namespace

InstanceActivation::InstanceActivation(QObject* parent) : QObject(parent) {}

InstanceActivation::~InstanceActivation()
{
    if (m_server)
        m_server->close();
}

QString InstanceActivation::defaultPath()
{
    return platform::runtimeDirectory() + QStringLiteral("/Lorvanta.activate");
}

bool InstanceActivation::listen(const QString& path)
{
    delete m_server;
    m_server = new QLocalServer(this);
    // Limits access to the current user's account.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        qCWarning(lcUi) << "Cannot listen for a second start at" << path << m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // One line per connection. A peer that sends more than maxRequest bytes without a
                // newline is aborted rather than buffered.
                if (socket->canReadLine()) {
                    const QByteArray line = socket->readLine(maxRequest);
                    socket->disconnectFromServer();
                    if (line == request) {
                        qCInfo(lcUi) << "A second start asks for the window";
                        emit activationRequested();
                    }
                } else if (socket->bytesAvailable() > maxRequest) {
                    socket->abort();
                }
            });
        }
    });
    return true;
}

bool InstanceActivation::requestActivation(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The zeroed address supplies the terminator, so the path must leave room for it. An empty or
    // too long path fails without trying.
    if (name.isEmpty() || size_t(name.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // MSG_NOSIGNAL keeps a peer that closed early from raising SIGPIPE. A short send counts as
    // failure.
    const bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                      ::send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL) == ssize_t(sizeof(request) - 1);
    ::close(fd);
    return sent;
}
