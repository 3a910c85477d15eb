#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>

#include "common/AppStats.h"
#include "common/SecurityIdentifier.h"

class Service;

// The service's end of the control socket: one client at a time, the login handshake, requests turned
// into signals for the filter coordinator, and the coordinator's state and reports sent back.
class FilterControl : public QObject
{
    Q_OBJECT
public:
    enum State { NoClient = 0, WaitingLogin = 1, WaitingChallenge = 2, Authenticated = 3 };
    Q_ENUM(State)

    explicit FilterControl(Service* service, QObject* parent = nullptr);
    ~FilterControl() override;

    int connectionState() const { return m_state; }
    QString serverName() const;

signals:
    void setFilterStatus(QString requestingUser, bool enabled);
    void setApplicationFilterStatus(appContainerType type, QString applicationId, QString module,
                                    SecurityIdentifier user, SecurityIdentifier container,
                                    SecurityIdentifier requestingUser, bool enabled);
    void terminateService();
    void queryApplicationsStatistics();

public slots:
    void listen();
    void close();
    void newConnection();
    void filterStatusChanged(bool enabled);
    void applicationEvent(eventType type, AppStats stats);
    void applicationsStatistics(QList<AppStats> stats);

protected slots:
    void connected();
    void disconnected();
    void error(QLocalSocket::LocalSocketError socketError);
    void stateChanged(QLocalSocket::LocalSocketState socketState);
    void readyRead();

private:
    void dropConnection();

    int m_state = NoClient;
    QLocalServer* m_server;
    QLocalSocket* m_socket = nullptr;
    QString m_requestingUser;
    QDataStream* m_stream = nullptr;
    QByteArray m_buffer;
    QByteArray m_serverChallenge;
    QByteArray m_clientChallenge;
    Service* m_service;
};
