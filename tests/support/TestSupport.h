#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include "common/FrameReader.h"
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

// A scripted client of the control socket: connects, sends frames, collects decoded messages (those a service
// sends).
class ProtocolPeer
{
public:
    // serverName empty: the control socket of the current platform.
    explicit ProtocolPeer(const QString& serverName = QString());
    bool connectToServer(int timeoutMs = 5000);
    // Takes an already connected socket descriptor (see connectAsUser).
    bool adopt(int descriptor);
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
    ServiceControl::FrameReader m_reader;
};

// Connects to the local socket at path from a child process running as uid and gid (root only: the child
// drops to them before connecting, so the server sees that peer), and hands the connected descriptor back;
// -1 when the child could not connect.
int connectAsUser(quint32 uid, const QString& path);

// The fields of an AppStats record whose last activity is in the time zone named zone (Qt would look the zone
// up as a file under its zone directory).
QByteArray zonedStatsFields(const QString& zone);

// Watches a FIFO from another thread: opening it for writing without blocking succeeds only while someone has
// it open for reading, and releases that reader. opened() tells whether anyone ever did.
class FifoWatch
{
public:
    explicit FifoWatch(const QString& path);
    ~FifoWatch();
    bool opened() const { return m_opened; }

private:
    QByteArray m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_opened{false};
    std::thread m_thread;
};

// Path of the service program under test (set by the test environment).
QString serviceBinary();

// A JSON file another program published (the simulated machine's state); empty when it cannot be read.
QJsonObject readJson(const QString& path);
// The simulated filtering engine's text form of an application's identifier, as its published filters show it.
QString appIdText(const QString& path);

// Keeps every line of the project's own logging categories, from any thread, while installed (and switches those
// categories on); other lines go to the handler that was there before.
namespace logCapture {
void install();
void uninstall();
QStringList lines();
void clear();
} // namespace logCapture

} // namespace testsupport
