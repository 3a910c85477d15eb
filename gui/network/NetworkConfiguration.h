#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkConfiguration>
#include <QNetworkConfigurationManager>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "gui/network/NetworkService.h"

// Qt's bearer classes are deprecated in 5.15 but remain the source of network change notifications.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

// Tells the client which network the computer is on and whether it is expensive: on every change that
// Qt's configuration manager or the platform's interface notifications report (or on refresh) it lists the
// interfaces, picks the primary one, decides its cost and emits an identity hash of the whole set, only when
// something changed. Main thread only.
class NetworkConfiguration : public QObject
{
    Q_OBJECT
public:
    explicit NetworkConfiguration(QObject* parent = nullptr);
    ~NetworkConfiguration() override;

    // A fresh list of the machine's interfaces, in adapter order, loopback and tunnels left out.
    QList<QSharedPointer<NetworkService>> services();
    QString networkName() const { return m_networkName; }
    QString hardwareId() const { return m_hardwareId; }
    bool isOnline() const;
    // Asks the manager to update; a new configurationChanged follows.
    void refresh();

signals:
    void configurationChanged(QByteArray hash, bool defaultIsExpensive, QList<QSharedPointer<NetworkService>> services);

protected slots:
    void managerUpdateCompleted();
    void managerOnlineStateChanged(bool state);
    void managerConfigurationAdded(QNetworkConfiguration config);
    void managerConfigurationChanged(QNetworkConfiguration config);
    void managerConfigurationRemoved(QNetworkConfiguration config);
    void updateConfigurations();

private:
    bool costIsExpensive();
    // Opens the WLAN handle and the cost manager and registers for interface changes, each where not done yet.
    void openFacilities();
    void queryWlan(NetworkService& service);

    QNetworkConfigurationManager* m_manager;
    quintptr m_wlanHandle = 0;
    quintptr m_costManager = 0;
    quintptr m_changeRegistration = 0;
    QString m_networkName;
    QString m_hardwareId;
    QByteArray m_lastState;
    bool m_announceNext = false;
    // The cost query of the latest reading failed; the identity and cost last announced.
    bool m_costQueryFailed = false;
    QByteArray m_lastIdentity;
    bool m_lastExpensive = false;
};

QT_WARNING_POP

Q_DECLARE_METATYPE(QSharedPointer<NetworkService>)
Q_DECLARE_METATYPE(QList<QSharedPointer<NetworkService>>)
