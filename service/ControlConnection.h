#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QLocalSocket>
#include <QObject>
#include <QTimer>

#include "common/FrameReader.h"

// One connection to the control socket: its socket and stream, its receive side, its place in the login
// handshake with its own challenges and deadline, and who is on the other end (read from the socket when it
// was accepted). FilterControl decides what the messages do.
class ControlConnection : public QObject
{
    Q_OBJECT
public:
    enum State { WaitingLogin = 1, WaitingChallenge = 2, Authenticated = 3 };

    // Takes ownership of socket. uid and pid are the peer's, as the kernel reported them.
    ControlConnection(QLocalSocket* socket, quint32 uid, qint64 pid, int handshakeTimeoutMs, QObject* parent);
    ~ControlConnection() override;

    int state() const { return m_state; }
    void setState(int state);
    quint32 uid() const { return m_uid; }
    qint64 pid() const { return m_pid; }

    // Reads what the socket has into the receive side; then next() takes the frames.
    void readAvailable();
    ServiceControl::MessagePtr next(ServiceControl::FrameStatus* status, qint32* type);
    void send(const ServiceControl::Message& message);
    // Aborts the socket; no signal follows.
    void abort();
    // True when the peer has closed its end and nothing is left to read.
    bool peerGone() const;

    QByteArray serverChallenge;
    QByteArray clientChallenge;
    // The account whose global filter this connection switched last; switched off when it ends.
    QString requestingUser;

signals:
    void readable(ControlConnection* connection);
    void ended(ControlConnection* connection);
    void handshakeExpired(ControlConnection* connection);

private slots:
    void disconnected();
    void error(QLocalSocket::LocalSocketError socketError);
    void stateChanged(QLocalSocket::LocalSocketState socketState);

private:
    QLocalSocket* m_socket;
    QDataStream m_stream;
    ServiceControl::FrameReader m_reader;
    QTimer m_deadline;
    int m_state = WaitingLogin;
    quint32 m_uid;
    qint64 m_pid;
};
