#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "common/ServiceControl.h"
#include "platform/sim/Machine.h"

namespace testsupport {

// Hex text of bytes, for readable golden comparisons.
QByteArray hex(const QByteArray& bytes);
// Bytes from hex text with optional spaces.
QByteArray fromHex(const char* text);

// A fresh simulated machine with its state in a temporary directory, installed as the current platform.
class SimMachineFixture
{
public:
    SimMachineFixture();
    ~SimMachineFixture();
    QSharedPointer<platform::sim::Machine> machine;

private:
    QTemporaryDir m_dir;
};

// A scripted client of the control socket: connects, sends frames, collects decoded messages.
class ProtocolPeer
{
public:
    explicit ProtocolPeer(const QString& serverName);
    bool connectToServer(int timeoutMs = 5000);
    void send(const ServiceControl::Message& message);
    void sendRaw(const QByteArray& bytes);
    // Waits until a message arrives; empty on timeout or disconnection.
    ServiceControl::MessagePtr next(int timeoutMs = 5000);
    // Runs the whole login handshake; returns the service's version, empty on failure.
    QString login(int timeoutMs = 5000);
    // True when the server closed the connection within the time.
    bool waitForDisconnected(int timeoutMs = 5000);
    QLocalSocket& socket() { return m_socket; }

private:
    QString m_serverName;
    QLocalSocket m_socket;
    QDataStream m_stream;
    QByteArray m_buffer;
    QList<ServiceControl::MessagePtr> m_pending;
};

// Path of the service program under test (set by the test environment).
QString serviceBinary();

} // namespace testsupport
