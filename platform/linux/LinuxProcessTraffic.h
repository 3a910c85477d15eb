#pragma once

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QWaitCondition>

#include <thread>

#include "platform/ProcessTraffic.h"
#include "platform/linux/ProcessConnector.h"

struct bpf_link;
struct traffic_bpf;

namespace platform {
namespace linuxos {

// Byte counting in the kernel (see bpf/traffic.bpf.c) drained every 250 ms, with the process connector's
// events, all on one thread of its own. TCP is counted by the length tracepoints where the kernel has them, from
// the sockets' own totals otherwise or when LORVANTA_COUNTING=socket-totals forces it (or setForceSocketTotals);
// datagrams from their packets, owned by the process that created the socket.
class LinuxProcessTraffic : public ProcessTraffic
{
public:
    LinuxProcessTraffic() = default;
    ~LinuxProcessTraffic() override;

    quint32 start(const ProcessCallback& onProcess, const BatchCallback& onBatch) override;
    void stop() override;
    bool isRunning() const override;
    quint32 drainNow() override;
    CountingMethod countingMethod() const override;

    // Counting from the sockets' totals even where the tracepoints exist; takes effect at the next start.
    void setForceSocketTotals(bool force);
    // The programs' ids, for run-time statistics.
    QVector<int> programIds() const;

private:
    struct Known
    {
        quint32 uid = 0;
        ExecutableIdentity executable;
        QString path;
    };
    struct Totals
    {
        quint64 sent = 0;
        quint64 received = 0;
    };

    static bool kernelHasLengthTracepoints();
    bool attach(QString* error);
    void run();
    void announceRunning();
    void onConnectorEvent(const ProcessConnector::Event& event);
    void drain();

    mutable QMutex m_mutex;
    QWaitCondition m_drained;
    quint64 m_drainsAsked = 0; // guarded by m_mutex
    quint64 m_drainsDone = 0;  // guarded by m_mutex
    bool m_running = false;    // guarded by m_mutex
    bool m_forceSocketTotals = false;
    CountingMethod m_method = CountingMethod::None;

    ProcessCallback m_onProcess;
    BatchCallback m_onBatch;
    std::thread m_thread;
    int m_wake = -1; // eventfd: drain asked or stop
    traffic_bpf* m_skeleton = nullptr;
    QVector<bpf_link*> m_links;
    ProcessConnector m_connector;

    // Drain thread only.
    QHash<quint32, Known> m_processes;
    QHash<quint64, Totals> m_connections;
    QHash<quint32, Totals> m_processTotals;
    QSet<quint32> m_exited;
    quint64 m_drains = 0;
};

} // namespace linuxos
} // namespace platform
