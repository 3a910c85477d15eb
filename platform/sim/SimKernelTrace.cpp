/*
 * Simulates kernel event tracing on the machine's shared KernelTraceState, all of it guarded by
 * the machine mutex, with state.changed waking every waiter. startTrace creates a named session,
 * optionally seeded with a rundown; push appends a record to every session's pending list. A
 * logger thread, started with the first session, moves pending records into buffers of that
 * session's open consumers after asking each consumer's bufferCallback. processTrace blocks on one
 * consumer and feeds its buffers to eventRecordCallback until a buffer says stop, the consumer
 * goes, or its session ends. closeTrace returns undelivered records to the session; the event
 * information and property calls read records through KernelEvents.
 */
#include "platform/sim/SimKernelTrace.h"

#include <QMutexLocker>

#include <cstring>

#include "platform/sim/KernelEvents.h"

namespace platform {
namespace sim {

namespace {
constexpr quint32 errorInvalidHandle = 6;

// Rundown of the running processes and their threads, as a new kernel session reports them first.
QVector<EventRecord> rundown(Machine& machine)
{
    QVector<EventRecord> records;
    const SystemState& s = machine.system();
    // Package data is included from version 6.2 on: 6.1 gives false, 6.2 or 10.0 gives true.
    const bool withPackage = s.majorVersion > 6 || (s.majorVersion == 6 && s.minorVersion >= 2);
    for (const SimProcess& p : machine.processes().processes) {
        // Stopped processes are omitted; each running process is followed by its threads.
        if (!p.running)
            continue;
        records.append(KernelEvents::process(KernelEvents::OpDcStart, p, withPackage));
        for (const SimThread& t : p.threads)
            records.append(KernelEvents::thread(KernelEvents::OpDcStart, p.pid, t));
    }
    return records;
}
} // namespace

SimKernelTrace::SimKernelTrace(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

SimKernelTrace::~SimKernelTrace()
{
    {
        QMutexLocker lock(&m_machine->mutex());
        // m_shutdown is set and the logger woken under the machine mutex, so the logger sees the
        // flag before it waits again; the join comes after the lock is released, since the logger
        // needs that lock to leave its wait.
        m_shutdown = true;
        m_machine->kernelTrace().changed.wakeAll();
    }
    if (m_logger.joinable())
        m_logger.join();
}

void SimKernelTrace::ensureLogger()
{
    // Only one logger thread runs; it is started by the first successful startTrace.
    if (!m_logger.joinable())
        m_logger = std::thread([this] { runLogger(); });
}

void SimKernelTrace::push(Machine& machine, const EventRecord& record)
{
    QMutexLocker lock(&machine.mutex());
    KernelTraceState& state = machine.kernelTrace();
    // Every session gets the record, whether or not it has a consumer, so a session without one
    // accumulates records.
    for (SimTraceSession& session : state.sessions)
        session.pending.append(record);
    state.changed.wakeAll();
}

quint32 SimKernelTrace::startTrace(TraceHandle* handle, const QString& name, TraceProperties* properties)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("KernelTrace.startTrace")))
        return code;
    if (!handle || !properties || name.isEmpty())
        return TraceInvalidParameter;
    // The buffer must hold the fixed part plus the name as two bytes per character with a
    // terminator. Example: "Kern" needs TracePropertiesFixedSize + 10.
    if (properties->bufferSize < TracePropertiesFixedSize + 2 * quint32(name.size() + 1) ||
        properties->loggerNameOffset < TracePropertiesFixedSize)
        return TraceInvalidParameter;
    QMutexLocker lock(&m_machine->mutex());
    KernelTraceState& state = m_machine->kernelTrace();
    if (state.sessions.contains(name))
        return TraceAlreadyExists;
    SimTraceSession session;
    // Session and consumer handles come from the same counter, so they never coincide.
    session.handle = state.nextHandle++;
    session.properties = *properties;
    session.properties.loggerName = name;
    // With rundown on, the snapshot is queued before any record pushed later.
    if (state.rundownAtStart)
        session.pending = rundown(*m_machine);
    state.sessions.insert(name, session);
    properties->loggerName = name;
    *handle = session.handle;
    // Called with the machine mutex held, so the new thread's first lock waits until this call
    // returns.
    ensureLogger();
    state.changed.wakeAll();
    return TraceSuccess;
}

quint32 SimKernelTrace::controlTrace(TraceHandle handle, const QString& name, TraceProperties* properties,
                                     quint32 control)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("KernelTrace.controlTrace")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    KernelTraceState& state = m_machine->kernelTrace();
    auto it = state.sessions.end();
    // A nonzero handle takes precedence and the name is ignored.
    if (handle) {
        for (auto s = state.sessions.begin(); s != state.sessions.end(); ++s) {
            if (s->handle == handle)
                it = s;
        }
    } else {
        it = state.sessions.find(name);
    }
    if (it == state.sessions.end())
        return TraceInstanceNotFound;
    switch (control) {
    case TraceControlUpdate:
        if (properties) {
            // An update copies only enableFlags and flushTimer.
            it->properties.enableFlags = properties->enableFlags;
            it->properties.flushTimer = properties->flushTimer;
        }
        ++it->updates;
        break;
    case TraceControlStop: {
        // The stop records the session name and whether it was found by handle or by name. Its
        // consumers are marked ended so that processTrace returns once their buffers are drained,
        // and the session's pending records go with it.
        const QString stoppedName = it.key();
        state.stopped.append(qMakePair(stoppedName, handle ? QStringLiteral("handle") : QStringLiteral("name")));
        for (SimTraceConsumer& consumer : state.consumers) {
            if (consumer.logFile.loggerName == stoppedName)
                consumer.sessionEnded = true;
        }
        if (properties)
            *properties = it->properties;
        state.sessions.erase(it);
        state.changed.wakeAll();
        return TraceSuccess;
    }
    case TraceControlQuery:
    case TraceControlFlush:
        break;
    default:
        // An unknown control code changes nothing.
        return TraceInvalidParameter;
    }
    if (properties)
        *properties = it->properties;
    return TraceSuccess;
}

TraceHandle SimKernelTrace::openTrace(TraceLogFile* logFile)
{
    // An injected code gives only the invalid handle; the code itself is not returned.
    if (m_machine->takeFault(QStringLiteral("KernelTrace.openTrace")))
        return InvalidProcessTraceHandle;
    QMutexLocker lock(&m_machine->mutex());
    KernelTraceState& state = m_machine->kernelTrace();
    if (!logFile || !state.sessions.contains(logFile->loggerName))
        return InvalidProcessTraceHandle;
    const TraceHandle handle = state.nextHandle++;
    SimTraceConsumer consumer;
    consumer.logFile = *logFile;
    state.consumers.insert(handle, consumer);
    state.changed.wakeAll();
    return handle;
}

quint32 SimKernelTrace::processTrace(const TraceHandle* handles, quint32 count)
{
    // Exactly one handle is accepted.
    if (!handles || count != 1)
        return TraceInvalidParameter;
    const TraceHandle handle = handles[0];
    QMutexLocker lock(&m_machine->mutex());
    KernelTraceState& state = m_machine->kernelTrace();
    if (!state.consumers.contains(handle))
        return errorInvalidHandle;
    for (;;) {
        // The consumer is looked up again on each pass, because closeTrace can erase it while the
        // lock is released.
        auto it = state.consumers.find(handle);
        if (it == state.consumers.end() || it->closed)
            return TraceCancelled;
        if (!it->buffers.isEmpty()) {
            SimTraceBuffer buffer = it->buffers.takeFirst();
            const TraceLogFile logFile = it->logFile;
            // Callbacks run without the machine lock, so they can push records or close and stop
            // traces.
            lock.unlock();
            for (EventRecord& record : buffer.records) {
                record.userContext = logFile.context;
                if (logFile.eventRecordCallback)
                    logFile.eventRecordCallback(record);
            }
            lock.relock();
            // goOn is the bufferCallback verdict the logger stored; false ends processing after
            // this buffer's records.
            if (!buffer.goOn)
                return TraceSuccess;
            continue;
        }
        // A session that has ended is reported only after every buffered record has been
        // delivered.
        if (it->sessionEnded)
            return TraceInstanceNotFound;
        state.changed.wait(&m_machine->mutex());
    }
}

quint32 SimKernelTrace::closeTrace(TraceHandle handle)
{
    QMutexLocker lock(&m_machine->mutex());
    KernelTraceState& state = m_machine->kernelTrace();
    auto it = state.consumers.find(handle);
    if (it == state.consumers.end())
        return errorInvalidHandle;
    // Buffers not yet delivered go back to the session, so that the next consumer sees them.
    auto session = state.sessions.find(it->logFile.loggerName);
    if (session != state.sessions.end()) {
        QVector<EventRecord> undelivered;
        for (const SimTraceBuffer& buffer : it->buffers)
            undelivered += buffer.records;
        // Undelivered records go ahead of newer ones. Example: undelivered [a, b] and pending [c]
        // give [a, b, c].
        session->pending = undelivered + session->pending;
    }
    state.consumers.erase(it);
    state.changed.wakeAll();
    return TraceSuccess;
}

void SimKernelTrace::runLogger()
{
    QMutexLocker lock(&m_machine->mutex());
    KernelTraceState& state = m_machine->kernelTrace();
    while (!m_shutdown) {
        // Take the pending records of every session that has a consumer.
        struct Hand
        {
            QString session;
            QVector<EventRecord> records;
            QList<QPair<TraceHandle, TraceLogFile>> consumers;
        };
        QList<Hand> hands;
        for (auto s = state.sessions.begin(); s != state.sessions.end(); ++s) {
            // Sessions without an open consumer keep their records, for example ones pushed before
            // openTrace.
            if (s->pending.isEmpty())
                continue;
            Hand hand{s.key(), {}, {}};
            for (auto c = state.consumers.cbegin(); c != state.consumers.cend(); ++c) {
                if (c->logFile.loggerName == s.key() && !c->closed)
                    hand.consumers.append(qMakePair(c.key(), c->logFile));
            }
            if (hand.consumers.isEmpty())
                continue;
            // swap empties the session's list; the same records are later copied to every consumer
            // in the hand.
            hand.records.swap(s->pending);
            hands.append(hand);
        }
        if (hands.isEmpty()) {
            state.changed.wait(&m_machine->mutex());
            continue;
        }
        lock.unlock();
        // bufferCallback runs unlocked, once per consumer; a consumer without one counts as true.
        QList<QList<bool>> verdicts;
        for (const Hand& hand : hands) {
            QList<bool> v;
            for (const auto& consumer : hand.consumers)
                v.append(consumer.second.bufferCallback ? consumer.second.bufferCallback(consumer.second) : true);
            verdicts.append(v);
        }
        lock.relock();
        for (int h = 0; h < hands.size(); ++h) {
            bool taken = false;
            for (int c = 0; c < hands[h].consumers.size(); ++c) {
                auto consumer = state.consumers.find(hands[h].consumers[c].first);
                // Consumers closed while the lock was released are skipped.
                if (consumer == state.consumers.end() || consumer->closed)
                    continue;
                consumer->buffers.append(SimTraceBuffer{hands[h].records, verdicts[h][c]});
                taken = true;
            }
            auto session = state.sessions.find(hands[h].session);
            // If no consumer took the records, they go back ahead of newer pending ones; if the
            // session has meanwhile been stopped, they are dropped.
            if (!taken && session != state.sessions.end())
                session->pending = hands[h].records + session->pending;
        }
        state.changed.wakeAll();
    }
}

quint32 SimKernelTrace::getEventInformation(const EventRecord& record, TraceEventInformation* info, quint32* size)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("KernelTrace.getEventInformation")))
        return code;
    TraceEventInformation found;
    if (!KernelEvents::schema(record, &found))
        return TraceNotFound;
    // Fixed part, then per property an entry and its name.
    quint32 needed = 112;
    for (const EventPropertyInfo& p : found.properties)
        needed += 24 + 2 * quint32(p.name.size() + 1);
    // The size is checked after the schema lookup, so a record without a schema gives
    // TraceNotFound even with a null size.
    if (!size)
        return TraceInvalidParameter;
    if (!info || *size < needed) {
        *size = needed;
        return TraceInsufficientBuffer;
    }
    *info = found;
    return TraceSuccess;
}

quint32 SimKernelTrace::getPropertySize(const EventRecord& record, const QString& name, quint32* size)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("KernelTrace.getPropertySize")))
        return code;
    int offset = 0, length = 0;
    if (const quint32 code = KernelEvents::locate(record, name, &offset, &length))
        return code;
    *size = quint32(length);
    return TraceSuccess;
}

quint32 SimKernelTrace::getProperty(const EventRecord& record, const QString& name, quint32 bufferSize, void* buffer)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("KernelTrace.getProperty")))
        return code;
    int offset = 0, length = 0;
    if (const quint32 code = KernelEvents::locate(record, name, &offset, &length))
        return code;
    // Only the length is checked against bufferSize; the bytes are copied from userData starting
    // at the located offset.
    if (quint32(length) > bufferSize)
        return TraceInsufficientBuffer;
    std::memcpy(buffer, record.userData.constData() + offset, size_t(length));
    return TraceSuccess;
}

} // namespace sim
} // namespace platform
