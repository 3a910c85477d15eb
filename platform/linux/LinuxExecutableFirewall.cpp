/*
 * Loads cgroup socket programs that deny connect, sendmsg and bind for listed executables and
 * control groups, attaches them at the cgroup v2 root, and pins the links and maps under the pin
 * directory so the denies outlive this process. start must succeed first: until then every deny,
 * allow, list and cut call returns NotActive. stop and the destructor hand over to release, which
 * either detaches and unpins everything or only drops this process's handles. Executables are
 * keyed by kernel device and inode, control groups by their directory inode, and denying a group
 * also destroys the sockets its processes hold.
 */
#include "platform/linux/LinuxExecutableFirewall.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "firewall.skel.h"
#include "logging/Logging.h"
#include "platform/linux/KernelPaths.h"
#include "platform/linux/SocketDestroyer.h"
#include "platform/linux/bpf/shared.h"

namespace platform {
namespace linuxos {

namespace {

// Pairs each program's pin file name with an accessor into the skeleton, so that start can attach
// and pin every program in one loop.
struct ProgramPin
{
    const char* name;
    bpf_program* (*program)(firewall_bpf*);
};

// One program per hook and address family; their pin names sit beside the deny_exe and deny_cgroup
// map pins in the pin directory.
const ProgramPin programs[] = {
    {"connect4", [](firewall_bpf* s) { return s->progs.deny_connect4; }},
    {"connect6", [](firewall_bpf* s) { return s->progs.deny_connect6; }},
    {"sendmsg4", [](firewall_bpf* s) { return s->progs.deny_sendmsg4; }},
    {"sendmsg6", [](firewall_bpf* s) { return s->progs.deny_sendmsg6; }},
    {"bind4", [](firewall_bpf* s) { return s->progs.deny_bind4; }},
    {"bind6", [](firewall_bpf* s) { return s->progs.deny_bind6; }},
};

// Accepts both errno values and libbpf's negative return codes, so -EPERM and EPERM give the same
// text.
QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code < 0 ? -code : code));
}

// Zero-initialised so that no byte of the key is left indeterminate; the device is stored in the
// kernel's numbering, which deniedExecutables converts back.
lv_exe keyOf(const ExecutableIdentity& executable)
{
    lv_exe key = {};
    key.dev = KernelPaths::kernelDevice(static_cast<dev_t>(executable.device));
    key.ino = executable.inode;
    return key;
}

} // namespace

// The pin directory is fixed here; start, release and the log messages all use it.
LinuxExecutableFirewall::LinuxExecutableFirewall() : m_pinDirectory(KernelPaths::pinDirectory()) {}

LinuxExecutableFirewall::~LinuxExecutableFirewall()
{
    QMutexLocker lock(&m_mutex);
    if (m_skeleton) {
        // Not stopped: keep the denies (fail-closed) rather than open the machine by accident.
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("Executable firewall left pinned in %1: denied applications stay blocked")
                   .arg(m_pinDirectory);
        // release(false) only closes this process's handles and frees the skeleton; the pinned
        // links and maps keep running.
        release(false);
    }
}

// The order matters: the checks come first, then the existing pins are recorded, then the load
// adopts any pinned maps, Replace clears them, the programs are attached, and the pinned state is
// reported last. Every failure after the load goes through release(false), so a failed start never
// removes existing pins.
quint32 LinuxExecutableFirewall::start(StartMode mode, PinnedState* found)
{
    QMutexLocker lock(&m_mutex);
    if (m_skeleton)
        return ExecutableFirewallAlreadyRunning;
    // Loading and attaching programs and mounting bpffs need root, so this is rejected before
    // anything is changed on disk.
    if (::geteuid() != 0) {
        qCWarning(lcPlatform) << "The executable firewall needs root";
        return ExecutableFirewallAccessDenied;
    }
    QString error;
    m_cgroupRoot = KernelPaths::cgroup2Root();
    if (m_cgroupRoot.isEmpty()) {
        qCWarning(lcPlatform) << "No cgroup v2 hierarchy: the executable firewall cannot attach";
        return ExecutableFirewallNotSupported;
    }
    if (!KernelPaths::ensureBpfFilesystem(&error)) {
        qCWarning(lcPlatform).noquote() << error;
        return ExecutableFirewallLoadFailed;
    }
    const QByteArray pinDir = QFile::encodeName(m_pinDirectory);
    if (::mkdir(pinDir.constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcPlatform).noquote() << "Cannot create" << m_pinDirectory << errnoText(errno);
        return ExecutableFirewallLoadFailed;
    }
    struct stat st = {};
    // An existing entry is accepted by mkdir, so lstat confirms it is a real directory: a symbolic
    // link or file in its place fails here.
    if (::lstat(pinDir.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        qCWarning(lcPlatform).noquote() << m_pinDirectory << "is not a directory";
        return ExecutableFirewallLoadFailed;
    }

    auto pinOf = [this](const char* name) { return QFile::encodeName(m_pinDirectory + QLatin1Char('/') + name); };
    // Checked before the load, because the load itself creates and pins missing maps and would
    // hide whether earlier denies existed; only the deny_exe pin counts for maps.
    const bool hadMaps = ::access(pinOf("deny_exe").constData(), F_OK) == 0;
    bool hadLinks = false;
    for (const ProgramPin& p : programs)
        hadLinks = hadLinks || ::access(pinOf(p.name).constData(), F_OK) == 0;

    // Opening only parses the programs; the pin paths have to be set between open and load for the
    // maps to be reused.
    firewall_bpf* skeleton = firewall_bpf__open();
    if (!skeleton) {
        qCWarning(lcPlatform) << "Cannot open the firewall programs" << errnoText(errno);
        return ExecutableFirewallLoadFailed;
    }
    // Pinned maps are reused by the load (the earlier denies), missing ones created and pinned.
    bpf_map__set_pin_path(skeleton->maps.deny_exe, pinOf("deny_exe").constData());
    bpf_map__set_pin_path(skeleton->maps.deny_cgroup, pinOf("deny_cgroup").constData());
    int rc = firewall_bpf__load(skeleton);
    if (rc != 0) {
        qCWarning(lcPlatform).noquote() << "The kernel refused the firewall programs:" << errnoText(rc);
        firewall_bpf__destroy(skeleton);
        return ExecutableFirewallLoadFailed;
    }
    // Stored before clearing and attaching, so that release can undo the load on any later
    // failure.
    m_skeleton = skeleton;
    if (mode == StartMode::Replace && hadMaps) {
        for (bpf_map* map : {skeleton->maps.deny_exe, skeleton->maps.deny_cgroup}) {
            // The key buffer is sized from the map. With a null previous key, get_next_key yields
            // the first remaining key, so deleting it on each pass drains the map until the call
            // fails on an empty map.
            QByteArray key(int(bpf_map__key_size(map)), '\0');
            while (bpf_map__get_next_key(map, nullptr, key.data(), key.size()) == 0)
                bpf_map__delete_elem(map, key.constData(), key.size(), 0);
        }
    }

    // The descriptor is only needed for fresh attachments; it is closed on every way out of the
    // loop.
    const int cgroupFd = ::open(QFile::encodeName(m_cgroupRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cgroupFd < 0) {
        qCWarning(lcPlatform).noquote() << "Cannot open" << m_cgroupRoot << errnoText(errno);
        release(false);
        return ExecutableFirewallLoadFailed;
    }
    for (const ProgramPin& p : programs) {
        bpf_program* program = p.program(skeleton);
        const QByteArray path = pinOf(p.name);
        bpf_link* link = nullptr;
        // An existing pin means a link from an earlier run is still attached; it is reopened and
        // pointed at this load's program, and a failed update drops it and fails the start.
        if (::access(path.constData(), F_OK) == 0) {
            // Taken over: the pinned link now runs this process's program, with no gap in between.
            link = bpf_link__open(path.constData());
            if (link && bpf_link__update_program(link, program) != 0) {
                bpf_link__destroy(link);
                link = nullptr;
            }
        } else {
            // With no pin, a fresh attachment is made and pinned; if pinning fails the link is
            // destroyed, so no unpinned attachment is left behind.
            link = bpf_program__attach_cgroup(program, cgroupFd);
            if (link && bpf_link__pin(link, path.constData()) != 0) {
                bpf_link__destroy(link);
                link = nullptr;
            }
        }
        if (!link) {
            qCWarning(lcPlatform).noquote() << QStringLiteral("Cannot attach the %1 program at %2: %3")
                                                   .arg(QLatin1String(p.name), m_cgroupRoot, errnoText(errno));
            ::close(cgroupFd);
            // Links pinned earlier in this loop stay pinned, because release(false) removes no
            // pins.
            release(false);
            return ExecutableFirewallLoadFailed;
        }
        m_links.append(link);
    }
    ::close(cgroupFd);

    PinnedState state = PinnedState::None;
    // None only when neither maps nor links were pinned beforehand; for example, a leftover
    // deny_exe pin gives Replaced under Replace and Adopted under Adopt.
    if (hadMaps || hadLinks)
        state = mode == StartMode::Adopt ? PinnedState::Adopted : PinnedState::Replaced;
    if (found)
        *found = state;
    qCInfo(lcPlatform).noquote() << QStringLiteral("Executable firewall attached at %1, pinned in %2 (%3)")
                                        .arg(m_cgroupRoot, m_pinDirectory,
                                             state == PinnedState::None ? QStringLiteral("nothing was pinned")
                                             : state == PinnedState::Adopted
                                                 ? QStringLiteral("adopted earlier denies")
                                                 : QStringLiteral("replaced earlier denies"));
    return ExecutableFirewallSuccess;
}

// With detach true, each link is detached and unpinned, both maps are unpinned and the pin
// directory is removed. With false, only this process's link handles and skeleton are freed and
// the kernel state stays. Callers hold m_mutex.
void LinuxExecutableFirewall::release(bool detach)
{
    for (bpf_link* link : qAsConst(m_links)) {
        if (detach) {
            // Detach first: removing the pin of a link nobody holds would detach it anyway, but only
            // after the last descriptor goes; this way nothing is left behind in any case.
            bpf_link__detach(link);
            bpf_link__unpin(link);
        }
        bpf_link__destroy(link);
    }
    m_links.clear();
    // The directory removal is unchecked and succeeds only once the directory is empty.
    if (m_skeleton && detach) {
        bpf_map__unpin(m_skeleton->maps.deny_exe, nullptr);
        bpf_map__unpin(m_skeleton->maps.deny_cgroup, nullptr);
        ::rmdir(QFile::encodeName(m_pinDirectory).constData());
    }
    if (m_skeleton)
        firewall_bpf__destroy(m_skeleton);
    m_skeleton = nullptr;
}

quint32 LinuxExecutableFirewall::stop(StopMode mode)
{
    QMutexLocker lock(&m_mutex);
    if (!m_skeleton)
        return ExecutableFirewallNotActive;
    // Keep leaves the firewall enforcing while no service runs; Remove lifts every deny.
    release(mode == StopMode::Remove);
    if (mode == StopMode::Remove)
        qCInfo(lcPlatform).noquote() << "Executable firewall removed: nothing is blocked";
    else
        qCInfo(lcPlatform).noquote()
            << QStringLiteral(
                   "Executable firewall left pinned in %1: denied applications stay blocked while the service is down")
                   .arg(m_pinDirectory);
    return ExecutableFirewallSuccess;
}

bool LinuxExecutableFirewall::isActive() const
{
    QMutexLocker lock(&m_mutex);
    return m_skeleton != nullptr;
}

quint32 LinuxExecutableFirewall::denyExecutable(const ExecutableIdentity& executable)
{
    QMutexLocker lock(&m_mutex);
    if (!m_skeleton)
        return ExecutableFirewallNotActive;
    if (executable.isNull())
        return ExecutableFirewallInvalidParameter;
    const lv_exe key = keyOf(executable);
    const __u8 one = 1;
    // BPF_ANY adds or overwrites, so denying the same executable twice leaves a single entry.
    if (bpf_map__update_elem(m_skeleton->maps.deny_exe, &key, sizeof(key), &one, sizeof(one), BPF_ANY) != 0) {
        qCWarning(lcPlatform) << "Cannot deny executable" << executable.device << executable.inode << errnoText(errno);
        // The kernel reports a full hash map as E2BIG, which is returned as an invalid parameter;
        // every other error counts as a load failure.
        return errno == E2BIG ? ExecutableFirewallInvalidParameter : ExecutableFirewallLoadFailed;
    }
    return ExecutableFirewallSuccess;
}

quint32 LinuxExecutableFirewall::allowExecutable(const ExecutableIdentity& executable)
{
    QMutexLocker lock(&m_mutex);
    if (!m_skeleton)
        return ExecutableFirewallNotActive;
    if (executable.isNull())
        return ExecutableFirewallInvalidParameter;
    const lv_exe key = keyOf(executable);
    // The delete result is ignored, so allowing an executable that was never denied also succeeds.
    bpf_map__delete_elem(m_skeleton->maps.deny_exe, &key, sizeof(key), 0);
    return ExecutableFirewallSuccess;
}

quint32 LinuxExecutableFirewall::deniedExecutables(QVector<ExecutableIdentity>* executables)
{
    QMutexLocker lock(&m_mutex);
    if (!m_skeleton)
        return ExecutableFirewallNotActive;
    QVector<ExecutableIdentity> found;
    // previous starts null to fetch the first key; key keeps a copy of the last one, because next
    // is overwritten by each call.
    lv_exe key = {};
    const void* previous = nullptr;
    lv_exe next = {};
    while (bpf_map__get_next_key(m_skeleton->maps.deny_exe, previous, &next, sizeof(next)) == 0) {
        // Converted back to stat()'s device numbering, so the results compare equal with
        // identities built from stat.
        found.append(ExecutableIdentity{static_cast<quint64>(KernelPaths::userDevice(next.dev)), next.ino});
        key = next;
        previous = &key;
    }
    if (executables)
        *executables = found;
    return ExecutableFirewallSuccess;
}

// Walks the whole hierarchy below the cgroup root, so a group nested anywhere is found. In prefix
// mode a directory matches when its name starts with name and ends in .scope; otherwise the name
// must match exactly.
QVector<QString> LinuxExecutableFirewall::findCgroups(const QString& name, bool prefix) const
{
    QVector<QString> found;
    QDirIterator it(m_cgroupRoot, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString leaf = it.fileName();
        if (prefix ? (leaf.startsWith(name) && leaf.endsWith(QLatin1String(".scope"))) : leaf == name)
            found.append(path);
    }
    return found;
}

// Runs with m_mutex held through changeGroup. Directories that vanished since the search are
// skipped. A failed insert stops at once and leaves the earlier groups denied, while deletes
// ignore their results.
quint32 LinuxExecutableFirewall::changeCgroups(const QVector<QString>& directories, bool deny)
{
    for (const QString& directory : directories) {
        struct stat st = {};
        if (::stat(QFile::encodeName(directory).constData(), &st) != 0)
            continue;
        // A cgroup v2 directory's inode number is the id the kernel reports for the group.
        const __u64 id = st.st_ino;
        const __u8 one = 1;
        if (deny) {
            if (bpf_map__update_elem(m_skeleton->maps.deny_cgroup, &id, sizeof(id), &one, sizeof(one), BPF_ANY) != 0)
                return ExecutableFirewallLoadFailed;
        } else {
            bpf_map__delete_elem(m_skeleton->maps.deny_cgroup, &id, sizeof(id), 0);
        }
    }
    return ExecutableFirewallSuccess;
}

void LinuxExecutableFirewall::cutConnectionsIn(const QVector<QString>& directories)
{
    QVector<quint32> pids;
    for (const QString& directory : directories) {
        // Reads each group's own cgroup.procs and those of all its descendants, collecting the
        // pids without duplicates across groups.
        QStringList lists{directory + QStringLiteral("/cgroup.procs")};
        QDirIterator it(directory, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            lists.append(it.next() + QStringLiteral("/cgroup.procs"));
        for (const QString& list : qAsConst(lists)) {
            QFile file(list);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : file.readAll().split('\n')) {
                bool numeric = false;
                // Empty and non-numeric lines are dropped, and so is pid 0.
                const quint32 pid = line.trimmed().toUInt(&numeric);
                if (numeric && pid > 0 && !pids.contains(pid))
                    pids.append(pid);
            }
        }
    }
    if (pids.isEmpty())
        return;
    int error = 0;
    // A negative result means failure, with the cause left in error.
    const int destroyed = SocketDestroyer::destroySocketsOf(pids, &error);
    if (destroyed < 0)
        qCWarning(lcPlatform).noquote() << "Cannot cut connections:" << errnoText(error);
    else
        qCDebug(lcPlatform) << "Connections cut" << destroyed;
}

quint32 LinuxExecutableFirewall::changeGroup(GroupKind kind, const QString& name, bool deny)
{
    // Unit names must end in .service and use only the listed characters, at most 240 of them
    // before the suffix. App ids need at least three dot-separated parts, for example
    // org.example.App, and at most 255 characters.
    static const QRegularExpression unitName(QStringLiteral("^[A-Za-z0-9:_.@\\\\-]{1,240}\\.service$"));
    static const QRegularExpression appName(QStringLiteral("^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+){2,}$"));
    QMutexLocker lock(&m_mutex);
    if (!m_skeleton)
        return ExecutableFirewallNotActive;
    const bool container = kind == GroupKind::Container;
    const bool valid =
        container ? name.size() <= 255 && appName.match(name).hasMatch() : unitName.match(name).hasMatch();
    if (!valid)
        return ExecutableFirewallInvalidParameter;
    // Flatpak runs each instance in a scope of its own: app-flatpak-<app id>-<number>.scope.
    const QVector<QString> groups =
        container ? findCgroups(QStringLiteral("app-flatpak-%1-").arg(name), true) : findCgroups(name, false);
    // Allowing never reports NotFound: an empty group list simply changes nothing.
    if (!deny)
        return changeCgroups(groups, false);
    if (groups.isEmpty())
        return ExecutableFirewallNotFound;
    // Sockets are destroyed only after every group's insert has succeeded; when an insert fails,
    // nothing is cut.
    const quint32 code = changeCgroups(groups, true);
    if (code == ExecutableFirewallSuccess)
        cutConnectionsIn(groups);
    return code;
}

quint32 LinuxExecutableFirewall::denyServiceUnit(const QString& unit)
{
    return changeGroup(GroupKind::ServiceUnit, unit, true);
}

quint32 LinuxExecutableFirewall::allowServiceUnit(const QString& unit)
{
    return changeGroup(GroupKind::ServiceUnit, unit, false);
}

quint32 LinuxExecutableFirewall::denyContainer(const QString& appId)
{
    return changeGroup(GroupKind::Container, appId, true);
}

quint32 LinuxExecutableFirewall::allowContainer(const QString& appId)
{
    return changeGroup(GroupKind::Container, appId, false);
}

quint32 LinuxExecutableFirewall::cutConnections(const ExecutableIdentity& executable, int* cut)
{
    {
        // The mutex is held only for the active check; the /proc scan and the socket destruction
        // run without it and never touch the maps.
        QMutexLocker lock(&m_mutex);
        if (!m_skeleton)
            return ExecutableFirewallNotActive;
    }
    if (executable.isNull())
        return ExecutableFirewallInvalidParameter;
    QVector<quint32> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const quint32 pid = entry.toUInt(&numeric);
        if (!numeric)
            continue;
        // Processes are matched by the device and inode of their exe link, so a process started
        // through any path or hard link to the file matches.
        if (KernelPaths::identityOf(QStringLiteral("/proc/%1/exe").arg(pid)) == executable)
            pids.append(pid);
    }
    int error = 0;
    // When no process matches, the result is success with a count of zero, and the destroyer is
    // not called.
    const int destroyed = pids.isEmpty() ? 0 : SocketDestroyer::destroySocketsOf(pids, &error);
    if (destroyed < 0) {
        qCWarning(lcPlatform).noquote() << "Cannot cut connections:" << errnoText(error);
        // Permission errors become AccessDenied; any other failure is reported as unsupported.
        return error == EPERM || error == EACCES ? ExecutableFirewallAccessDenied : ExecutableFirewallNotSupported;
    }
    if (cut)
        *cut = destroyed;
    return ExecutableFirewallSuccess;
}

// Works without a running firewall. Only absolute paths to regular files qualify, and stat follows
// symbolic links, so a link yields its target's identity. executable is written without a null
// check.
quint32 LinuxExecutableFirewall::identityOf(const QString& path, ExecutableIdentity* executable)
{
    struct stat info = {};
    if (!path.startsWith(QLatin1Char('/')) || ::stat(QFile::encodeName(path).constData(), &info) != 0 ||
        !S_ISREG(info.st_mode))
        return ExecutableFirewallNotFound;
    executable->device = quint64(info.st_dev);
    executable->inode = quint64(info.st_ino);
    return ExecutableFirewallSuccess;
}

} // namespace linuxos
} // namespace platform
