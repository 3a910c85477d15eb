/*
 * Keeps the trace thread's registry of applications and processes. addProcess files each process
 * under an application keyed by its container name, or else by its image path; createProcess then
 * links the process record into both the pid map and that application's own map. addThread and
 * removeThread track which module each thread belongs to: the service name, or the empty name for
 * none. endProcess only clears the Running flag and queues the record, so late events still find
 * it; the bounded queue later hands records to removeProcess, which unlinks them from both maps,
 * while application records stay in m_applications.
 */
#include "service/Trace/ProcessCache.h"

#include <QLocale>
#include <QProcessEnvironment>

#include "logging/Logging.h"
#include "common/ProcessHandle.h"

// Process-cache lines begin with their source location.
#define CACHE_LOCATION "service/Trace/ProcessCache.cpp:" QT_STRINGIFY(__LINE__)

namespace {
// Matched with endsWith, which is case-sensitive here, against the image file name to spot a
// service host.
const QString serviceHostImage = QStringLiteral("svchost.exe");
}

ProcessCache::ProcessCache()
{
    // An unset variable reads as an empty string, so normalizedPath would then replace its prefix
    // with nothing.
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    m_systemRoot = env.value(QStringLiteral("SYSTEMROOT"));
    m_windir = env.value(QStringLiteral("WINDIR"));
    m_systemDrive = env.value(QStringLiteral("SYSTEMDRIVE"));
}

QSharedPointer<TracedApplication>
ProcessCache::addProcess(qint32 pid, const QSharedPointer<AppContainerEntry>& container,
                         const QString& packageApplicationId, const QString& imageFileName, const QString& imagePath,
                         const QString& user, const QString& commandLine, bool is64Bit)
{
    // With no image path the command line stands in; for example %SystemRoot%\a.exe -k x becomes
    // the system root followed by \a.exe.
    const QString path = imagePath.isEmpty() ? normalizedPath(commandLine) : imagePath;
    // Kind 2 keys the application by container name, so all processes of one container share it.
    // Kind 1 marks a service-host image and kind 0 anything else; both are keyed by path.
    qint32 kind = 0;
    QString key = path;
    if (container) {
        kind = 2;
        key = container->name;
    } else if (imageFileName.endsWith(serviceHostImage)) {
        kind = 1;
    }
    // With neither a path nor a container name there is nothing to file under: nothing is recorded
    // and a null pointer is returned, which ProcessTrafficSource::handleProcess treats as failure.
    if (key.isEmpty()) {
        qCDebug(lcTrace) << "Empty app Id";
        return {};
    }
    // operator[] inserts a null slot for a new key, and the reference lets the branch below fill
    // it in place. An existing application keeps the kind and path it was created with, whatever
    // this process brings.
    QSharedPointer<TracedApplication>& app = m_applications[key];
    if (!app) {
        app = QSharedPointer<TracedApplication>::create();
        app->kind = kind;
        app->key = key;
        if (kind == 2) {
            app->container = container->container;
            app->containerName = container->name;
        } else {
            app->imagePath = path;
        }
    }
    const QSharedPointer<TracedApplication> result = app;
    const QSharedPointer<TracedProcess> created =
        createProcess(pid, imageFileName, path, user, commandLine, is64Bit, result);
    // createProcess returns either the kept record or the new one. A kept record's package id is
    // overwritten only by a non-empty id.
    if (created && !packageApplicationId.isEmpty())
        created->packageApplicationId = packageApplicationId;
    return result;
}

QSharedPointer<TracedProcess> ProcessCache::createProcess(qint32 pid, const QString& imageFileName, const QString& path,
                                                          const QString& user, const QString& commandLine, bool is64Bit,
                                                          const QSharedPointer<TracedApplication>& app)
{
    const auto existing = m_processes.constFind(pid);
    if (existing != m_processes.constEnd()) {
        const QSharedPointer<TracedProcess> old = *existing;
        // The same process reported again (the rundown of a restarted session) keeps its record and what
        // was learnt about it.
        if (old->isRunning() && old->imagePath == path && old->user == user && old->commandLine == commandLine &&
            old->application.toStrongRef() == app)
            return old;
        // The pid was reused: the old record gives way. A record still marked running means its end was
        // missed (lost event, session restart); the start of a new process under the pid proves it is gone.
        if (old->isRunning())
            qCDebug(lcTrace) << CACHE_LOCATION << "Replacing stale record of process" << pid;
        // The application must drop the pid as well, or it would go on listing a dead process
        // under a pid that now belongs to another.
        if (const auto oldApp = old->application.toStrongRef())
            oldApp->processes.remove(pid);
        // The ended queue may still hold a weak pointer to this old record. endProcess compares it
        // with m_processes before removing, so the new record under the same pid is left alone.
        m_processes.remove(pid);
    }
    auto process = QSharedPointer<TracedProcess>::create();
    process->pid = pid;
    process->imageFileName = imageFileName;
    process->imagePath = path;
    process->user = user;
    process->userSid = SecurityIdentifier(user);
    process->commandLine = commandLine;
    process->application = app;
    process->flags = TracedProcess::Running;
    if (is64Bit)
        process->flags |= TracedProcess::Is64Bit;
    // For kind 0 the service-host test is made per process on its own image file name, not on the
    // application's path. HostsServices is what makes addThread look up a service name.
    if (app->kind == 1 || (app->kind == 0 && imageFileName.endsWith(serviceHostImage)))
        process->flags |= TracedProcess::HostsServices;
    else if (app->kind == 2)
        process->flags |= TracedProcess::InAppContainer;
    m_processes.insert(pid, process);
    app->processes.insert(pid, process);
    return process;
}

QString ProcessCache::normalizedPath(const QString& commandLine) const
{
    QString text = commandLine;
    text.remove(QLatin1Char('"'));
    text.remove(QLatin1Char('?'));
    text.remove(QStringLiteral("\\\\"));
    const QPair<QString, QString> prefixes[] = {
        {QStringLiteral("\\SystemRoot"), m_systemRoot},
        {QStringLiteral("%SystemRoot%"), m_systemRoot},
        {QStringLiteral("%Windir%"), m_windir},
        {QStringLiteral("%SystemDrive%"), m_systemDrive},
    };
    // Only the first prefix the text starts with is substituted, but replace rewrites every
    // case-insensitive occurrence of it in the text, not only the leading one.
    for (const auto& prefix : prefixes) {
        if (text.startsWith(prefix.first, Qt::CaseInsensitive)) {
            text.replace(prefix.first, prefix.second, Qt::CaseInsensitive);
            break;
        }
    }
    // Arguments are cut after the first ".exe ". In C:\a.exe -k x the match is at 4, and
    // truncating to 8 leaves C:\a.exe. Text with no ".exe " is returned whole, and a match at 0 is
    // ignored.
    const int exe = text.indexOf(QLatin1String(".exe "), 0, Qt::CaseInsensitive);
    if (exe > 0)
        text.truncate(exe + 4);
    return text;
}

bool ProcessCache::addThread(qint32 pid, qint32 tid, quint64 environmentBlockAddress, QString* serviceName)
{
    const QSharedPointer<TracedProcess> process = m_processes.value(pid);
    if (!process) {
        qCDebug(lcTrace) << "No process with pid =" << pid << ", thread" << tid << "not added";
        return false;
    }
    if (!process->isRunning()) {
        qCWarning(lcTrace) << CACHE_LOCATION << "Trying to add a thread to a stopped process" << pid << tid;
        return false;
    }
    QString name;
    // Only service-hosting processes get a module name, from ProcessHandle::serviceNameFromTag at
    // the given address. Every other thread files under the empty name.
    if (process->flags & TracedProcess::HostsServices) {
        ProcessHandle handle{quint32(pid)};
        name = handle.serviceNameFromTag(environmentBlockAddress);
    }
    if (serviceName)
        *serviceName = name;
    bool created = false;
    // A module is created the first time its name is seen in the process. The return value reports
    // that creation, not whether the thread itself was new.
    QSharedPointer<TracedModule>& module = process->modules[name];
    if (!module) {
        module = QSharedPointer<TracedModule>::create();
        module->name = name;
        created = true;
    }
    // A tid already listed is logged and left as it was, keeping its existing entry.
    if (module->threads.contains(tid))
        qCDebug(lcTrace) << "WARNING :" << tid << "already in module thread list";
    else
        module->threads.insert(tid, QSharedPointer<quint32>::create(quint32(tid)));
    return created;
}

QString ProcessCache::removeThread(qint32 pid, qint32 tid)
{
    const QSharedPointer<TracedProcess> process = m_processes.value(pid);
    if (!process) {
        qCDebug(lcTrace) << CACHE_LOCATION << "Unable to find process" << pid << "in cache";
        return QString();
    }
    QString holder;
    bool found = false;
    // The loop does not stop at the first hit: a tid listed in several modules leaves all of them,
    // and the last one visited is named. Modules left empty stay in the process.
    for (const auto& module : process->modules) {
        if (module->threads.remove(tid)) {
            holder = module->name;
            found = true;
        }
    }
    if (!found)
        qCDebug(lcTrace) << CACHE_LOCATION << "Unable to find thread" << tid << "for removal";
    return holder;
}

QSharedPointer<TracedProcess> ProcessCache::endProcess(qint32 pid)
{
    const QSharedPointer<TracedProcess> process = m_processes.value(pid);
    if (!process) {
        qCWarning(lcTrace) << CACHE_LOCATION << "Process" << pid << "not in cache";
        return {};
    }
    // A second end of the same record does nothing more: only a running record is flagged and
    // queued. The record is returned either way so the caller can still attribute its last events.
    if (process->isRunning()) {
        process->flags &= ~TracedProcess::Running;
        m_ended.enqueue(process);
        // The queue holds at most maximumEndedProcesses entries, so the 1025th end dequeues the
        // oldest. An entry whose record was already freed (null weak pointer) simply leaves the
        // queue.
        while (m_ended.size() > maximumEndedProcesses) {
            // Only the very record that ended is dropped: its pid may carry a new process by now.
            const QSharedPointer<TracedProcess> oldest = m_ended.dequeue().toStrongRef();
            if (oldest && !oldest->isRunning() && m_processes.value(oldest->pid) == oldest)
                removeProcess(oldest->pid);
        }
    }
    return process;
}

void ProcessCache::removeProcess(qint32 pid)
{
    // A pid that is not cached is a no-op. The application stays in m_applications even when this
    // was its last process.
    const QSharedPointer<TracedProcess> process = m_processes.take(pid);
    if (!process)
        return;
    if (const auto app = process->application.toStrongRef())
        app->processes.remove(pid);
}

QStringList ProcessCache::moduleNames(const QSharedPointer<TracedProcess>& process)
{
    // A null process gives an empty list. Otherwise the list includes the empty name whenever some
    // thread sits outside any service.
    return process ? process->modules.keys() : QStringList();
}

void ProcessCache::dump() const
{
    qCDebug(lcTrace) << "PROCESS CACHE DUMP";
    int threads = 0;
    for (const auto& app : m_applications) {
        qCDebug(lcTrace).noquote() << "APP" << app->kind << app->key << app->imagePath << app->container.text();
        for (const auto& process : app->processes) {
            QString state;
            if (!process->isRunning())
                state = QStringLiteral("STOPPED");
            else if (process->flags & TracedProcess::HostsServices)
                state = QStringLiteral("HOST, r=%1")
                            .arg(QString::number(process->lookups ? double(process->hits) / process->lookups : 0.0, 'g',
                                                 QLocale::FloatingPointShortest));
            qCDebug(lcTrace).noquote() << "  PROC"
                                       << QStringLiteral("%1 %2 %3 %4 %5 %6")
                                              .arg(process->pid)
                                              .arg(process->imageFileName, process->imagePath, process->user,
                                                   process->flags & TracedProcess::Is64Bit ? QStringLiteral("64-bit")
                                                                                           : QStringLiteral("32-bit"),
                                                   state);
            for (const auto& module : process->modules) {
                if (!module->name.isEmpty())
                    qCDebug(lcTrace).noquote() << "    MOD" << module->name;
            }
        }
    }
    // Threads are counted over the pid map, which includes ended records that are still kept.
    for (const auto& process : m_processes) {
        for (const auto& module : process->modules)
            threads += module->threads.size();
    }
    qCDebug(lcTrace) << m_processes.size() << "Processes" << threads << "Threads";
}
