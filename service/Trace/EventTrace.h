#pragma once

#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/KernelTrace.h"
#include "service/Trace/AppContainerRegistry.h"
#include "service/Trace/NetEvent.h"
#include "service/Trace/ProcessCache.h"
#include "service/Trace/TrafficSource.h"

// The service's window on the kernel: a real-time kernel trace session with process, thread and TCP/IP
// events, consumed on the thread this object lives on. Keeps the process cache current and emits one
// NetEvent per transfer, connection change, service launch or process end. The traffic source of a machine
// with the other system's kernel trace.
class EventTrace : public TrafficSource
{
    Q_OBJECT
public:
    // How long a consumer pass may block without delivering a buffer before it is abandoned, so that
    // requests queued to the trace thread get through within one flush period.
    static constexpr int passLimitMs = 750;
    // A session stopped from outside is started again after a wait that doubles from the first to the
    // last value while starts keep failing.
    static constexpr int firstRestartDelayMs = 250;
    static constexpr int maxRestartDelayMs = 5000;

    EventTrace();
    ~EventTrace() override;

    QSharedPointer<AppContainerRegistry> appContainers() const { return m_appContainers; }
    QString sessionName() const { return m_sessionName; }

    // Decodes one kernel event and emits what it means (called for every event of the consumer).
    void handleEvent(const platform::EventRecord& record);

public slots:
    // Runs until the session is stopped; then tells this thread's event loop to exit. A stop requested
    // before the start cancels that start; either way the request is used up, so a later start runs again.
    void startSession() override;
    // Any thread.
    void stopSession() override;

private:
    static void eventRecordCallback(const platform::EventRecord& record);
    static bool bufferCallback(const platform::TraceLogFile& logFile);

    // Starts (or takes over) the session; quiet leaves a failure with the same code as the last one unlogged.
    quint32 startTrace(bool quiet = false);
    void consume(quint32 startCode);
    // Starts a lost session again, waiting first as the backoff says; false when a stop ended the wait.
    bool restartSession(int* delayMs, quint32* lastCode);
    // Waits up to ms while delivering the thread's queued calls; false when a stop was requested.
    bool waitUnlessStopped(int ms);
    void stopTrace();
    // Closes the consumer when it is still the one given (a pass's handle is closed exactly once).
    void closeConsumer(platform::TraceHandle handle);

    void handleNetwork(const platform::EventRecord& record, Connection::datagramKind kind, qint32 eventKind,
                       bool swapEnds);
    void handleThread(const platform::EventRecord& record);
    void handleProcess(const platform::EventRecord& record);

    void startWatchdog();
    void stopWatchdog();
    void runWatchdog();

    platform::TraceHandle m_sessionHandle = 0;
    platform::TraceHandle m_consumerHandle = 0; // guarded by m_consumerMutex
    QMutex m_consumerMutex;
    QUuid m_sessionGuid;
    std::unique_ptr<platform::TraceProperties> m_properties;
    bool m_sessionActive = false;
    bool m_sessionOwned = false;
    std::atomic<bool> m_stopRequested{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopWake;
    QSharedPointer<AppContainerRegistry> m_appContainers;
    QString m_sessionName;
    bool m_windows8 = false;

    // The pass in progress, watched by a helper thread that abandons it after passLimitMs.
    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    std::thread m_watchdog;
    bool m_watchQuit = false;
    platform::TraceHandle m_passHandle = 0;
    bool m_passAbandoned = false; // the watchdog ended the pass: routine, nothing to report
    qint64 m_passStartedMs = 0;
};
