/*
 * Counts network bytes per process and per connection with the eBPF programs of the traffic
 * skeleton, and follows process starts, execs, uid changes and exits through the process
 * connector. start chooses a counting method, loads only that method's programs plus those common
 * to both, attaches them, opens the connector and starts a worker thread. The worker announces the
 * processes already running, then polls the connector and a wake eventfd, draining the kernel maps
 * into a TrafficBatch every 250 ms or whenever drainNow asks. The mutex guards the running flag,
 * the drain tickets and the callbacks; the process and connection tables belong to the worker
 * until stop joins it.
 */
#include "platform/linux/LinuxProcessTraffic.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QtEndian>

#include <bpf/bpf.h>
#include <bpf/btf.h>
#include <bpf/libbpf.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/Logging.h"
#include "platform/linux/KernelPaths.h"
#include "platform/linux/bpf/shared.h"
#include "traffic.skel.h"

namespace platform {
namespace linuxos {

namespace {

// Period of the timed drain in run; drainNow can make a drain happen sooner.
constexpr int drainIntervalMs = 250;

// Converts the device number recorded by the kernel into the form KernelPaths uses, so identities
// read from the maps can be compared with identities read through /proc.
ExecutableIdentity userIdentity(const lv_exe& exe)
{
    return ExecutableIdentity{static_cast<quint64>(KernelPaths::userDevice(exe.dev)), exe.ino};
}

QHostAddress addressOf(quint16 family, const __u8* bytes)
{
    // Family 2 holds a 4-byte address in network order, and qFromBigEndian produces the host-order
    // value QHostAddress expects; any other family is read as 16 bytes.
    if (family == 2) {
        quint32 v4 = 0;
        std::memcpy(&v4, bytes, 4);
        return QHostAddress(qFromBigEndian(v4));
    }
    QHostAddress address(bytes);
    // An IPv4 peer of a dual-stack socket is shown as the IPv4 address it is.
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

QString readLink(const QString& path)
{
    // readlink does not terminate its result, so the returned length n bounds the copy; a failed
    // or empty read gives an empty string.
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof(target) - 1);
    return n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
}

// Real uid and parent of a running process from /proc/<pid>/status; false when it is gone.
bool readStatus(quint32 pid, quint32* uid, quint32* parent)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // Only the first 8192 bytes are examined.
    const QList<QByteArray> lines = status.read(8192).split('\n');
    bool found = false;
    for (const QByteArray& line : lines) {
        if (line.startsWith("PPid:"))
            *parent = line.mid(5).trimmed().toUInt();
        else if (line.startsWith("Uid:")) {
            *uid = line.mid(4).trimmed().split('\t').value(0).toUInt();
            found = true;
        }
    }
    // Success depends on the Uid line alone; a missing PPid line leaves *parent unchanged.
    return found;
}

// The systemd system service unit and the Flatpak app id of a process, from its control group path: a unit is a
// ".service" group outside user.slice (system.slice/ssh.service), an app runs in app-flatpak-<app id>-<n>.scope.
void readGroup(quint32 pid, ProcessEvent* event)
{
    QFile file(QStringLiteral("/proc/%1/cgroup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray path;
    for (const QByteArray& line : file.read(8192).split('\n')) {
        // On the unified hierarchy the line starts with "0::"; otherwise the named systemd line is
        // used, with the offset 14 skipping ":name=systemd:". When both lines are present, the
        // "0::" line wins.
        if (line.startsWith("0::"))
            path = line.mid(3);
        else if (path.isEmpty() && line.contains(":name=systemd:"))
            path = line.mid(line.indexOf(":name=systemd:") + 14);
    }
    const QList<QByteArray> parts = path.split('/');
    // parts.value(1) is used because the path starts with '/', which makes part 0 empty; a path
    // under /user.slice is a user session, and its .service groups are not taken as system units.
    const bool userSlice = parts.value(1) == "user.slice";
    for (const QByteArray& part : parts) {
        // The first matching .service part wins, and names longer than 256 bytes are ignored.
        if (!userSlice && event->serviceUnit.isEmpty() && part.endsWith(".service") && part.size() <= 256)
            event->serviceUnit = QString::fromLatin1(part);
        if (part.startsWith("app-flatpak-") && part.endsWith(".scope")) {
            // Strips the 12-byte "app-flatpak-" prefix and the 6-byte ".scope" suffix:
            // app-flatpak-org.example.App-1234.scope leaves org.example.App-1234, and cutting at
            // the last dash gives org.example.App.
            const QByteArray inner = part.mid(12, part.size() - 12 - 6);
            const int dash = inner.lastIndexOf('-');
            // dash > 0 rejects an empty id, and an id longer than 255 bytes is dropped.
            if (dash > 0 && dash <= 255)
                event->appId = QString::fromLatin1(inner.left(dash));
        }
    }
}

} // namespace

LinuxProcessTraffic::~LinuxProcessTraffic()
{
    // stop returns at once when nothing is running, so an idle instance is simply destroyed.
    stop();
}

void LinuxProcessTraffic::setForceSocketTotals(bool force)
{
    QMutexLocker lock(&m_mutex);
    // Takes effect at the next start; a running session keeps the method it started with.
    m_forceSocketTotals = force;
}

bool LinuxProcessTraffic::kernelHasLengthTracepoints()
{
    // Searches the kernel's own BTF type information for both tracepoint typedefs; a kernel
    // without BTF, or without either typedef, gives false.
    btf* vmlinux = btf__load_vmlinux_btf();
    if (!vmlinux)
        return false;
    const bool has = btf__find_by_name_kind(vmlinux, "btf_trace_sock_send_length", BTF_KIND_TYPEDEF) > 0 &&
                     btf__find_by_name_kind(vmlinux, "btf_trace_sock_recv_length", BTF_KIND_TYPEDEF) > 0;
    btf__free(vmlinux);
    return has;
}

CountingMethod LinuxProcessTraffic::countingMethod() const
{
    QMutexLocker lock(&m_mutex);
    // While running, this is the method in use; otherwise it is the method the next start would
    // choose, worked out the same way start does it.
    if (m_running)
        return m_method;
    const bool forced = m_forceSocketTotals || qgetenv("LORVANTA_COUNTING") == "socket-totals";
    return forced || !kernelHasLengthTracepoints() ? CountingMethod::SocketTotals : CountingMethod::LengthTracepoints;
}

bool LinuxProcessTraffic::attach(QString* error)
{
    const QString cgroupRoot = KernelPaths::cgroup2Root();
    if (cgroupRoot.isEmpty()) {
        *error = QStringLiteral("no cgroup v2 hierarchy");
        return false;
    }
    traffic_bpf* skeleton = traffic_bpf__open();
    if (!skeleton) {
        *error = QStringLiteral("cannot open the counting programs");
        return false;
    }
    const bool tracepoints = m_method == CountingMethod::LengthTracepoints;
    const QVector<bpf_program*> traceOnly{skeleton->progs.on_send_length, skeleton->progs.on_recv_length,
                                          skeleton->progs.on_udp_send4,   skeleton->progs.on_udp_send6,
                                          skeleton->progs.on_udp_recv4,   skeleton->progs.on_udp_recv6};
    const QVector<bpf_program*> totalsOnly{skeleton->progs.on_sock_create, skeleton->progs.on_egress,
                                           skeleton->progs.on_ingress, skeleton->progs.on_sockops};
    // Both program sets live in one object; turning autoload off before loading keeps the other
    // method's programs out of the kernel, so a kernel without the length tracepoints can still
    // load the totals programs.
    for (bpf_program* p : traceOnly)
        bpf_program__set_autoload(p, tracepoints);
    for (bpf_program* p : totalsOnly)
        bpf_program__set_autoload(p, !tracepoints);
    // Load returns a negative errno, hence strerror(-rc).
    int rc = traffic_bpf__load(skeleton);
    if (rc != 0) {
        *error = QStringLiteral("the kernel refused the counting programs: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(-rc)));
        traffic_bpf__destroy(skeleton);
        return false;
    }
    // Stored before attaching so that start can destroy it after any later failure; from here on,
    // attach does not destroy it itself.
    m_skeleton = skeleton;
    const int cgroupFd = ::open(QFile::encodeName(cgroupRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cgroupFd < 0) {
        *error = QStringLiteral("cannot open %1").arg(cgroupRoot);
        return false;
    }
    QVector<bpf_program*> traced{skeleton->progs.on_exec, skeleton->progs.on_set_state};
    QVector<bpf_program*> grouped{skeleton->progs.on_release};
    if (tracepoints) {
        traced << skeleton->progs.on_send_length << skeleton->progs.on_recv_length;
        // mid(2) skips the two length programs, which are already among the traced ones, and sends
        // the four UDP programs to the cgroup; the totals method sends all four of its programs
        // there.
        grouped << traceOnly.mid(2);
    } else {
        grouped << totalsOnly;
    }
    // Attaching stops at the first failure, and the links made so far stay in m_links for start to
    // destroy.
    bool ok = true;
    for (bpf_program* p : qAsConst(traced)) {
        bpf_link* link = bpf_program__attach(p);
        if (!link) {
            *error = QStringLiteral("cannot attach %1: %2")
                         .arg(QLatin1String(bpf_program__name(p)), QString::fromLocal8Bit(std::strerror(errno)));
            ok = false;
            break;
        }
        m_links.append(link);
    }
    for (bpf_program* p : qAsConst(grouped)) {
        if (!ok)
            break;
        // Attached at the cgroup v2 root, so processes in every group below it are covered.
        bpf_link* link = bpf_program__attach_cgroup(p, cgroupFd);
        if (!link) {
            *error =
                QStringLiteral("cannot attach %1 at %2: %3")
                    .arg(QLatin1String(bpf_program__name(p)), cgroupRoot, QString::fromLocal8Bit(std::strerror(errno)));
            ok = false;
            break;
        }
        m_links.append(link);
    }
    ::close(cgroupFd);
    return ok;
}

quint32 LinuxProcessTraffic::start(const ProcessCallback& onProcess, const BatchCallback& onBatch)
{
    QMutexLocker lock(&m_mutex);
    // The checks run in order: already running, then missing callbacks, then root, all before any
    // kernel work.
    if (m_running)
        return ProcessTrafficAlreadyRunning;
    if (!onProcess || !onBatch)
        return ProcessTrafficInvalidParameter;
    if (::geteuid() != 0) {
        qCWarning(lcPlatform) << "Counting traffic per process needs root";
        return ProcessTrafficAccessDenied;
    }
    // setForceSocketTotals, or the environment variable set to "socket-totals", forces the totals
    // method; otherwise the length tracepoints are used when the kernel has them.
    const bool forced = m_forceSocketTotals || qgetenv("LORVANTA_COUNTING") == "socket-totals";
    m_method =
        forced || !kernelHasLengthTracepoints() ? CountingMethod::SocketTotals : CountingMethod::LengthTracepoints;
    QString error;
    int connectorError = 0;
    // On either failure, every link and the skeleton (when loaded) are destroyed, so a later start
    // begins from nothing.
    if (!attach(&error)) {
        qCWarning(lcPlatform).noquote() << "Cannot count traffic per process:" << error;
        for (bpf_link* link : qAsConst(m_links))
            bpf_link__destroy(link);
        m_links.clear();
        if (m_skeleton)
            traffic_bpf__destroy(m_skeleton);
        m_skeleton = nullptr;
        return ProcessTrafficLoadFailed;
    }
    if (!m_connector.open(&connectorError)) {
        qCWarning(lcPlatform).noquote() << "Cannot listen to the process connector:" << std::strerror(connectorError);
        for (bpf_link* link : qAsConst(m_links))
            bpf_link__destroy(link);
        m_links.clear();
        traffic_bpf__destroy(m_skeleton);
        m_skeleton = nullptr;
        // EPERM from the connector is reported as access denied, and any other error as a load
        // failure.
        return connectorError == EPERM ? ProcessTrafficAccessDenied : ProcessTrafficLoadFailed;
    }
    // The eventfd lets stop and drainNow wake the poll in run.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_onProcess = onProcess;
    m_onBatch = onBatch;
    m_running = true;
    // Drain tickets restart at zero for each session.
    m_drainsAsked = m_drainsDone = 0;
    qCInfo(lcPlatform).noquote() << "Counting traffic per process from"
                                 << (m_method == CountingMethod::LengthTracepoints
                                         ? "the send/receive length tracepoints"
                                         : "the sockets' acknowledged and received totals");
    // The thread starts only after every field it uses has been set.
    m_thread = std::thread(&LinuxProcessTraffic::run, this);
    return ProcessTrafficSuccess;
}

void LinuxProcessTraffic::stop()
{
    {
        QMutexLocker lock(&m_mutex);
        // Clearing m_running under the lock and then writing the eventfd makes run notice at its
        // next wake; a second stop returns early here.
        if (!m_running)
            return;
        m_running = false;
        const quint64 one = 1;
        ssize_t written = ::write(m_wake, &one, sizeof(one));
        (void)written;
    }
    // Joined outside the lock, because run takes the mutex on every pass and would otherwise wait
    // forever.
    m_thread.join();
    QMutexLocker lock(&m_mutex);
    // After the join the worker can no longer be using the links, the skeleton, the connector or
    // the tables.
    for (bpf_link* link : qAsConst(m_links))
        bpf_link__destroy(link);
    m_links.clear();
    traffic_bpf__destroy(m_skeleton);
    m_skeleton = nullptr;
    m_connector.close();
    ::close(m_wake);
    m_wake = -1;
    m_onProcess = nullptr;
    m_onBatch = nullptr;
    m_processes.clear();
    m_connections.clear();
    m_processTotals.clear();
    m_exited.clear();
    // Marks every outstanding drain ticket as done and wakes the drainNow callers.
    m_drainsDone = m_drainsAsked;
    m_drained.wakeAll();
}

bool LinuxProcessTraffic::isRunning() const
{
    QMutexLocker lock(&m_mutex);
    return m_running;
}

quint32 LinuxProcessTraffic::drainNow()
{
    QMutexLocker lock(&m_mutex);
    if (!m_running)
        return ProcessTrafficNotActive;
    // Each caller takes the next ticket. With 3 asked and 2 done, a new caller gets 4 and waits
    // until a drain that sampled asked after this request sets done to 4.
    const quint64 ticket = ++m_drainsAsked;
    const quint64 one = 1;
    ssize_t written = ::write(m_wake, &one, sizeof(one));
    (void)written;
    // wait releases the mutex while blocked, and a stop also ends the wait.
    while (m_running && m_drainsDone < ticket)
        m_drained.wait(&m_mutex);
    return ProcessTrafficSuccess;
}

QVector<int> LinuxProcessTraffic::programIds() const
{
    QMutexLocker lock(&m_mutex);
    QVector<int> ids;
    // Empty when not running, because stop clears m_skeleton.
    if (!m_skeleton)
        return ids;
    bpf_program* p = nullptr;
    bpf_object__for_each_program(p, m_skeleton->obj)
    {
        // Programs left out by autoload have no descriptor and are skipped, so only the active
        // method's programs are listed.
        if (bpf_program__fd(p) < 0)
            continue;
        bpf_prog_info info = {};
        __u32 length = sizeof(info);
        if (bpf_obj_get_info_by_fd(bpf_program__fd(p), &info, &length) == 0)
            ids.append(int(info.id));
    }
    return ids;
}

void LinuxProcessTraffic::announceRunning()
{
    // Runs once on the worker before the first poll, so consumers learn of processes that existed
    // before counting began, and m_processes can answer later forks and exits of them.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const quint32 pid = entry.toUInt(&numeric);
        if (!numeric)
            continue;
        ProcessEvent event;
        event.type = ProcessEvent::Start;
        event.pid = pid;
        // A process that vanished between the listing and the read is skipped.
        if (!readStatus(pid, &event.uid, &event.parentPid))
            continue;
        const QString exe = QStringLiteral("/proc/%1/exe").arg(pid);
        event.executable = KernelPaths::identityOf(exe);
        // The path stays empty when the exe link cannot be read.
        event.path = readLink(exe);
        readGroup(pid, &event);
        m_processes.insert(pid, Known{event.uid, event.executable, event.path});
        // Each process that was read is announced as a Start event, with its parent pid taken from
        // its status.
        m_onProcess(event);
    }
}

void LinuxProcessTraffic::onConnectorEvent(const ProcessConnector::Event& e)
{
    ProcessEvent event;
    event.pid = e.pid;
    switch (e.type) {
    case ProcessConnector::Event::Fork: {
        // A fork runs its parent's program until it execs.
        const Known parent = m_processes.value(e.parentPid);
        event.type = ProcessEvent::Start;
        event.parentPid = e.parentPid;
        event.uid = parent.uid;
        event.executable = parent.executable;
        event.path = parent.path;
        quint32 uid = 0, ppid = 0;
        // The child's own uid replaces the inherited one when /proc still has it, and the parent
        // pid stays the one the connector gave.
        if (readStatus(e.pid, &uid, &ppid))
            event.uid = uid;
        readGroup(e.pid, &event);
        // A reused pid that was marked exited in this drain period is alive again, so drain must
        // not delete its record.
        m_exited.remove(e.pid);
        break;
    }
    case ProcessConnector::Event::Exec: {
        event.type = ProcessEvent::Exec;
        const Known before = m_processes.value(e.pid);
        // If the exec map has no entry for this pid, the event keeps the uid known before and has
        // no identity or path.
        event.uid = before.uid;
        const __u32 key = e.pid;
        lv_exec info = {};
        // The exec program stored what was loaded before the connector announced it; the process may be
        // gone already, so this is read first and /proc only for the full path.
        if (bpf_map__lookup_and_delete_elem(m_skeleton->maps.execs, &key, sizeof(key), &info, sizeof(info), 0) == 0) {
            event.executable = userIdentity(info.exe);
            event.uid = info.uid;
            event.parentPid = info.ppid;
            // Terminates the fixed-size filename in case the kernel filled it completely.
            info.filename[sizeof(info.filename) - 1] = 0;
            event.path = QFile::decodeName(info.filename);
        }
        const QString exe = QStringLiteral("/proc/%1/exe").arg(e.pid);
        const QString full = readLink(exe);
        if (!full.isEmpty()) {
            const ExecutableIdentity now = KernelPaths::identityOf(exe);
            // The /proc link replaces the map's identity and path only when it names the same file
            // or the map had none, so a process that exec'd again meanwhile does not overwrite
            // what this exec loaded.
            if (event.executable.isNull() || now == event.executable) {
                event.executable = now;
                event.path = full;
            }
        }
        readGroup(e.pid, &event);
        break;
    }
    case ProcessConnector::Event::Exit:
        event.type = ProcessEvent::Exit;
        // Exit is reported with the last known uid, identity and path, and the pid goes into
        // m_exited so the next drain counts its final bytes before deleting its record.
        event.uid = m_processes.value(e.pid).uid;
        event.executable = m_processes.value(e.pid).executable;
        event.path = m_processes.value(e.pid).path;
        m_exited.insert(e.pid);
        break;
    case ProcessConnector::Event::Uid: {
        const Known known = m_processes.value(e.pid);
        // A uid event is reported only for an unknown pid or for a uid that differs from the
        // stored one.
        if (known.uid == e.uid && m_processes.contains(e.pid))
            return; // an effective-uid change only
        event.type = ProcessEvent::UidChange;
        event.uid = e.uid;
        event.executable = known.executable;
        event.path = known.path;
        break;
    }
    case ProcessConnector::Event::Lost:
        // Lost events are only logged; the periodic sweep in drain later removes the records of
        // processes whose exit was missed.
        qCWarning(lcPlatform) << "The process connector dropped events: some processes may be unknown";
        return;
    default:
        return;
    }
    // m_processes follows every reported event: an exit removes the pid, and any other event
    // stores its latest uid, identity and path.
    if (event.type == ProcessEvent::Exit)
        m_processes.remove(e.pid);
    else
        m_processes.insert(e.pid, Known{event.uid, event.executable, event.path});
    m_onProcess(event);
}

void LinuxProcessTraffic::drain()
{
    TrafficBatch batch;
    // Per process: what its own sockets moved, plus what it moved over sockets of others.
    QHash<quint32, int> processIndex;
    // Merges bytes into one ProcessBytes per pid, keeping the first identity seen for it; zero
    // amounts return early, so a process with no traffic gets no entry.
    auto addBytes = [&](quint32 pid, const ExecutableIdentity& exe, quint64 sent, quint64 received) {
        if (!sent && !received)
            return;
        auto it = processIndex.find(pid);
        if (it == processIndex.end()) {
            it = processIndex.insert(pid, batch.processes.size());
            batch.processes.append(ProcessBytes{pid, exe, 0, 0});
        }
        batch.processes[*it].sent += sent;
        batch.processes[*it].received += received;
    };
    bpf_map* conns = m_skeleton->maps.conns;
    __u64 key = 0, next = 0;
    const void* previous = nullptr;
    QVector<__u64> finished;
    // Walks the conns map key by key, with previous null only on the first call; closed cookies
    // are collected in finished rather than deleted during the walk.
    while (bpf_map__get_next_key(conns, previous, &next, sizeof(next)) == 0) {
        key = next;
        previous = &key;
        lv_conn value = {};
        // An entry that disappeared between listing and lookup is skipped.
        if (bpf_map__lookup_elem(conns, &key, sizeof(key), &value, sizeof(value), 0) != 0)
            continue;
        // Ignored sockets are never reported; only their closed entries are removed.
        if (value.ignored) {
            if (value.closed)
                finished.append(key);
            continue;
        }
        auto it = m_connections.find(key);
        const bool opened = it == m_connections.end();
        // A cookie not yet in m_connections is new, and its Totals start at zero, so all of its
        // bytes so far count in this batch.
        if (opened)
            it = m_connections.insert(key, Totals{});
        ConnectionTraffic traffic;
        traffic.cookie = key;
        traffic.pid = value.tgid;
        traffic.executable = userIdentity(value.exe);
        traffic.protocol = value.protocol;
        traffic.localAddress = addressOf(value.family, value.saddr);
        traffic.remoteAddress = addressOf(value.family, value.daddr);
        if (traffic.remoteAddress.isNull() || (value.family == 2 && traffic.remoteAddress.toIPv4Address() == 0))
            traffic.remoteAddress = QHostAddress();
        traffic.localPort = value.sport;
        traffic.remotePort = value.dport;
        // Kernel totals are cumulative, so the batch gets the difference from the last drain: 5000
        // sent now after 3000 last time reports 2000.
        traffic.sent = value.sent - it->sent;
        traffic.received = value.received - it->received;
        traffic.opened = opened;
        traffic.closed = value.closed;
        it->sent = value.sent;
        it->received = value.received;
        // A closed connection is reported one last time and then forgotten, both here and in the
        // kernel map.
        if (traffic.closed) {
            finished.append(key);
            m_connections.erase(it);
        }
        // A connection enters the batch only when it opened, closed or moved bytes.
        if (traffic.opened || traffic.closed || traffic.sent || traffic.received)
            batch.connections.append(traffic);
        addBytes(traffic.pid, traffic.executable, traffic.sent, traffic.received);
    }
    // Deleted after the walk so the key iteration is not disturbed.
    for (__u64 cookie : qAsConst(finished))
        bpf_map__delete_elem(conns, &cookie, sizeof(cookie), 0);

    bpf_map* procs = m_skeleton->maps.procs;
    __u32 pkey = 0, pnext = 0;
    const void* pprevious = nullptr;
    QVector<__u32> gone;
    while (bpf_map__get_next_key(procs, pprevious, &pnext, sizeof(pnext)) == 0) {
        pkey = pnext;
        pprevious = &pkey;
        lv_proc value = {};
        if (bpf_map__lookup_elem(procs, &pkey, sizeof(pkey), &value, sizeof(value), 0) != 0)
            continue;
        // The same difference scheme applies per pid; operator[] creates a zero Totals entry for a
        // pid seen for the first time.
        Totals& last = m_processTotals[pkey];
        addBytes(pkey, userIdentity(value.exe), value.sent - last.sent, value.received - last.received);
        last.sent = value.sent;
        last.received = value.received;
        // Only a pid whose exit arrived since the last drain is deleted, and only after its final
        // difference was counted above.
        if (m_exited.contains(pkey))
            gone.append(pkey);
    }
    // Now and then, records of processes whose end was not announced (the connector dropped events) go too, so
    // the map never fills up with the dead.
    if (++m_drains % 40 == 0) {
        // On every 40th drain (every 10 s when only the timer drives drains), a second walk
        // collects pids that are neither known nor present in /proc.
        pprevious = nullptr;
        while (bpf_map__get_next_key(procs, pprevious, &pnext, sizeof(pnext)) == 0) {
            pkey = pnext;
            pprevious = &pkey;
            // Known pids are never swept here, and the /proc check keeps a live process whose
            // start was missed.
            if (!m_processes.contains(pkey) &&
                ::access(QByteArray("/proc/" + QByteArray::number(pkey)).constData(), F_OK) != 0)
                gone.append(pkey);
        }
    }
    // A process that ended has nothing more to count: its totals go once they were read.
    for (__u32 pid : qAsConst(gone)) {
        bpf_map__delete_elem(procs, &pid, sizeof(pid), 0);
        m_processTotals.remove(pid);
    }
    // Exits are cleared once handled, so the next period starts fresh.
    m_exited.clear();
    // The batch is delivered on the worker thread, outside the mutex.
    m_onBatch(batch);
}

void LinuxProcessTraffic::run()
{
    // Running processes are announced before the first drain, so consumers know them before any of
    // their bytes arrive.
    announceRunning();
    auto nextDrain = std::chrono::steady_clock::now() + std::chrono::milliseconds(drainIntervalMs);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Poll waits only until the next timed drain; a negative remainder becomes 0, so an
        // overdue drain runs at once.
        const int timeout =
            int(qMax<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(nextDrain - now).count()));
        pollfd fds[2] = {{m_connector.fd(), POLLIN, 0}, {m_wake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        // EINTR just goes round again, and any other poll error ends the loop.
        if (ready < 0 && errno != EINTR)
            break;
        // Connector events are handled on every pass before any drain, so an exit seen now is
        // already in m_exited when that drain runs.
        m_connector.read([this](const ProcessConnector::Event& e) { onConnectorEvent(e); });
        quint64 asked = 0;
        bool stopping = false;
        {
            QMutexLocker lock(&m_mutex);
            // asked is sampled before draining, so only requests made by now are marked done
            // afterwards.
            stopping = !m_running;
            asked = m_drainsAsked;
            // The eventfd is read only when it signalled, which resets its counter so the next
            // poll can block again.
            if (fds[1].revents & POLLIN) {
                quint64 value = 0;
                ssize_t n = ::read(m_wake, &value, sizeof(value));
                (void)n;
            }
        }
        if (stopping)
            break;
        const bool due = std::chrono::steady_clock::now() >= nextDrain;
        bool wanted = false;
        {
            QMutexLocker lock(&m_mutex);
            wanted = m_drainsDone < asked;
        }
        if (!due && !wanted)
            continue;
        drain();
        nextDrain = std::chrono::steady_clock::now() + std::chrono::milliseconds(drainIntervalMs);
        QMutexLocker lock(&m_mutex);
        // qMax keeps the done count from ever going down.
        m_drainsDone = qMax(m_drainsDone, asked);
        m_drained.wakeAll();
    }
}

} // namespace linuxos
} // namespace platform
