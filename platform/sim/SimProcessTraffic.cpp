/*
 * Simulates per-process network accounting over the machine's ProcessTrafficState, which the
 * scripting hooks and a drain thread share under the machine's mutex. start() registers the two
 * callbacks and queues a Start event for every tracked process. It then launches run(), which
 * wakes on a push, on a drainNow() request or every drainIntervalMs. Each round it takes the
 * queued process events and pending connection bytes, folds the bytes into per-process totals and
 * hands events and then the batch to the callbacks without holding the lock. stop() must precede
 * destruction of the callbacks' targets; the destructor calls it.
 */
#include "platform/sim/SimProcessTraffic.h"

#include <QMutexLocker>

namespace platform {
namespace sim {

namespace {
// Longest idle wait between drains; a pushed process event, drainNow() or stop() ends the wait
// sooner.
constexpr unsigned long drainIntervalMs = 250;
}

SimProcessTraffic::SimProcessTraffic(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

SimProcessTraffic::~SimProcessTraffic()
{
    stop();
}

// A scripted fault is returned before the lock is taken. A second start while running, or before
// the old thread was joined, is refused. Both callbacks must be non-empty, because run() invokes
// them without checking.
quint32 SimProcessTraffic::start(const ProcessCallback& onProcess, const BatchCallback& onBatch)
{
    if (const quint32 fault = m_machine->takeFault(QStringLiteral("ProcessTraffic.start")))
        return fault;
    QMutexLocker lock(&m_machine->mutex());
    ProcessTrafficState& state = m_machine->processTraffic();
    if (state.running || m_thread.joinable())
        return ProcessTrafficAlreadyRunning;
    if (!onProcess || !onBatch)
        return ProcessTrafficInvalidParameter;
    m_onProcess = onProcess;
    m_onBatch = onBatch;
    m_stopping = false;
    state.running = true;
    // What runs already is announced first, as the real facility reads it from /proc.
    QVector<ProcessEvent> rundown;
    // Each copy keeps the tracked pid and data and only has its type forced to Start, so an exec
    // or start recorded earlier is announced as a start.
    for (ProcessEvent event : qAsConst(state.processes)) {
        event.type = ProcessEvent::Start;
        rundown.append(event);
    }
    // The rundown goes ahead of any events already queued, so consumers learn of existing
    // processes before later changes to them.
    state.pendingEvents = rundown + state.pendingEvents;
    // The thread is started while the mutex is held, so run() blocks on its first lock until
    // start() has returned.
    m_thread = std::thread(&SimProcessTraffic::run, this);
    return ProcessTrafficSuccess;
}

// The flag is set and the waiters woken under the lock. The join happens after the lock is
// released, because run() needs the mutex to notice m_stopping and to finish a round that is in
// progress.
void SimProcessTraffic::stop()
{
    {
        QMutexLocker lock(&m_machine->mutex());
        if (!m_thread.joinable())
            return;
        m_stopping = true;
        m_machine->processTraffic().changed.wakeAll();
    }
    m_thread.join();
    QMutexLocker lock(&m_machine->mutex());
    ProcessTrafficState& state = m_machine->processTraffic();
    state.running = false;
    // Marking every requested drain as done, together with running = false, releases any caller
    // blocked in drainNow().
    state.drainsDone = state.drainsAsked;
    state.changed.wakeAll();
    m_onProcess = nullptr;
    m_onBatch = nullptr;
}

bool SimProcessTraffic::isRunning() const
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->processTraffic().running;
}

// Blocks until the drain thread finishes a round that began after this request, or until traffic
// stops. It must not be called from inside onProcess or onBatch, since those run on the drain
// thread that completes the ticket.
quint32 SimProcessTraffic::drainNow()
{
    QMutexLocker lock(&m_machine->mutex());
    ProcessTrafficState& state = m_machine->processTraffic();
    if (!state.running)
        return ProcessTrafficNotActive;
    // Tickets count up: with drainsAsked at 3 this caller gets 4 and waits for drainsDone to reach
    // 4.
    const quint64 ticket = ++state.drainsAsked;
    state.changed.wakeAll();
    while (state.running && state.drainsDone < ticket)
        state.changed.wait(&m_machine->mutex());
    return ProcessTrafficSuccess;
}

CountingMethod SimProcessTraffic::countingMethod() const
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->processTraffic().method;
}

void SimProcessTraffic::run()
{
    QMutexLocker lock(&m_machine->mutex());
    ProcessTrafficState& state = m_machine->processTraffic();
    while (!m_stopping) {
        // The thread sleeps only when no drain is outstanding; a pending request is served at
        // once.
        if (state.drainsDone >= state.drainsAsked)
            state.changed.wait(&m_machine->mutex(), drainIntervalMs);
        if (m_stopping)
            break;
        // The ticket level is read before the callbacks run, so a drain requested during the
        // callbacks is served by the next round, not marked done by this one.
        const quint64 asked = state.drainsAsked;
        const QVector<ProcessEvent> events = std::move(state.pendingEvents);
        state.pendingEvents.clear();
        TrafficBatch batch;
        QMap<quint32, int> processIndex;
        for (ConnectionTraffic traffic : qAsConst(state.pendingConnections)) {
            // A connection is reported as opened the first time its cookie reaches a batch. A
            // closed one is forgotten, so a later push with the same cookie opens it again.
            traffic.opened = !state.knownConnections.contains(traffic.cookie);
            if (traffic.closed)
                state.knownConnections.remove(traffic.cookie);
            else
                state.knownConnections.insert(traffic.cookie, traffic);
            batch.connections.append(traffic);
            // Zero-byte records, such as a close with no new traffic, still appear in the
            // connection list but add no per-process entry.
            if (traffic.sent == 0 && traffic.received == 0)
                continue;
            // Bytes are summed per pid, in order of first appearance. A pid with connections of
            // 100/0 and 50/20 bytes yields one entry of 150 sent and 20 received.
            auto it = processIndex.find(traffic.pid);
            if (it == processIndex.end()) {
                it = processIndex.insert(traffic.pid, batch.processes.size());
                batch.processes.append(ProcessBytes{traffic.pid, traffic.executable, 0, 0});
            }
            batch.processes[*it].sent += traffic.sent;
            batch.processes[*it].received += traffic.received;
        }
        state.pendingConnections.clear();
        // The callbacks are copied while the lock is held, so stop() may clear the members while
        // they run. Calling them unlocked lets them use methods that take the machine's mutex.
        const ProcessCallback onProcess = m_onProcess;
        const BatchCallback onBatch = m_onBatch;
        lock.unlock();
        for (const ProcessEvent& event : events)
            onProcess(event);
        // A batch is delivered every round, even when it is empty.
        onBatch(batch);
        lock.relock();
        // qMax keeps drainsDone from moving backwards if stop() raised it meanwhile.
        state.drainsDone = qMax(state.drainsDone, asked);
        state.changed.wakeAll();
    }
}

// The process table is kept up to date even while counting is stopped, so the next start() rundown
// reflects it. Events are queued only while running, and queuing one wakes the drain thread.
void SimProcessTraffic::pushProcess(Machine& machine, const ProcessEvent& event)
{
    QMutexLocker lock(&machine.mutex());
    ProcessTrafficState& state = machine.processTraffic();
    if (event.type == ProcessEvent::Exit)
        state.processes.remove(event.pid);
    else
        state.processes.insert(event.pid, event);
    if (state.running) {
        state.pendingEvents.append(event);
        state.changed.wakeAll();
    }
}

// While running, repeated pushes for one cookie add up until the next drain, so pushes of 100 and
// then 50 sent bytes arrive as 150. These pushes do not wake the drain thread; the bytes wait for
// the interval or for drainNow().
void SimProcessTraffic::pushBytes(Machine& machine, const ConnectionTraffic& traffic)
{
    QMutexLocker lock(&machine.mutex());
    ProcessTrafficState& state = machine.processTraffic();
    if (!state.running)
        return; // nothing counts while nobody listens
    auto it = state.pendingConnections.find(traffic.cookie);
    if (it == state.pendingConnections.end()) {
        // Flags in the pushed record are ignored; run() decides opened, and only closeConnection()
        // sets closed.
        ConnectionTraffic first = traffic;
        first.opened = false;
        first.closed = false;
        state.pendingConnections.insert(traffic.cookie, first);
    } else {
        it->sent += traffic.sent;
        it->received += traffic.received;
    }
}

// A close is recorded even while stopped. A cookie that is neither pending nor known is ignored.
void SimProcessTraffic::closeConnection(Machine& machine, quint64 cookie)
{
    QMutexLocker lock(&machine.mutex());
    ProcessTrafficState& state = machine.processTraffic();
    auto it = state.pendingConnections.find(cookie);
    if (it != state.pendingConnections.end()) {
        it->closed = true;
    } else if (state.knownConnections.contains(cookie)) {
        // A known connection idle since the last batch is queued again with zero bytes, so the
        // next batch reports it as closed.
        ConnectionTraffic closing = state.knownConnections.value(cookie);
        closing.sent = closing.received = 0;
        closing.closed = true;
        state.pendingConnections.insert(cookie, closing);
    }
}

} // namespace sim
} // namespace platform
