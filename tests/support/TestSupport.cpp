#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>

#include "common/Constants.h"
#include "platform/sim/SimPlatform.h"

namespace testsupport {

QByteArray hex(const QByteArray& bytes)
{
    return bytes.toHex(' ');
}

QByteArray fromHex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

SimMachineFixture::SimMachineFixture()
{
    machine = platform::sim::installMachine(m_dir.path());
}

SimMachineFixture::~SimMachineFixture()
{
    platform::resetInstance();
}

ProtocolPeer::ProtocolPeer(const QString& serverName) : m_serverName(serverName)
{
    m_stream.setDevice(&m_socket);
    ServiceControl::prepareStream(m_stream);
}

bool ProtocolPeer::connectToServer(int timeoutMs)
{
    m_socket.connectToServer(m_serverName);
    return m_socket.waitForConnected(timeoutMs);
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
        m_buffer.append(m_socket.readAll());
        if (auto message = ServiceControl::readFrame(m_buffer))
            return message;
        if (deadline.hasExpired() || m_socket.state() != QLocalSocket::ConnectedState)
            return {};
        // Keep the test's own event loop turning: the server may live in this process.
        QTest::qWait(5);
    }
}

QString ProtocolPeer::login(int timeoutMs)
{
    using namespace ServiceControl;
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
        m_socket.readAll();
    }
    return true;
}

QString serviceBinary()
{
    return QString::fromLocal8Bit(qgetenv("LORVANTA_SERVICE_BINARY"));
}

} // namespace testsupport
