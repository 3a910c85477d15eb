/*
 * Helpers shared by the service tests: a simulated machine per test, a scripted control-socket
 * client, a way to connect as another user, a thread that watches a FIFO, and a capture of the
 * project's log lines. ProtocolPeer needs connectToServer or adopt before send, next or login, and
 * its waits keep the test's event loop turning. login runs the whole handshake through send and
 * next on that connection.
 */
#include "tests/support/TestSupport.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutex>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "common/Constants.h"
#include "common/ControlSocket.h"
#include "platform/sim/SimFilterEngine.h"
#include "platform/sim/SimPlatform.h"

namespace testsupport {

QByteArray hex(const QByteArray& bytes)
{
    // Each byte becomes two hex digits, with the bytes separated by spaces.
    return bytes.toHex(' ');
}

QByteArray fromHex(const char* text)
{
    // Spaces are dropped before decoding, so "0a 1b" and "0a1b" give the same two bytes.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

SimMachineFixture::SimMachineFixture()
{
    machine = platform::sim::installMachine(m_dir.path());
}

SimMachineFixture::~SimMachineFixture()
{
    // This runs before the members are destroyed, so the platform instance is reset while the
    // temporary folder still exists.
    platform::resetInstance();
}

// The reader accepts only the message types a client may receive, in frames up to the protocol's
// maximum length.
ProtocolPeer::ProtocolPeer(const QString& serverName)
    : m_serverName(serverName.isEmpty() ? ServiceControl::controlSocketPath() : serverName),
      m_reader(ServiceControl::clientAcceptedTypes(), ServiceControl::maxFrameLength)
{
    m_stream.setDevice(&m_socket);
    ServiceControl::prepareStream(m_stream);
}

bool ProtocolPeer::adopt(int descriptor)
{
    return m_socket.setSocketDescriptor(descriptor);
}

bool ProtocolPeer::connectToServer(int timeoutMs)
{
    // Drops any earlier connection, so the state check below concerns only this attempt.
    m_socket.abort();
    m_socket.connectToServer(m_serverName);
    // Keeps the event loop turning (the server may live in this process), and lets the socket retry by itself
    // while the server's queue is full, which waitForConnected does not.
    (void)QTest::qWaitFor([this] { return m_socket.state() != QLocalSocket::ConnectingState; }, timeoutMs);
    if (m_socket.state() == QLocalSocket::ConnectedState)
        return true;
    m_socket.abort();
    return false;
}

void ProtocolPeer::send(const ServiceControl::Message& message)
{
    message.writeFrame(&m_stream);
    m_socket.flush();
}

void ProtocolPeer::sendRaw(const QByteArray& bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

ServiceControl::MessagePtr ProtocolPeer::next(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Buffers whatever has arrived, then takes messages out one at a time. The inner loop ends
        // only on Incomplete or TooLarge, so a complete message already buffered is returned
        // without waiting.
        m_reader.append(m_socket.readAll());
        ServiceControl::FrameStatus status;
        do {
            if (auto message = m_reader.next(&status))
                return message;
        } while (status != ServiceControl::FrameStatus::Incomplete && status != ServiceControl::FrameStatus::TooLarge);
        // Gives up at the deadline or as soon as the connection is gone, and returns a null
        // pointer.
        if (deadline.hasExpired() || m_socket.state() != QLocalSocket::ConnectedState)
            return {};
        // Keep the test's own event loop turning: the server may live in this process.
        QTest::qWait(5);
    }
}

QString ProtocolPeer::login(int timeoutMs)
{
    using namespace ServiceControl;
    // The handshake first announces the protocol version and receives the server's challenge. It
    // then answers with a proof of that challenge plus a challenge of its own, and checks the
    // server's proof of both before returning the version. Any unexpected message or wrong proof
    // gives an empty string.
    send(Login(protocolVersion()));
    const auto challenge = next(timeoutMs);
    if (!challenge || challenge->type() != ServerClientChallengeType)
        return {};
    const QByteArray server = challenge.staticCast<ServerClientChallenge>()->challenge();
    const QByteArray client = makeChallenge();
    send(ClientServerChallenge(clientProof(server, client), client));
    const auto response = next(timeoutMs);
    if (!response || response->type() != ServerResponseType)
        return {};
    const auto r = response.staticCast<ServerResponse>();
    if (r->response() != serverProof(server, client))
        return {};
    return r->version();
}

bool ProtocolPeer::waitForDisconnected(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_socket.state() != QLocalSocket::UnconnectedState) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
        // Incoming data is read and dropped; only the socket's state matters here.
        m_socket.readAll();
    }
    return true;
}

int connectAsUser(quint32 uid, const QString& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // The path and its terminating zero must fit in sun_path; otherwise the function returns -1
    // without forking.
    if (encoded.size() >= int(sizeof(address.sun_path)))
        return -1;
    qstrncpy(address.sun_path, encoded.constData(), sizeof(address.sun_path));
    int channel[2];
    // The pair carries the connected descriptor from the child back to this process.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, channel) != 0)
        return -1;

    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here on: this is the fork of a threaded process.
        ::close(channel[0]);
        // Supplementary groups and the group are dropped first, since after setuid the child can
        // no longer change them. The uid serves as the gid too, and exit codes 2, 3 and 4 tell
        // which step failed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            ::_exit(3);
        char byte = 0;
        iovec io = {&byte, 1};
        // The descriptor travels as SCM_RIGHTS ancillary data beside a single payload byte,
        // because the message must carry at least one byte of data.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message = {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(header), &fd, sizeof(int));
        ::_exit(::sendmsg(channel[1], &message, 0) == 1 ? 0 : 4);
    }
    ::close(channel[1]);
    int received = -1;
    // If fork failed, child is negative and received stays -1.
    if (child > 0) {
        char byte = 0;
        iovec io = {&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message = {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        // Only a one-byte message with an SCM_RIGHTS header yields a descriptor. A child that
        // exits early closes its end, recvmsg returns 0, and the result stays -1.
        if (::recvmsg(channel[0], &message, 0) == 1) {
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            if (header && header->cmsg_type == SCM_RIGHTS)
                memcpy(&received, CMSG_DATA(header), sizeof(int));
        }
        // The child is waited for so it does not remain as a zombie; its exit status is not used.
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    ::close(channel[0]);
    return received;
}

QByteArray zonedStatsFields(const QString& zone)
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    ServiceControl::prepareStream(s);
    // Placeholder values fill every field that comes before the last activity.
    s << qint32(0) << false << QString() << QString() << QString() << QString() << QString() << QString() << QString()
      << qint32(0) << qint32(0) << qint64(0) << qint64(0) << qint64(0) << qint64(0);
    // The last activity is written field by field: day number, milliseconds into the day, the time
    // spec as Qt::TimeZone, then zone as a plain string, so the reader gets exactly the text the
    // test passed.
    s << qint64(QDate(2026, 12, 12).toJulianDay()) << quint32(0) << qint8(Qt::TimeZone) << zone;
    return bytes;
}

FifoWatch::FifoWatch(const QString& path) : m_path(QFile::encodeName(path))
{
    // The thread captures this, so the destructor must join it before the members it reads are
    // destroyed.
    m_thread = std::thread([this] {
        while (!m_stop) {
            // A non-blocking open for writing fails while no reader has the FIFO open. Once it
            // succeeds, closing it at once gives that reader end of file.
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                m_opened = true;
                ::close(fd);
            }
            ::usleep(2000);
        }
    });
}

FifoWatch::~FifoWatch()
{
    // The flag is set before the join; otherwise the loop would not end and the join would block.
    m_stop = true;
    m_thread.join();
}

QString serviceBinary()
{
    // The result is empty when the variable is not set.
    return QString::fromLocal8Bit(qgetenv("LORVANTA_SERVICE_BINARY"));
}

} // namespace testsupport

namespace testsupport {

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    // An unreadable file and text that is not a JSON object both give an empty object.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString appIdText(const QString& path)
{
    const QByteArray id = platform::sim::SimFilterEngine::appIdOf(path);
    // The identifier's bytes are read as UTF-16 code units, leaving out the last unit.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(id.constData()), id.size() / 2 - 1);
}

namespace logCapture {
namespace {
QMutex mutex;
QStringList captured;
QtMessageHandler previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Keeps only categories whose names start with "lorvanta." (nine characters), under the mutex
    // because messages may come from any thread. Everything else goes on to the earlier handler.
    if (context.category && qstrncmp(context.category, "lorvanta.", 9) == 0) {
        QMutexLocker lock(&mutex);
        captured.append(message);
        return;
    }
    previous(type, context, message);
}
} // namespace

void install()
{
    // Turns on every message type in the project's categories; without this, types switched off by
    // default would never reach the handler.
    QLoggingCategory::setFilterRules(QStringLiteral("lorvanta.*=true"));
    previous = qInstallMessageHandler(collect);
}

void uninstall()
{
    // Captured lines stay until clear() is called.
    qInstallMessageHandler(previous);
}

QStringList lines()
{
    QMutexLocker lock(&mutex);
    // Returns a copy taken under the lock, so the caller never shares the list with the handler.
    return captured;
}

void clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}
} // namespace logCapture

} // namespace testsupport
