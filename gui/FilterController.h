#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QLocalSocket>
#include <QObject>
#include <QTimer>
#include <QVariant>

#include "common/AppStats.h"
#include "common/FrameReader.h"
#include "common/SecurityIdentifier.h"

// The client's connection to the filter service: connects to the control socket, logs in, reports its
// state, passes filter requests on and turns the service's messages into signals. Reconnects by itself
// after a socket error. Lives on the client's main thread.
class FilterController : public QObject
{
    Q_OBJECT
public:
    // The first five values are outcomes, the last four the steps of a connection.
    enum ConnectionState {
        ConnectionRefused = 0,
        ConnectionTimedOut = 1,
        ServerNotFound = 2,
        ConnectionFailed = 3,
        ProtocolError = 4,
        NotConnected = 5,
        Connected = 6,
        ChallengeAnswered = 7,
        LoggedIn = 8
    };
    Q_ENUM(ConnectionState)

    explicit FilterController(QObject* parent = nullptr);
    ~FilterController() override;

    void connectToService();
    void disconnectFromService();

    ConnectionState connectionState() const { return m_state; }
    // Delay between a socket error and the next connection attempt (5000 ms unless changed).
    int retryInterval() const { return m_retryInterval; }
    void setRetryInterval(int milliseconds) { m_retryInterval = milliseconds; }

signals:
    void connectionStateChanged(FilterController::ConnectionState state, QVariant data = QVariant());
    void filterStateChanged(bool state);
    void applicationEvent(eventType type, AppStats stats);

public slots:
    void setFilter(QString requestingUser, bool enabled);
    void setApplicationFilter(appContainerType type, QString applicationId, QString module, SecurityIdentifier user,
                              SecurityIdentifier container, SecurityIdentifier requestingUser, bool enabled);
    void terminateService();
    void queryApplicationsStatistics();

protected slots:
    void connected();
    void error(QLocalSocket::LocalSocketError error);
    void readyRead();
    void retry();

private:
    void dropConnection();
    void protocolError();

    QLocalSocket socket;
    QDataStream* stream = nullptr;
    QTimer* retryTimer = nullptr;
    ConnectionState m_state = NotConnected;
    ServiceControl::FrameReader reader;
    QByteArray serverChallenge;
    QByteArray clientChallenge;
    int m_retryInterval = 5000;
};

Q_DECLARE_METATYPE(FilterController::ConnectionState)
