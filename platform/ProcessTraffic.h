#pragma once

#include <QHostAddress>
#include <QString>
#include <QVector>

#include <functional>

#include "platform/ExecutableIdentity.h"

namespace platform {

enum ProcessTrafficError : quint32 {
    ProcessTrafficSuccess = 0,
    ProcessTrafficAccessDenied = 5,
    ProcessTrafficNotSupported = 50,
    ProcessTrafficInvalidParameter = 87,
    ProcessTrafficAlreadyRunning = 1056,
    ProcessTrafficNotActive = 1062,
    ProcessTrafficLoadFailed = 1150, // the kernel refused the counting programs
};

// A process as the kernel announces it. Start: the process existed when counting began or was forked
// (it runs its parent's executable until it execs); Exec: it now runs `executable`; UidChange: it now runs
// as `uid` (setuid after exec, as login programs do); Exit: it ended.
struct ProcessEvent
{
    enum Type { Start, Exec, UidChange, Exit };

    Type type = Start;
    quint32 pid = 0;       // thread-group id
    quint32 parentPid = 0; // Start only
    quint32 uid = 0;       // real uid
    ExecutableIdentity executable;
    QString path; // full path of the executable; may be empty when the process ended before it was read
    // Start and Exec: the systemd system service unit ("name.service") whose control group holds the process,
    // and the Flatpak application id it runs in; empty when none (or when the process ended before they were
    // read).
    QString serviceUnit;
    QString appId;
};

// Bytes one process moved over one connection since the previous batch. Loopback is never counted.
struct ConnectionTraffic
{
    quint64 cookie = 0; // the kernel's socket cookie: unique while the machine runs
    quint32 pid = 0;
    ExecutableIdentity executable; // of the process when it moved the bytes
    quint8 protocol = 0;           // 6 TCP, 17 UDP
    QHostAddress localAddress;
    QHostAddress remoteAddress; // null for a datagram socket that sends to many peers
    quint16 localPort = 0;
    quint16 remotePort = 0;
    quint64 sent = 0;
    quint64 received = 0;
    bool opened = false; // first batch that carries this connection
    bool closed = false; // the connection ended; no later batch carries it
};

// Bytes of one process summed over all its connections since the previous batch.
struct ProcessBytes
{
    quint32 pid = 0;
    ExecutableIdentity executable;
    quint64 sent = 0;
    quint64 received = 0;
};

// What one drain found.
struct TrafficBatch
{
    QVector<ProcessBytes> processes;
    QVector<ConnectionTraffic> connections;
};

// How the kernel counts: the send/receive length tracepoints (exact per call), or the sockets' own
// acknowledged and received totals where those tracepoints do not exist.
enum class CountingMethod { None, LengthTracepoints, SocketTotals };

// Process life cycle and per-process, per-connection byte totals of the whole machine, every network
// namespace included. The kernel aggregates the bytes; the facility drains them in batches (every 250 ms
// and on drainNow) and delivers them with the process events on one thread of its own, in order: a
// process's Exec comes before the first batch that counts it. Codes: 0 or a ProcessTrafficError.
class ProcessTraffic
{
public:
    using ProcessCallback = std::function<void(const ProcessEvent& event)>;
    using BatchCallback = std::function<void(const TrafficBatch& batch)>;

    virtual ~ProcessTraffic();

    // Starts counting. The running processes are announced first as Start events. 1056 when it runs.
    virtual quint32 start(const ProcessCallback& onProcess, const BatchCallback& onBatch) = 0;
    // Stops counting; returns once no callback runs any more. Must not be called from a callback.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Drains now and returns once the batch was delivered (empty batches are delivered too); 1062 when not
    // running.
    virtual quint32 drainNow() = 0;
    // The method in use while running, else the one start would use.
    virtual CountingMethod countingMethod() const = 0;
};

} // namespace platform
