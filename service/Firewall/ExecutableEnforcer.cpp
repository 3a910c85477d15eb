/*
 * Keeps the platform's executable firewall in step with the refuse rules of application records.
 * installAction turns a refuse into a deny by executable identity, systemd unit or app container,
 * and removeApplicationFilterRule undoes it. Every denied name and identity is reference counted,
 * so records that share a path, unit or container cause at most one firewall call on the first
 * block and one on the last removal. executableStarted takes process reports: it denies identities
 * first seen after the block, moves containers known only by SID to their app id, and denies
 * groups that started again. start, denyAgain and dropLeftovers rebuild the firewall from these
 * counts after a failed start or a switch-off.
 */
#include "service/Firewall/ExecutableEnforcer.h"

#include "logging/Logging.h"
#include "platform/Platform.h"
#include "service/Trace/ProcessTrafficSource.h"

using platform::ExecutableFirewall;

namespace {

// Every firewall call goes through the platform's current instance, so the enforcer holds no
// handle of its own.
ExecutableFirewall& firewall()
{
    return platform::current().executableFirewall();
}

} // namespace

ExecutableEnforcer::ExecutableEnforcer()
{
    // A failed start only sets m_startFailed. The object stays usable, and installAction tries the
    // start again.
    start();
}

// Starts the firewall, or takes over what an earlier run left. A firewall that could not start is tried again at
// each block request, and what was asked to be refused meanwhile is refused then: no block is silently lost.
bool ExecutableEnforcer::start()
{
    platform::PinnedState found = platform::PinnedState::None;
    // Adopt keeps denies that an earlier run pinned; found reports whether there were none, or
    // whether they were adopted or replaced.
    const quint32 code = firewall().start(ExecutableFirewall::StartMode::Adopt, &found);
    // Taken before the flags change: only a start that follows a failed one re-denies this run's
    // blocks, because the first start has none yet.
    const bool retry = m_startFailed;
    m_active = code == platform::ExecutableFirewallSuccess;
    if (!m_active) {
        // Logged only on the first failure, so retries made at each block request do not repeat
        // the message.
        if (!m_startFailed)
            qCCritical(lcFirewall) << "The executable firewall could not start, error" << code
                                   << ": nothing can be blocked until it starts; trying again at each block request";
        m_startFailed = true;
        return false;
    }
    m_startFailed = false;
    switch (found) {
    case platform::PinnedState::None:
        qCInfo(lcFirewall) << "Executable firewall started; nothing was refused before";
        break;
    case platform::PinnedState::Adopted:
        // Makes a later switch-off go through dropLeftovers.
        m_leftovers = true;
        qCWarning(lcFirewall) << "Executable firewall started; the denies an earlier run left stay in force"
                              << "until the filter is switched off";
        break;
    case platform::PinnedState::Replaced:
        qCInfo(lcFirewall) << "Executable firewall started; the denies an earlier run left were dropped";
        break;
    }
    if (retry)
        denyAgain();
    return true;
}

// Everything this run refuses, denied again in a firewall that has just started.
void ExecutableEnforcer::denyAgain()
{
    // Identities go straight to the firewall without touching m_deniedExecutables, which already
    // counts them; groups go through denyGroup, which handles a group that is not running.
    for (auto it = m_deniedExecutables.cbegin(); it != m_deniedExecutables.cend(); ++it)
        firewall().denyExecutable(it.key());
    for (auto it = m_blockedUnits.cbegin(); it != m_blockedUnits.cend(); ++it)
        denyGroup(Kind::ServiceUnit, it.key());
    for (auto it = m_blockedContainers.cbegin(); it != m_blockedContainers.cend(); ++it)
        denyGroup(Kind::Container, it.key());
}

ExecutableEnforcer::~ExecutableEnforcer()
{
    // Not closed: what is denied stays denied (a clean stop removes everything first).
    if (m_active) {
        firewall().stop(ExecutableFirewall::StopMode::Keep);
        qCWarning(lcFirewall) << "Executable firewall left in force: its denies stay until the next start";
    }
}

void ExecutableEnforcer::installAction(const QSharedPointer<AppInfo>& app, qint32 action)
{
    qCDebug(lcFirewall) << "EXE" << app->applicationName << app->module << "===" << actionName(action);
    removeApplicationFilterRule(app);
    // The record's earlier denial was released above, so any action other than 1 leaves the record
    // unblocked, and installing 1 twice does not count the record twice.
    if (action != 1)
        return;
    // If the retry succeeds, start re-denies everything counted so far before this request adds
    // its own denial.
    if (!m_active && m_startFailed)
        start();
    Denial denial;
    if (app->appContainerType == ServiceApplication && !app->module.isEmpty()) {
        denial.kind = Kind::ServiceUnit;
        denial.name = app->module;
        // For example, two records with module "a.service" raise the count 0→1, which calls
        // denyGroup, and then 1→2, which makes no call.
        if (m_blockedUnits[denial.name]++ == 0)
            denyGroup(denial.kind, denial.name);
    } else if (app->appContainerType == ContainerApplication) {
        denial.kind = Kind::Container;
        // The record's own containerName wins; otherwise the app id learned from an earlier
        // process of this SID is used.
        denial.name = app->containerName.isEmpty() ? m_appIds.value(app->container.text()) : app->containerName;
        // An app not seen yet is known by its SID until its first process names the app id.
        const bool pending = denial.name.isEmpty();
        if (pending) {
            qCDebug(lcFirewall) << "No app id known for container" << app->container.text()
                                << ": it is refused once it runs";
            denial.name = app->container.text();
        }
        // A pending container is only counted under its SID, with no firewall call;
        // executableStarted moves the count to the app id when a process names it.
        if (m_blockedContainers[denial.name]++ == 0 && !pending)
            denyGroup(denial.kind, denial.name);
    } else {
        denial.kind = Kind::Executable;
        denial.name = app->applicationId;
        if (m_blockedPaths[denial.name]++ == 0) {
            // The file at the path now is refused at once too, so a program that has not run since the service
            // started is not open for the moment between its start and its first report.
            platform::ExecutableIdentity onDisk;
            // A failed lookup or a null identity adds nothing, and the identities seen running are
            // still denied.
            if (firewall().identityOf(denial.name, &onDisk) == platform::ExecutableFirewallSuccess && !onDisk.isNull())
                m_executables[denial.name].insert(onDisk);
            const QSet<platform::ExecutableIdentity> known = m_executables.value(denial.name);
            if (known.isEmpty())
                qCDebug(lcFirewall) << "No process of" << denial.name << "was seen yet: it is refused once it runs";
            for (const platform::ExecutableIdentity& executable : known)
                denyExecutable(executable, denial.name, true);
        }
    }
    // Stored by the record's address, so removeApplicationFilterRule finds the kind and name from
    // the same record. A record with no refuse has no entry, and its removal does nothing.
    m_denials.insert(app.data(), denial);
}

void ExecutableEnforcer::removeApplicationFilterRule(const QSharedPointer<AppInfo>& app)
{
    const auto it = m_denials.find(app.data());
    if (it == m_denials.end())
        return;
    const Denial denial = *it;
    m_denials.erase(it);
    QHash<QString, int>& counts = denial.kind == Kind::Executable    ? m_blockedPaths
                                  : denial.kind == Kind::ServiceUnit ? m_blockedUnits
                                                                     : m_blockedContainers;
    // With count 2, removing one record leaves 1 and returns. The last removal drops the name and
    // allows it in the firewall.
    if (--counts[denial.name] > 0)
        return;
    counts.remove(denial.name);
    if (denial.kind == Kind::Executable) {
        // allowExecutable calls the firewall for an identity only when no other blocked path still
        // holds it.
        for (const platform::ExecutableIdentity& executable : m_executables.value(denial.name))
            allowExecutable(executable, denial.name);
    } else {
        allowGroup(denial.kind, denial.name);
    }
}

void ExecutableEnforcer::denyExecutable(const platform::ExecutableIdentity& executable, const QString& path, bool cut)
{
    // The count is the number of blocked paths that hold this identity. An identity held by two
    // paths is denied once and allowed only after both are released.
    if (m_deniedExecutables[executable]++ == 0) {
        const quint32 code = firewall().denyExecutable(executable);
        if (code != platform::ExecutableFirewallSuccess)
            qCWarning(lcFirewall) << "Denying" << path << "failed, error" << code;
    }
    if (!cut)
        return;
    int count = 0;
    // count receives the number of connections the firewall ended.
    const quint32 code = firewall().cutConnections(executable, &count);
    if (code != platform::ExecutableFirewallSuccess)
        qCWarning(lcFirewall) << "Cutting the connections of" << path << "failed, error" << code;
    else if (count > 0)
        qCDebug(lcFirewall) << "Cut" << count << "connections of" << path;
}

void ExecutableEnforcer::allowExecutable(const platform::ExecutableIdentity& executable, const QString& path)
{
    auto it = m_deniedExecutables.find(executable);
    // An unknown identity, or one that another blocked path still holds, causes no firewall call.
    if (it == m_deniedExecutables.end() || --*it > 0)
        return;
    m_deniedExecutables.erase(it);
    const quint32 code = firewall().allowExecutable(executable);
    if (code != platform::ExecutableFirewallSuccess)
        qCWarning(lcFirewall) << "Allowing" << path << "failed, error" << code;
}

void ExecutableEnforcer::denyGroup(Kind kind, const QString& name)
{
    const quint32 code = kind == Kind::ServiceUnit ? firewall().denyServiceUnit(name) : firewall().denyContainer(name);
    // A unit or app that does not run now is denied when one of its processes starts.
    if (code == platform::ExecutableFirewallNotFound)
        qCDebug(lcFirewall) << name << "does not run: it is refused once it runs";
    else if (code != platform::ExecutableFirewallSuccess)
        qCWarning(lcFirewall) << "Denying" << name << "failed, error" << code;
}

void ExecutableEnforcer::allowGroup(Kind kind, const QString& name)
{
    const quint32 code =
        kind == Kind::ServiceUnit ? firewall().allowServiceUnit(name) : firewall().allowContainer(name);
    // NotFound on allow is not logged: a group with no running process needs nothing removed.
    if (code != platform::ExecutableFirewallSuccess && code != platform::ExecutableFirewallNotFound)
        qCWarning(lcFirewall) << "Allowing" << name << "failed, error" << code;
}

void ExecutableEnforcer::executableStarted(const QString& path, const platform::ExecutableIdentity& executable,
                                           const QString& serviceUnit, const QString& appId)
{
    if (!appId.isEmpty()) {
        // The SID derived from the app id is the key that container blocks without a name use, so
        // later blocks of this SID resolve to the app id.
        const QString sid = ProcessTrafficSource::containerSid(appId).text();
        m_appIds.insert(sid, appId);
        // Blocked before it ran: from now on it is known by its app id.
        if (const int waiting = m_blockedContainers.take(sid)) {
            m_blockedContainers[appId] += waiting;
            for (Denial& denial : m_denials) {
                if (denial.kind == Kind::Container && denial.name == sid)
                    denial.name = appId;
            }
        }
        // Each instance of an app runs in a control group of its own.
        if (m_blockedContainers.contains(appId))
            denyGroup(Kind::Container, appId);
    }
    // A unit started again has a new control group.
    if (!serviceUnit.isEmpty() && m_blockedUnits.contains(serviceUnit))
        denyGroup(Kind::ServiceUnit, serviceUnit);
    // The group checks above run even when the report carries no executable.
    if (executable.isNull() || path.isEmpty())
        return;
    QSet<platform::ExecutableIdentity>& known = m_executables[path];
    // A known identity was already denied while its path was blocked, so repeated reports stop
    // here.
    if (known.contains(executable))
        return;
    known.insert(executable);
    if (m_blockedPaths.contains(path)) {
        qCDebug(lcFirewall) << "Denying the new executable of" << path;
        // Connections are not cut for an executable that is first seen now.
        denyExecutable(executable, path, false);
    }
}

void ExecutableEnforcer::switchRequested(bool enabled)
{
    // A switch-on, or a switch-off with no leftovers, changes nothing here.
    if (!enabled && m_leftovers)
        dropLeftovers();
}

void ExecutableEnforcer::dropLeftovers()
{
    // Cleared first, so the drop is not attempted again even if the restart below fails.
    m_leftovers = false;
    // A fresh start in place of the adopted one: only what this run denies is denied again.
    firewall().stop(ExecutableFirewall::StopMode::Remove);
    platform::PinnedState found = platform::PinnedState::None;
    const quint32 code = firewall().start(ExecutableFirewall::StartMode::Replace, &found);
    m_active = code == platform::ExecutableFirewallSuccess;
    if (!m_active) {
        qCCritical(lcFirewall) << "The executable firewall could not start again, error" << code
                               << ": nothing can be blocked until it starts; trying again at each block request";
        m_startFailed = true;
        return;
    }
    denyAgain();
    qCInfo(lcFirewall) << "The denies an earlier run left were removed";
}

void ExecutableEnforcer::removeAll()
{
    // Identities seen at paths and the SID to app id map are kept, so a later block still finds
    // them.
    m_denials.clear();
    m_blockedPaths.clear();
    m_blockedUnits.clear();
    m_blockedContainers.clear();
    m_deniedExecutables.clear();
    m_leftovers = false;
    if (!m_active)
        return;
    // On failure m_active stays true, so the destructor still stops the firewall with Keep.
    const quint32 code = firewall().stop(ExecutableFirewall::StopMode::Remove);
    if (code != platform::ExecutableFirewallSuccess) {
        qCCritical(lcFirewall) << "The executable firewall could not be removed, error" << code
                               << ": its denies stay in force";
        return;
    }
    m_active = false;
    qCInfo(lcFirewall) << "Executable firewall removed: no application is refused";
}
