#pragma once

#include <QHash>
#include <QMetaType>
#include <QMutex>
#include <QString>

#include "common/SecurityIdentifier.h"
#include "platform/ExecutableIdentity.h"
#include "platform/ProcessTraffic.h"
#include "service/Trace/TrafficSource.h"

Q_DECLARE_METATYPE(platform::ExecutableIdentity)

// The traffic source of a machine whose kernel counts bytes per process: process starts, execs and ends from
// the ProcessTraffic facility keep the process cache (image path, user SID from the uid, systemd unit as the
// module of a service, Flatpak app as the container), and each drained batch becomes Connect, Send, Receive and
// Disconnect events. The facility calls back on a thread of its own; everything is handled on the trace thread.
class ProcessTrafficSource : public TrafficSource
{
    Q_OBJECT
public:
    // Batches an ended process's record is kept for, so bytes acknowledged after its end are still its own.
    static constexpr int endedRecordBatches = 4;

    ProcessTrafficSource();
    ~ProcessTrafficSource() override;

    // The container SID of a Flatpak app: S-1-15-2- and seven numbers from a hash of the app id.
    static SecurityIdentifier containerSid(const QString& appId);

signals:
    // A process now runs the executable at path; serviceUnit and appId name its group (empty when none).
    void executableStarted(QString path, platform::ExecutableIdentity executable, QString serviceUnit, QString appId);

public slots:
    void startSession() override;
    void stopSession() override;

private:
    void startCounting();
    struct Group
    {
        QString serviceUnit;
        QString appId;
    };

    void handleProcess(const platform::ProcessEvent& event);
    void handleBatch(const platform::TrafficBatch& batch);
    // Emits an event of the process with its identity; false when the process is unknown.
    bool emitFor(qint32 pid, qint32 kind, const Connection& connection, quint64 size = 0);
    QString userOf(quint32 uid);

    QMutex m_sessionMutex;
    bool m_started = false;       // guarded by m_sessionMutex
    bool m_running = false;       // guarded by m_sessionMutex
    bool m_stopRequested = false; // guarded by m_sessionMutex
    int m_retryDelayMs = 0;       // guarded by m_sessionMutex; 0 while no start has failed
    quint32 m_lastStartError = 0; // guarded by m_sessionMutex
    static constexpr int firstRetryDelayMs = 250;
    static constexpr int maxRetryDelayMs = 5000;

    // Trace thread only.
    QHash<qint32, Group> m_groups;
    QHash<qint32, Connection> m_lastConnection; // where bytes moved over others' sockets are shown
    QHash<qint32, quint64> m_ended;             // ended process → batch number of its end
    QHash<quint32, QString> m_users;
    quint64 m_batches = 0;
};
