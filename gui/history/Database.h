#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QObject>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QVariant>

#include "gui/catalogue/ApplicationTableModel.h"

// The client's worker for the usage database: loads and saves the catalogue, writes samples of every
// bundle's traffic, moves the shown counters' starting point and prepares the samples usage reporting sends.
// Lives on a thread of its own; every slot is queued and answers by signal. The connection is opened by
// initialize and used only on this object's thread.
class Database : public QObject
{
    Q_OBJECT
public:
    // Stored in history.type; the name is the period the sample closes.
    enum sampleKind { timedActive = 0, inactive = 1, active = 2, timedInactive = 3 };
    Q_ENUM(sampleKind)
    enum trafficResetType { sessionReset = 0, todayReset = 1, noReset = 2, monthReset = 3 };
    Q_ENUM(trafficResetType)

    // operationFinished codes.
    enum Operation {
        InitializeFinished = 0,
        SaveFinished = 2,
        LoadFinished = 4,
        SampleFinished = 6,
        ResetFinished = 8
    };
    static constexpr int rolloverCheckMs = 60000;

    // filePath empty: the default place in the user's data location.
    explicit Database(const QString& filePath = QString(), QObject* parent = nullptr);
    ~Database() override;

    static void registerMetaTypes();
    // False when the file could not be used: the catalogue then stays in memory only.
    bool isAvailable() const { return m_available; }
    QString filePath() const { return m_filePath; }

signals:
    void operationFinished(int result, QVariant data);
    void operationFinished(int result);
    void sendStats(QSharedPointer<QJsonArray> data, QDateTime lastSampleDate);
    // The database cannot be used (not a database, unreadable, a link): shown to the user by the controller.
    void databaseUnavailable(QString reason);

public slots:
    void initialize(QSharedPointer<ApplicationTableModel> model);
    void saveModel();
    void loadModel();
    void takeSample(Database::sampleKind kind, double sessionDuration);
    void resetTrafficCounter(trafficResetType type);
    void prepareStatisticsSinceDate(QDateTime start, int limit);
    void deleteSamplesBeforeDate(QDateTime oldThreshold, QDateTime lastCommitted);
    // "Today" and "This month" start again when the local date or month has changed since the last reset
    // (run every minute by a timer of the worker's own, and callable directly).
    void checkCounterRollover();

private:
    void finish(int result, const QVariant& data = 0);
    void markUnavailable(const QString& reason);
    // The set a reset starts from: the first at or after start, else the latest before it; 0 when none.
    qint64 startingSet(const QDateTime& start);

    QString m_filePath;
    QString m_connectionName;
    QSqlDatabase m_db;
    QSharedPointer<ApplicationTableModel> m_model;
    bool m_available = false;
    // The last reset asked for, and the local day it was made on.
    trafficResetType m_counterType = noReset;
    QDate m_counterDay;
};

Q_DECLARE_METATYPE(QSharedPointer<QJsonArray>)
