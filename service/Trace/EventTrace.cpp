/*
 * Runs a real-time kernel trace session and turns its process, thread and TCP/UDP events into
 * NetEvents. startSession starts or takes over the session, runs a watchdog thread, and consumes
 * until a stop. Each consumer is opened, driven through passes that block in processTrace, then
 * closed. The watchdog abandons any pass that delivers nothing for passLimitMs, so calls queued to
 * the thread still run. A failed or lost session is started again after a doubling delay. Process
 * and thread events keep the process cache current, and network events are attributed to a process
 * and emitted.
 */
#include "service/Trace/EventTrace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>
#include <QtEndian>

#include "logging/Logging.h"
#include "common/ProcessHandle.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "service/Trace/ConnectionAttribution.h"
#include "service/Trace/TraceEventInfo.h"

namespace {
// Session names and the GUID used from Windows 8 on, or the fixed kernel logger name before it.
// startTrace picks by version and uses the platform's system trace control GUID for the older
// session.
const QString sessionName8 = QStringLiteral("com.vorka-networks.lorvanta.traceLogger");
const QString sessionName7 = QStringLiteral("NT Kernel Logger");
const QUuid sessionGuid8(0x52e6d4e9, 0x5bbf, 0x4692, 0xb9, 0x5f, 0x62, 0x77, 0xe5, 0xc9, 0xf2, 0xac);

// Property names read from the kernel events through TraceEventInfo.
const QString propProcessId = QStringLiteral("ProcessId");
const QString propThreadId = QStringLiteral("TThreadId");
const QString propTebBase = QStringLiteral("TebBase");
const QString propCommandLine = QStringLiteral("CommandLine");
const QString propImageFileName = QStringLiteral("ImageFileName");
const QString propPackageFullName = QStringLiteral("PackageFullName");
const QString propApplicationId = QStringLiteral("ApplicationId");

// A monotonic clock for the pass watchdog.
qint64 nowMs()
{
    // The clock starts on first use. The +1 keeps results above zero, which is the value
    // m_passStartedMs holds while no pass runs.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed() + 1;
}

QHostAddress ipv4At(const char* data)
{
    // The four address bytes, in network order, become the host-order value that QHostAddress
    // expects.
    return QHostAddress(qFromBigEndian<quint32>(data));
}

QHostAddress ipv6At(const char* data)
{
    return QHostAddress(reinterpret_cast<const quint8*>(data));
}
} // namespace

EventTrace::EventTrace() : m_appContainers(QSharedPointer<AppContainerRegistry>::create())
{
    m_windows8 = platform::current().systemInfo().isWindows8OrLater();
}

EventTrace::~EventTrace()
{
    // Joins the watchdog thread, if one runs, before the members it uses are destroyed.
    stopWatchdog();
}

void EventTrace::startSession()
{
    qCDebug(lcTrace).noquote() << "Starting session" << sessionName8 << sessionName7;
    // A stop requested before the trace thread got here (the owner closing at once) cancels this start.
    if (m_stopRequested.exchange(false)) {
        QThread::currentThread()->exit(0);
        return;
    }
    // The watchdog runs only around consume, where passes can block. A failed start still enters
    // consume, which retries it.
    const quint32 startCode = startTrace();
    startWatchdog();
    consume(startCode);
    stopWatchdog();
    stopTrace();
    // The stop that ended this session is used up: the session can be started again.
    m_stopRequested = false;
    QThread::currentThread()->exit(0);
}

void EventTrace::stopSession()
{
    qCDebug(lcTrace) << "Stopping session" << QThread::currentThread();
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopRequested = true;
    }
    m_stopWake.notify_all();
    // Closing the consumer ends a blocked pass, so the trace thread notices the stop.
    QMutexLocker lock(&m_consumerMutex);
    if (m_consumerHandle) {
        platform::current().kernelTrace().closeTrace(m_consumerHandle);
        m_consumerHandle = 0;
    }
}

quint32 EventTrace::startTrace(bool quiet)
{
    platform::Platform& p = platform::current();
    m_windows8 = p.systemInfo().isWindows8OrLater();
    m_sessionName = m_windows8 ? sessionName8 : sessionName7;
    m_sessionGuid = m_windows8 ? sessionGuid8 : platform::KernelProviders::SystemTraceControl;

    if (!m_properties)
        m_properties.reset(new platform::TraceProperties);
    platform::TraceProperties& props = *m_properties;
    props = platform::TraceProperties();
    // The logger name follows the fixed part as UTF-16 with a terminator. For example, "NT Kernel
    // Logger" (16 characters) adds 34 bytes.
    props.bufferSize = platform::TracePropertiesFixedSize + 2 * quint32(m_sessionName.size() + 1);
    props.guid = m_sessionGuid;
    props.clientContext = 1;
    props.wnodeFlags = platform::WnodeFlagTracedGuid;
    props.minimumBuffers = 1;
    // Real-time delivery, plus system-logger mode on Windows 8 and later, where the session has
    // its own name.
    props.logFileMode =
        quint32(platform::TraceRealTimeMode) | (m_windows8 ? quint32(platform::TraceSystemLoggerMode) : 0u);
    props.flushTimer = 1;
    props.enableFlags = platform::TraceFlagProcess | platform::TraceFlagThread | platform::TraceFlagNetworkTcpip;
    props.logFileNameOffset = 0;
    props.loggerNameOffset = platform::TracePropertiesFixedSize;

    platform::KernelTrace& trace = p.kernelTrace();
    // There are three outcomes. The first is a new session, owned by this object. The second is an
    // existing session of that name, taken over without a handle and updated in place, so later
    // stops go by name. The third is failure, which leaves the session inactive for the consume
    // loop to retry.
    const quint32 code = trace.startTrace(&m_sessionHandle, m_sessionName, &props);
    if (code == platform::TraceSuccess) {
        if (!quiet)
            qCDebug(lcTrace) << "StartTrace success" << code;
        m_sessionActive = true;
        m_sessionOwned = true;
    } else if (code == platform::TraceAlreadyExists) {
        m_sessionActive = true;
        m_sessionOwned = false;
        m_sessionHandle = 0;
        const quint32 updated = trace.controlTrace(0, m_sessionName, &props, platform::TraceControlUpdate);
        if (!quiet) {
            qCDebug(lcTrace) << "StartTrace already exists" << code;
            qCDebug(lcTrace) << "Updated" << updated;
        }
    } else {
        if (!quiet)
            qCDebug(lcTrace) << "StartTrace error" << code;
        m_sessionActive = false;
        m_sessionOwned = false;
    }
    return code;
}

void EventTrace::consume(quint32 startCode)
{
    platform::KernelTrace& trace = platform::current().kernelTrace();
    platform::TraceLogFile logFile;
    logFile.processTraceMode = platform::ProcessTraceModeEventRecord | platform::ProcessTraceModeRealTime;
    // The static callbacks get this object back through the context.
    logFile.eventRecordCallback = &EventTrace::eventRecordCallback;
    logFile.bufferCallback = &EventTrace::bufferCallback;
    logFile.context = this;

    // The session is down (failed to start, or lost) until a consumer runs on it again. Each change is
    // logged once; restarts wait restartDelayMs, doubling while the session does not come back for a
    // whole pass.
    bool down = !m_sessionActive;
    // Example: after a failed first start the waits are 250, 500, 1000, 2000 and 4000 ms, then
    // 5000 ms from then on. A session that starts fine begins at 0, and a later loss raises the
    // delay to at least 250.
    int restartDelayMs = down ? firstRestartDelayMs : 0;
    quint32 lastStartCode = startCode;

    // Each outer iteration makes sure a session is running, opens one consumer on it, and runs
    // passes until that consumer ends.
    while (!m_stopRequested) {
        // restartSession fails only on a stop. A restart that still leaves the session down loops
        // back for the next, longer wait.
        if (!m_sessionActive && !restartSession(&restartDelayMs, &lastStartCode))
            break;
        if (!m_sessionActive)
            continue;

        logFile.loggerName = m_sessionName;
        const platform::TraceHandle handle = trace.openTrace(&logFile);
        {
            QMutexLocker lock(&m_consumerMutex);
            // The handle is published under m_consumerMutex, so stopSession and closeConsumer on
            // other threads can close it.
            m_consumerHandle = handle == platform::InvalidProcessTraceHandle ? 0 : handle;
        }
        if (handle == platform::InvalidProcessTraceHandle) {
            // Without a consumer the session is of no use: stop what is left of it and start it anew.
            if (!down)
                qCWarning(lcTrace) << "Invalid process trace handle; restarting the session";
            down = true;
            stopTrace();
            restartDelayMs = qMax(restartDelayMs, int(firstRestartDelayMs));
            continue;
        }
        if (down) {
            qCInfo(lcTrace) << "Kernel trace session running again";
            down = false;
        }

        quint32 status = 0;
        bool abandoned = false;
        // Each pass is recorded for the watchdog before blocking and read back afterwards. A zero
        // status runs another pass on the same handle once queued calls are delivered; any other
        // status ends this consumer.
        while (!m_stopRequested) {
            {
                std::lock_guard<std::mutex> lock(m_watchMutex);
                m_passHandle = handle;
                m_passStartedMs = nowMs();
                m_passAbandoned = false;
            }
            status = trace.processTrace(&handle, 1);
            {
                std::lock_guard<std::mutex> lock(m_watchMutex);
                m_passHandle = 0;
                m_passStartedMs = 0;
                // Whether the watchdog closed the handle during this pass decides, below, between
                // a routine idle end and a lost session.
                abandoned = m_passAbandoned;
                m_passAbandoned = false;
            }
            if (status != 0)
                break;
            QCoreApplication::processEvents();
        }
        // The pass is over: its consumer is closed before another one is opened.
        closeConsumer(handle);
        if (m_stopRequested)
            break;
        if (abandoned) {
            // A routine idle pass: the session ran a whole pass, so a later loss starts the backoff afresh.
            restartDelayMs = 0;
        } else {
            // The session ended under the consumer (stopped from outside): no event would come any more.
            qCWarning(lcTrace) << "ProcessTrace() stopped by external request" << status << "- restarting the session";
            down = true;
            stopTrace();
            restartDelayMs = qMax(restartDelayMs, int(firstRestartDelayMs));
        }
        // Requests queued while the pass was blocked reach the thread here.
        QCoreApplication::processEvents();
    }
}

bool EventTrace::restartSession(int* delayMs, quint32* lastCode)
{
    if (!waitUnlessStopped(*delayMs))
        return false;
    const quint32 code = startTrace(true);
    // A failure is logged only when its code differs from the previous one, so a steady failure is
    // reported once. The delay then doubles, capped at maxRestartDelayMs.
    if (!m_sessionActive && code != *lastCode)
        qCWarning(lcTrace) << "StartTrace error" << code << "- retrying, waiting up to" << maxRestartDelayMs << "ms";
    *lastCode = code;
    *delayMs = qMin(*delayMs * 2, int(maxRestartDelayMs));
    return true;
}

bool EventTrace::waitUnlessStopped(int ms)
{
    // Slices short enough that calls queued to this thread (a queued stop among them) get through.
    const QDeadlineTimer deadline(ms);
    // With ms of 0, queued calls are delivered once and the wait ends. Otherwise each sleep is cut
    // short by the deadline, by 50 ms, or by a stop notification.
    while (!m_stopRequested) {
        QCoreApplication::processEvents();
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        std::unique_lock<std::mutex> lock(m_stopMutex);
        m_stopWake.wait_for(lock, std::chrono::milliseconds(qMin<qint64>(left, 50)),
                            [this] { return m_stopRequested.load(); });
    }
    return !m_stopRequested;
}

void EventTrace::closeConsumer(platform::TraceHandle handle)
{
    QMutexLocker lock(&m_consumerMutex);
    // A zero handle, or one already replaced or closed, is ignored. The watchdog, stopSession and
    // the end of a pass can all try, and only the first call closes.
    if (m_consumerHandle == handle && handle) {
        platform::current().kernelTrace().closeTrace(handle);
        m_consumerHandle = 0;
    }
}

void EventTrace::stopTrace()
{
    // An owned session is stopped by its handle and a taken-over one by its name. Either way, the
    // object owns no session afterwards.
    if (m_sessionActive) {
        m_properties->logFileNameOffset = 0;
        platform::KernelTrace& trace = platform::current().kernelTrace();
        if (m_sessionOwned)
            trace.controlTrace(m_sessionHandle, QString(), m_properties.get(), platform::TraceControlStop);
        else
            trace.controlTrace(0, m_sessionName, m_properties.get(), platform::TraceControlStop);
        m_sessionActive = false;
    }
    m_sessionOwned = false;
}

void EventTrace::startWatchdog()
{
    // Any previous watchdog is joined first, so at most one runs.
    stopWatchdog();
    m_watchQuit = false;
    m_watchdog = std::thread([this] { runWatchdog(); });
}

void EventTrace::stopWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        // Set under m_watchMutex, so the watchdog, which checks the flag under the same lock,
        // cannot miss the wake.
        m_watchQuit = true;
    }
    m_watchWake.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
}

void EventTrace::runWatchdog()
{
    std::unique_lock<std::mutex> lock(m_watchMutex);
    while (!m_watchQuit) {
        // Polls every 25 ms. A pass is abandoned once it has run passLimitMs; for example, a pass
        // started at 1000 ms and seen at 1760 ms has run 760 ms, which is at least 750.
        m_watchWake.wait_for(lock, std::chrono::milliseconds(25));
        if (m_watchQuit || !m_passHandle || nowMs() - m_passStartedMs < passLimitMs)
            continue;
        // The pass brought no buffer for too long: abandon it so the trace thread sees its queued requests.
        const platform::TraceHandle handle = m_passHandle;
        // Clearing m_passHandle first marks the pass abandoned only once. The lock is released
        // around closeConsumer, so the trace thread can record the end of its pass without waiting
        // for the close.
        m_passHandle = 0;
        m_passAbandoned = true;
        lock.unlock();
        closeConsumer(handle);
        lock.lock();
    }
}

void EventTrace::eventRecordCallback(const platform::EventRecord& record)
{
    static_cast<EventTrace*>(record.userContext)->handleEvent(record);
}

bool EventTrace::bufferCallback(const platform::TraceLogFile& logFile)
{
    // Hands the stop flag to the platform after each buffer.
    return static_cast<EventTrace*>(logFile.context)->m_stopRequested;
}

void EventTrace::handleEvent(const platform::EventRecord& record)
{
    using namespace platform;
    // Network opcodes 10 to 13 and 26 to 29 map, in the same order, to send, receive, connect and
    // disconnect; handleNetwork treats the higher ones as IPv6.
    const quint8 opcode = record.opcode;
    const bool tcp = record.providerId == KernelProviders::TcpIp;
    if (tcp || record.providerId == KernelProviders::UdpIp) {
        const Connection::datagramKind kind = tcp ? Connection::tcp : Connection::udp;
        switch (opcode) {
        case 10:
        case 26:
            handleNetwork(record, kind, NetEvent::Send, false);
            break;
        case 11:
        case 27:
            // UDP receives are passed with swapEnds, so the packet's destination becomes the
            // connection's local end.
            handleNetwork(record, kind, NetEvent::Receive, !tcp);
            break;
        case 12:
        case 28:
            handleNetwork(record, kind, NetEvent::Connect, false);
            break;
        case 13:
        case 29:
            handleNetwork(record, kind, NetEvent::Disconnect, false);
            break;
        default:
            break;
        }
    } else if (record.providerId == KernelProviders::Thread || record.providerId == KernelProviders::Process) {
        // Opcodes 1 to 4 of thread and process events go to their handlers, which treat 1 and 3 as
        // starts and 2 and 4 as ends. Other opcodes are ignored.
        if (opcode >= 1 && opcode <= 4) {
            if (record.providerId == KernelProviders::Thread)
                handleThread(record);
            else
                handleProcess(record);
        }
    }
}

void EventTrace::handleNetwork(const platform::EventRecord& record, Connection::datagramKind kind, qint32 eventKind,
                               bool swapEnds)
{
    const bool ipv6 = record.opcode >= 26;
    const QByteArray& payload = record.userData;
    // A payload too short for its fixed layout is dropped rather than read past its end.
    if (payload.size() < (ipv6 ? 44 : 20)) {
        qCDebug(lcTrace) << "Short network event payload" << payload.size();
        return;
    }
    const char* data = payload.constData();
    // Layout: pid and size are little-endian 32-bit values at offsets 0 and 4, followed by the
    // destination and source addresses and ports in network order. IPv4 needs 8+4+4+2+2 = 20 bytes
    // and IPv6 needs 8+16+16+2+2 = 44 bytes.
    const qint32 pid = qint32(qFromLittleEndian<quint32>(data));
    const qint32 size = qint32(qFromLittleEndian<quint32>(data + 4));
    QHostAddress destination, source;
    quint16 destinationPort, sourcePort;
    if (ipv6) {
        destination = ipv6At(data + 8);
        source = ipv6At(data + 24);
        destinationPort = qFromBigEndian<quint16>(data + 40);
        sourcePort = qFromBigEndian<quint16>(data + 42);
    } else {
        destination = ipv4At(data + 8);
        source = ipv4At(data + 12);
        destinationPort = qFromBigEndian<quint16>(data + 16);
        sourcePort = qFromBigEndian<quint16>(data + 18);
    }
    // Except for UDP receives, the source fields are taken as the local end.
    const Connection connection = swapEnds ? Connection(kind, destination, destinationPort, source, sourcePort)
                                           : Connection(kind, source, sourcePort, destination, destinationPort);

    const QSharedPointer<TracedProcess> process = m_processCache->findProcess(pid);
    if (!process) {
        qCDebug(lcTrace) << "Unable to find process" << pid << "in cache";
        return;
    }
    NetEvent evt(eventKind);
    evt.connection = connection;
    QString module;
    // Only processes that host services get per-connection attribution. A disconnect is attributed
    // before its cache entry is removed, so the event still carries the name.
    if (process->flags & TracedProcess::HostsServices) {
        module = ConnectionAttribution::serviceForConnection(process, connection);
        if (eventKind == NetEvent::Disconnect)
            ConnectionAttribution::removeConnection(process, connection);
    }
    ConnectionAttribution::fillIdentity(evt, pid, process, module);
    evt.size = size;
    emit event(evt);
}

void EventTrace::handleThread(const platform::EventRecord& record)
{
    TraceEventInfo info(record);
    // Events decoded any other way are skipped, since the property reads below rely on that
    // schema.
    if (info.decodingSource() != platform::DecodingSourceWbem)
        return;
    quint64 pid = 0;
    quint64 tid = 0;
    info.readProperty(propProcessId, &pid, sizeof(pid));
    info.readProperty(propThreadId, &tid, sizeof(tid));
    // Properties are read as 64-bit values and truncated to the 32-bit ids the cache uses.
    const qint32 processId = qint32(quint32(pid));
    const qint32 threadId = qint32(quint32(tid));
    if (record.opcode == 1 || record.opcode == 3) {
        quint64 teb = 0;
        info.readProperty(propTebBase, &teb, sizeof(teb));
        QString serviceName;
        // Only when addThread returns true is a Launched event emitted, carrying the service name
        // it sets.
        if (m_processCache->addThread(processId, threadId, teb, &serviceName)) {
            const QSharedPointer<TracedProcess> process = m_processCache->findProcess(processId);
            if (!process) {
                qCDebug(lcTrace) << "Unable to find process" << processId << "in cache";
                return;
            }
            NetEvent evt(NetEvent::Launched);
            ConnectionAttribution::fillIdentity(evt, processId, process, serviceName);
            emit event(evt);
        }
    } else {
        m_processCache->removeThread(processId, threadId);
    }
}

void EventTrace::handleProcess(const platform::EventRecord& record)
{
    TraceEventInfo info(record);
    if (info.decodingSource() != platform::DecodingSourceWbem)
        return;
    quint64 pid = 0;
    info.readProperty(propProcessId, &pid, sizeof(pid));
    const qint32 processId = qint32(quint32(pid));
    if (record.opcode == 2 || record.opcode == 4) {
        // endProcess hands back the ended process, and one Terminated event follows for each of
        // its module names.
        const QSharedPointer<TracedProcess> process = m_processCache->endProcess(processId);
        if (!process) {
            qCDebug(lcTrace) << "Unable to find process" << processId << "in cache";
            return;
        }
        for (const QString& module : ProcessCache::moduleNames(process)) {
            NetEvent evt(NetEvent::Terminated);
            ConnectionAttribution::fillIdentity(evt, processId, process, module);
            emit event(evt);
        }
        return;
    }

    const QString commandLine = info.readWideString(propCommandLine);
    const QString imageFileName = info.readAnsiString(propImageFileName);
    ProcessHandle handle{quint32(processId)};
    QSharedPointer<AppContainerEntry> container;
    QString packageApplicationId;
    // On Windows 8 and later, a package full name ties the process to an app container, looked up
    // by family key and the process's user. ApplicationId is read only when that container is
    // known; a miss logs every known container.
    if (m_windows8) {
        const QString fullName = info.readWideString(propPackageFullName);
        if (!fullName.isEmpty()) {
            const QString key = AppContainerRegistry::familyKey(fullName);
            const SecurityIdentifier user(handle.userSid());
            container = m_appContainers->findContainer(key, user);
            if (container) {
                packageApplicationId = info.readWideString(propApplicationId);
            } else {
                qCDebug(lcTrace).noquote() << "Unable to find" << fullName << "(" << key << ") in known containers";
                for (const QString& line : m_appContainers->describeContainers())
                    qCDebug(lcTrace).noquote() << line;
            }
        }
    }
    // User, path and bitness come from the live process through its handle, not from the event.
    const QString user = handle.userSid();
    const QString imagePath = handle.imagePath();
    const bool is64Bit = handle.is64Bit();
    m_processCache->addProcess(processId, container, packageApplicationId, imageFileName, imagePath, user, commandLine,
                               is64Bit);
}
