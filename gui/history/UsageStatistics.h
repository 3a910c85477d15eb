#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSharedPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

#include "gui/history/Database.h"

class QNetworkAccessManager;
class QTimer;

// Reports to the vendor's backend over HTTPS: a small network probe (is the filter on, is the network
// expensive) and, from time to time, the usage samples of the database. Drives the periodic sampling while the
// filter is on. Lives on a thread of its own; initialize() runs there so that everything it creates belongs
// to that thread. A usage report counts as committed only when the backend answered with success.
class UsageStatistics : public QObject
{
    Q_OBJECT
public:
    static constexpr int sampleSetLimit = 100;
    static constexpr int defaultProbeDelayMs = 10000;
    // How long a request may go without progress before it is given up.
    static constexpr int transferTimeoutMs = 60000;
    static constexpr int historyDays = 35;

    explicit UsageStatistics(QObject* parent = nullptr);
    ~UsageStatistics() override;

    // "LorvantaWin/1.0.5 (237; Windows 10.0  Build 19045)", the system part from the platform.
    static QString userAgent();
    QString userAgentText() const { return m_userAgent; }
    // The wait between the first change and the probe (10 s); shorter in tests.
    void setProbeDelay(int milliseconds) { m_probeDelay = milliseconds; }

signals:
    void takeSample(Database::sampleKind kind, double sessionDuration);
    void prepareStatisticsSinceDate(QDateTime start, int limit);
    void deleteSamplesBeforeDate(QDateTime oldThreshold, QDateTime lastCommitted);
    // A usage report ended: committed when the backend took it.
    void usageReportFinished(bool committed);

public slots:
    void initialize();
    void stop();
    void sendNetworkProbe(QString hostId, bool enabled, bool expensive, QString hw);
    void sendStats(QSharedPointer<QJsonArray> data, QDateTime lastSampleDate);

private slots:
    void error(QNetworkReply::NetworkError error);
    void sslError(QList<QSslError> errors);
    void finished(QNetworkReply* reply);
    void statsFinished();
    void statsError(QNetworkReply::NetworkError error);
    void sendProbe();
    void statisticsTick();

private:
    // A POST of compact JSON with our user agent and the trusted authorities; null for an address that is not
    // https (reports never travel in clear text).
    QNetworkReply* post(const QString& url, const QJsonDocument& body);
    void loadBackendAuthority();

    QNetworkAccessManager* m_manager = nullptr;
    QTimer* m_probeTimer = nullptr;
    QTimer* m_statisticsTimer = nullptr;
    QString m_host;
    bool m_enabled = false;
    bool m_expensive = false;
    QString m_hw;
    QDateTime m_lastSampleDate = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    // A report is being prepared or sent: the next tick does not start another.
    bool m_reportInFlight = false;
    QString m_userAgent;
    int m_probeDelay = defaultProbeDelayMs;
    QSslConfiguration m_ssl;
};
