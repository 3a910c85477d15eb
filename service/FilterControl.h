#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>

#include "common/AppStats.h"
#include "common/SecurityIdentifier.h"

class ControlConnection;
class Service;

// The service's end of the control socket. Several connections may be in the login handshake at once, each
// with its own challenge and deadline; the first to prove itself gets the single logged-in place. Requests of
// the logged-in client become signals for the filter coordinator, but only for the peer's own account (root
// may act for any); the coordinator's state and reports go back to it.
class FilterControl : public QObject
{
    Q_OBJECT
public:
    enum State { NoClient = 0, WaitingLogin = 1, WaitingChallenge = 2, Authenticated = 3 };
    Q_ENUM(State)

    // Connections in the handshake at once, in all and per peer account; beyond that the newest is refused.
    static constexpr int maxHandshakes = 32;
    static constexpr int maxHandshakesPerUser = 8;

    explicit FilterControl(Service* service, QObject* parent = nullptr);
    ~FilterControl() override;

    // Authenticated while a client is logged in; else the furthest handshake step of any connection.
    int connectionState() const;
    int handshakeCount() const { return m_pending.size(); }
    // Full path of the control socket.
    QString serverName() const;
    // Why the last listen() failed.
    QString errorString() const { return m_errorString; }
    void setHandshakeTimeout(int milliseconds) { m_handshakeTimeout = milliseconds; }

signals:
    void setFilterStatus(QString requestingUser, bool enabled);
    void setApplicationFilterStatus(appContainerType type, QString applicationId, QString module,
                                    SecurityIdentifier user, SecurityIdentifier container,
                                    SecurityIdentifier requestingUser, bool enabled);
    void terminateService();
    void queryApplicationsStatistics();

public slots:
    // Listens on the control socket; false (with errorString()) when the socket cannot be served.
    bool listen();
    void close();
    void newConnection();
    void filterStatusChanged(bool enabled);
    void applicationEvent(eventType type, AppStats stats);
    void applicationsStatistics(QList<AppStats> stats);

private:
    void accept(class QLocalSocket* socket);
    void readyRead(ControlConnection* connection);
    void handshakeExpired(ControlConnection* connection);
    // Whether the peer may act for every account in sids; logs and drops the connection when not.
    bool authorize(ControlConnection* connection, qint32 type, const QStringList& sids);
    void dropConnection(ControlConnection* connection);
    void dropAll();

    QLocalServer* m_server;
    QList<ControlConnection*> m_pending;
    ControlConnection* m_client = nullptr;
    Service* m_service;
    QString m_errorString;
    int m_handshakeTimeout = 5000;
};
