#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QThread>

#include "common/AppStats.h"
#include "common/SecurityIdentifier.h"
#include "service/Firewall/AppInfo.h"
#include "service/Trace/NetEvent.h"

class Enforcer;
class TrafficSource;

// The service's single decision point: the global switch, one record per application identity with the
// rule each requesting user gave it and its traffic counters. Owns the traffic source (on a thread of its own)
// and the enforcer, both chosen by what the platform offers; lives on the service's main thread.
class Filter : public QObject
{
    Q_OBJECT
public:
    Filter();
    ~Filter() override;

    bool isEnabled() const { return m_enabled; }
    // The record of an identity, or null (for tests and diagnostics).
    QSharedPointer<AppInfo> application(const QString& key) const { return m_index.value(key); }
    int applicationCount() const { return m_applications.size(); }
    const QSharedPointer<Enforcer>& engine() const { return m_engine; }
    const QSharedPointer<TrafficSource>& trace() const { return m_trace; }

signals:
    void dumpProcessCache();
    void statusChanged(bool enabled);
    void startTrace();
    void stopTrace();
    void applicationEvent(eventType type, AppStats stats);
    void applicationsStatistics(QList<AppStats> stats);

public slots:
    void close();
    void setEnabled(QString requestingUser, bool enabled);
    void setApplicationFilter(appContainerType type, QString applicationId, QString module, SecurityIdentifier user,
                              SecurityIdentifier container, SecurityIdentifier requestingUser, bool enabled);
    void retrieveApplicationStatistics();

protected slots:
    void traceThreadFinished();
    void networkEvent(NetEvent evt);

private:
    void insert(const QString& key, const QSharedPointer<AppInfo>& app);
    static bool isOwnExecutable(const QString& applicationName);

    bool m_enabled = false;
    // Creates the traffic source and the enforcer the platform can serve.
    void createImplementations();

    QSharedPointer<TrafficSource> m_trace;
    QSharedPointer<Enforcer> m_engine;
    QThread* m_traceThread = nullptr;
    // Key order for the walks the rules require; the hash finds a record per event without string compares.
    QMap<QString, QSharedPointer<AppInfo>> m_applications;
    QHash<QString, QSharedPointer<AppInfo>> m_index;
};
