/*
 * Plays a scenario's timeline on one thread. The constructor puts process starts, process ends and
 * first connection attempts into a schedule ordered by due time. run() waits for the machine's
 * first trace session, opens the activity log and starts a clock, then runs each step as it falls
 * due. Attempts can add later steps: the next repetition, transfers and a TCP disconnect. m_steps
 * belongs to the playback thread once it runs, while m_stop and the machine state are guarded by
 * the machine's mutex. A process-wide set of live playbacks lets each of them be stopped when the
 * application object is destroyed.
 */
#include "platform/sim/ScenarioPlayback.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QMutexLocker>
#include <QSet>

#include <cmath>

#include <fcntl.h>
#include <unistd.h>

#include "platform/sim/SimFilterEngine.h"
#include "platform/sim/SimFirewallRules.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimSecurityIdentifiers.h"

namespace platform {
namespace sim {

namespace {

// Converts seconds to whole milliseconds, clamped at zero below: 2.5 gives 2500, and a negative
// time gives 0.
qint64 milliseconds(double seconds)
{
    // The loader keeps every time within ten years; sums of them (a repetition far along, a long list of
    // transfers) still saturate rather than overflow.
    constexpr double limit = 1e15;
    return qint64(std::llround(qBound(0.0, seconds, limit) * 1000.0));
}

// An IPv6 address is put in brackets so its colons stay apart from the port separator.
QString endpointText(const QHostAddress& address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}

// The layer follows the remote address's family and the direction: an inbound IPv6 connection goes
// to the receive/accept V6 layer, an outbound IPv4 one to the connect V4 layer.
FilterLayer layerOf(const ScenarioActivity& a)
{
    const bool v6 = a.remoteAddress.protocol() == QAbstractSocket::IPv6Protocol;
    if (a.inbound)
        return v6 ? FilterLayer::AleAuthRecvAcceptV6 : FilterLayer::AleAuthRecvAcceptV4;
    return v6 ? FilterLayer::AleAuthConnectV6 : FilterLayer::AleAuthConnectV4;
}

// Every playback of the process. A program that keeps its platform until its static objects are destroyed
// would otherwise have the playback run on through that destruction (using statics already gone): the
// playbacks are stopped when the application object goes, before exit. Never destroyed, for the same reason.
QBasicMutex livingMutex;
QSet<ScenarioPlayback*>* living = nullptr;

// Runs as a Qt post routine. stop() joins each thread before this returns. Because livingMutex is
// held throughout, a destructor's withdraw waits until that stop is done.
void stopEveryPlayback()
{
    QMutexLocker lock(&livingMutex);
    if (living) {
        for (ScenarioPlayback* playback : qAsConst(*living))
            playback->stop();
    }
}

// The set is created on first use, and the post routine is registered only then, so it is
// registered once however many playbacks are made.
void enrol(ScenarioPlayback* playback)
{
    QMutexLocker lock(&livingMutex);
    if (!living) {
        living = new QSet<ScenarioPlayback*>;
        qAddPostRoutine(stopEveryPlayback);
    }
    living->insert(playback);
}

void withdraw(ScenarioPlayback* playback)
{
    QMutexLocker lock(&livingMutex);
    living->remove(playback);
}

} // namespace

// The schedule is filled before the thread starts. Only processes with startsAt > 0 get a start
// step, those with endsAt >= 0 get an end step, and each timeline entry gets repetition 0 of its
// attempt.
ScenarioPlayback::ScenarioPlayback(const Scenario& scenario, const QSharedPointer<Machine>& machine,
                                   SimFilterEngine* engine, std::function<void()> onStart)
    : m_scenario(scenario), m_machine(machine), m_engine(engine), m_onStart(std::move(onStart)), m_activity(machine)
{
    for (const ScenarioProcess& p : m_scenario.processes()) {
        if (p.startsAt > 0)
            m_steps.emplace(milliseconds(p.startsAt), Step{StepKind::StartProcess, int(p.process.pid), 0, 0});
        if (p.endsAt >= 0)
            m_steps.emplace(milliseconds(p.endsAt), Step{StepKind::EndProcess, int(p.process.pid), 0, 0});
    }
    for (int i = 0; i < m_scenario.timeline().size(); ++i)
        m_steps.emplace(milliseconds(m_scenario.timeline().at(i).at), Step{StepKind::Attempt, i, 0, 0});
    m_thread = std::thread([this] { run(); });
    if (!m_scenario.networkChanges().isEmpty())
        m_networks = std::make_unique<NetworkPlayback>(m_scenario, m_machine);
    enrol(this);
}

// The playback is withdrawn first, so the post routine cannot reach it while it is being
// destroyed. stop() then joins the thread before the members that thread uses are destroyed.
ScenarioPlayback::~ScenarioPlayback()
{
    withdraw(this);
    stop();
}

// m_stop is set under the machine's mutex and the trace condition is woken, so a run() that is
// waiting for a session or a due step rechecks at once. A second call finds the thread already
// joined.
void ScenarioPlayback::stop()
{
    {
        QMutexLocker lock(&m_machine->mutex());
        m_stop = true;
        m_machine->kernelTrace().changed.wakeAll();
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_networks)
        m_networks->stop();
}

QString ScenarioPlayback::activityLogPath(const Machine& machine)
{
    return machine.stateDirectory() + QStringLiteral("/activity.jsonl");
}

// Until a trace session exists, it sleeps on the trace condition; then begin() runs once and the
// clock starts. After that it sleeps until the earliest step is due, removes that step and
// executes it with the mutex released, since running() and firewallRefuses() take the mutex
// themselves.
void ScenarioPlayback::run()
{
    QElapsedTimer clock;
    QMutexLocker lock(&m_machine->mutex());
    KernelTraceState& trace = m_machine->kernelTrace();
    while (!m_stop) {
        if (!clock.isValid()) {
            if (trace.sessions.isEmpty()) {
                trace.changed.wait(&m_machine->mutex());
            } else {
                lock.unlock();
                begin();
                lock.relock();
                clock.start();
            }
            continue;
        }
        if (m_steps.empty()) {
            trace.changed.wait(&m_machine->mutex());
            continue;
        }
        const qint64 now = clock.elapsed();
        const auto next = m_steps.begin();
        if (next->first > now) {
            // This is a timed wait, but stop() and trace changes also wake it, so each wake-up
            // goes back to recheck m_stop and the head of the schedule.
            trace.changed.wait(&m_machine->mutex(), ulong(next->first - now));
            continue;
        }
        const Step step = next->second;
        const qint64 due = next->first;
        m_steps.erase(next);
        lock.unlock();
        // execute receives the due time, not the clock's reading, so logged times and scheduled
        // follow-ups stay on the timeline even when a step runs late.
        execute(step, due);
        lock.relock();
    }
}

void ScenarioPlayback::begin()
{
    // Owner-only, never through a link planted in the state directory.
    const QByteArray path = QFile::encodeName(activityLogPath(*m_machine));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // If ::open fails, logging stays off because log() checks isOpen(). If QFile refuses the
    // descriptor, it has not taken ownership, so the descriptor is closed here.
    if (fd >= 0 && !m_log.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        ::close(fd);
    if (m_onStart)
        m_onStart();
}

void ScenarioPlayback::execute(const Step& step, qint64 now)
{
    switch (step.kind) {
    case StepKind::StartProcess: {
        // Here step.index is the pid. The process is started without its threads, and each thread
        // is then reported on its own, with its service from threadServices or empty.
        const ScenarioProcess& sp = m_scenario.processes()[quint32(step.index)];
        SimProcess p = sp.process;
        p.threads.clear();
        m_activity.startProcess(p);
        for (const SimThread& t : sp.process.threads)
            m_activity.startThread(p.pid, t.tid, t.tebBase, sp.threadServices.value(t.tid));
        log(QJsonObject{{QStringLiteral("kind"), QStringLiteral("start")}, {QStringLiteral("pid"), int(p.pid)}}, now);
        break;
    }
    case StepKind::EndProcess:
        m_activity.endProcess(quint32(step.index));
        log(QJsonObject{{QStringLiteral("kind"), QStringLiteral("end")}, {QStringLiteral("pid"), step.index}}, now);
        break;
    case StepKind::Attempt:
        attempt(step, now);
        break;
    case StepKind::Transfer: {
        const ScenarioActivity& a = m_scenario.timeline().at(step.index);
        transfer(a, a.transfers.at(step.transfer), now);
        break;
    }
    // Close steps are scheduled only for TCP connections, so this always reports a TCP disconnect.
    case StepKind::Close: {
        const ScenarioActivity& a = m_scenario.timeline().at(step.index);
        m_activity.tcp(KernelEvents::NetDisconnect, a.pid, 0, a.localAddress, a.localPort, a.remoteAddress,
                       a.remotePort);
        break;
    }
    }
}

// Each repetition logs exactly one attempt line, and its decision is checked in order: process not
// running, then service restriction rules, then the engine. Only a permit produces kernel records
// and schedules transfers and a disconnect.
void ScenarioPlayback::attempt(const Step& step, qint64 now)
{
    const ScenarioActivity& a = m_scenario.timeline().at(step.index);
    // The next repetition is due at its own time, whatever happens to this one.
    if (a.count < 0 || step.repetition + 1 < a.count) {
        // Repetitions are counted from the first time, not from now, so lateness does not build
        // up. With at 5 and every 60, repetition 2 is due at 125000 ms.
        const qint64 due = milliseconds(a.at + a.every * (step.repetition + 1));
        m_steps.emplace(due, Step{StepKind::Attempt, step.index, step.repetition + 1, 0});
    }

    const ScenarioProcess& sp = m_scenario.processes()[a.pid];
    QJsonObject line{{QStringLiteral("kind"), QStringLiteral("attempt")},
                     {QStringLiteral("pid"), int(a.pid)},
                     {QStringLiteral("image"), sp.process.imagePath},
                     {QStringLiteral("service"), a.service},
                     {QStringLiteral("remote"), endpointText(a.remoteAddress, a.remotePort)}};
    if (!running(a.pid)) {
        line.insert(QStringLiteral("decision"), QStringLiteral("notRunning"));
        log(line, now);
        return;
    }
    if (firewallRefuses(a)) {
        line.insert(QStringLiteral("decision"), QStringLiteral("firewall"));
        log(line, now);
        return;
    }
    ClassifyRequest request;
    request.layer = layerOf(a);
    request.applicationPath = sp.process.imagePath;
    request.packageId = sidToBinary(sp.containerSid);
    request.userId = sidToBinary(sp.process.userSid);
    request.localAddress = a.localAddress;
    request.localPort = a.localPort;
    request.remoteAddress = a.remoteAddress;
    request.remotePort = a.remotePort;
    // A connection also counts as loopback when both ends have the same address.
    request.loopback = a.localAddress.isLoopback() || a.remoteAddress.isLoopback() || a.localAddress == a.remoteAddress;
    const ClassifyResult result = m_engine->classify(request);
    const bool admitted = result.action == FilterAction::Permit;
    line.insert(QStringLiteral("decision"), admitted ? QStringLiteral("permit") : QStringLiteral("engine"));
    line.insert(QStringLiteral("filterId"), double(result.filterId));
    log(line, now);
    if (!admitted)
        return;

    if (a.tcp)
        m_activity.tcp(KernelEvents::NetConnect, a.pid, 0, a.localAddress, a.localPort, a.remoteAddress, a.remotePort);
    // Transfer delays add up from this attempt. With afters of 0, 1.5 and 0.5, the first transfer
    // happens at once and the others at now+1500 and now+2000 ms, and the disconnect comes
    // closeAfter seconds after the last. Only a running total of zero is done inline.
    double offset = 0;
    for (int t = 0; t < a.transfers.size(); ++t) {
        offset += a.transfers.at(t).after;
        if (offset == 0)
            transfer(a, a.transfers.at(t), now);
        else
            m_steps.emplace(now + milliseconds(offset), Step{StepKind::Transfer, step.index, step.repetition, t});
    }
    if (a.tcp)
        m_steps.emplace(now + milliseconds(offset + a.closeAfter),
                        Step{StepKind::Close, step.index, step.repetition, 0});
}

// The report uses the TCP or UDP record to match the connection's protocol, and the log line
// carries the byte count under "send" or "receive".
void ScenarioPlayback::transfer(const ScenarioActivity& a, const ScenarioTransfer& t, qint64 now)
{
    const auto operation = t.send ? KernelEvents::NetSend : KernelEvents::NetReceive;
    if (a.tcp)
        m_activity.tcp(operation, a.pid, t.bytes, a.localAddress, a.localPort, a.remoteAddress, a.remotePort);
    else
        m_activity.udp(operation, a.pid, t.bytes, a.localAddress, a.localPort, a.remoteAddress, a.remotePort);
    log(QJsonObject{{QStringLiteral("kind"), QStringLiteral("transfer")},
                    {QStringLiteral("pid"), int(a.pid)},
                    {QStringLiteral("service"), a.service},
                    {QStringLiteral("remote"), endpointText(a.remoteAddress, a.remotePort)},
                    {t.send ? QStringLiteral("send") : QStringLiteral("receive"), double(t.bytes)}},
        now);
}

// Only activities that name a service can match. A rule must be enabled, block, have the same
// direction, name the service ignoring case, and name either no application or the host's image
// path.
bool ScenarioPlayback::firewallRefuses(const ScenarioActivity& a)
{
    // A service restriction rule blocks its service inside its host executable, in its direction.
    if (a.service.isEmpty())
        return false;
    const QString image = m_scenario.processes()[a.pid].process.imagePath;
    const FirewallDirection direction = a.inbound ? FirewallDirection::In : FirewallDirection::Out;
    QMutexLocker lock(&m_machine->mutex());
    for (const FirewallRule& rule : m_machine->firewall().serviceRestrictionRules) {
        if (rule.enabled && rule.action == FirewallAction::Block && rule.direction == direction &&
            rule.serviceName.compare(a.service, Qt::CaseInsensitive) == 0 &&
            (rule.applicationName.isEmpty() || rule.applicationName.compare(image, Qt::CaseInsensitive) == 0))
            return true;
    }
    return false;
}

// A pid the machine does not know counts as not running, and so does one whose record is not
// marked running.
bool ScenarioPlayback::running(quint32 pid)
{
    QMutexLocker lock(&m_machine->mutex());
    const auto& processes = m_machine->processes().processes;
    return processes.contains(pid) && processes.value(pid).running;
}

// Each line gets "t", the step's due time in milliseconds from the timeline's start, and is
// flushed at once so another program reading the file sees it promptly.
void ScenarioPlayback::log(QJsonObject line, qint64 now)
{
    if (!m_log.isOpen())
        return;
    line.insert(QStringLiteral("t"), double(now));
    m_log.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    m_log.flush();
}

// The file is fully read before install touches the machine. The engine and firewall rules of
// SimPlatform are cast to their simulated types so that the onStart callback can make them publish
// their state.
QSharedPointer<Platform> createScenarioPlatform(const QSharedPointer<Machine>& machine, const QString& path,
                                                QString* error)
{
    Scenario scenario;
    if (!scenario.read(path, error))
        return {};
    MachineActivity activity(machine);
    scenario.install(activity);
    auto* platform = new SimPlatform(machine);
    auto* engine = static_cast<SimFilterEngine*>(&platform->filterEngine());
    auto* firewall = static_cast<SimFirewallRules*>(&platform->firewallRules());
    // A program that only looks at the machine (the client) never starts a trace session, so it never
    // writes the files of the program that plays it.
    platform->setPlayback(std::make_unique<ScenarioPlayback>(scenario, machine, engine, [engine, firewall] {
        engine->publishState(true);
        firewall->publishState(true);
    }));
    return QSharedPointer<Platform>(platform);
}

} // namespace sim
} // namespace platform
