/*
 * Simulates an executable firewall on the machine's ExecutableFirewallState, always under the
 * machine mutex. The state keeps two flags: active, meaning a holder is running, and pinned,
 * meaning its denials are in force. start sets both. stop clears active, and clears pinned and the
 * deny lists only in Remove mode. crash clears only active. isRefused consults pinned, not active,
 * so refusals survive a crash or a keeping stop. Changing the lists needs an active holder.
 * Denying a unit or container, or calling cutConnections, removes matching live connections and
 * records their cookies in cutCookies.
 */
#include "platform/sim/SimExecutableFirewall.h"

#include <QMutexLocker>

namespace platform {
namespace sim {

quint32 SimExecutableFirewall::start(StartMode mode, PinnedState* found)
{
    // A scripted fault fails start before any state changes.
    if (const quint32 fault = m_machine->takeFault(QStringLiteral("ExecutableFirewall.start")))
        return fault;
    QMutexLocker lock(&m_machine->mutex());
    ExecutableFirewallState& state = m_machine->executableFirewall();
    if (state.active)
        return ExecutableFirewallAlreadyRunning;
    PinnedState what = PinnedState::None;
    // found reports None when nothing was pinned. Adopt keeps the earlier denials; Replace clears
    // all three lists before the new holder takes over.
    if (state.pinned) {
        what = mode == StartMode::Adopt ? PinnedState::Adopted : PinnedState::Replaced;
        if (mode == StartMode::Replace) {
            state.deniedExecutables.clear();
            state.deniedUnits.clear();
            state.deniedContainers.clear();
        }
    }
    state.active = true;
    state.pinned = true;
    // found is optional; null skips the report.
    if (found)
        *found = what;
    return ExecutableFirewallSuccess;
}

quint32 SimExecutableFirewall::stop(StopMode mode)
{
    // stop has no fault hook.
    QMutexLocker lock(&m_machine->mutex());
    ExecutableFirewallState& state = m_machine->executableFirewall();
    if (!state.active)
        return ExecutableFirewallNotActive;
    state.active = false;
    // Any other mode leaves pinned and the lists in place, so isRefused keeps refusing after the
    // stop.
    if (mode == StopMode::Remove) {
        state.pinned = false;
        state.deniedExecutables.clear();
        state.deniedUnits.clear();
        state.deniedContainers.clear();
    }
    return ExecutableFirewallSuccess;
}

bool SimExecutableFirewall::isActive() const
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->executableFirewall().active;
}

quint32 SimExecutableFirewall::denyExecutable(const ExecutableIdentity& executable)
{
    // Denying an executable does not cut its live connections; cutConnections does that
    // separately.
    if (const quint32 fault = m_machine->takeFault(QStringLiteral("ExecutableFirewall.denyExecutable")))
        return fault;
    QMutexLocker lock(&m_machine->mutex());
    ExecutableFirewallState& state = m_machine->executableFirewall();
    if (!state.active)
        return ExecutableFirewallNotActive;
    if (executable.isNull())
        return ExecutableFirewallInvalidParameter;
    // The lists are sets, so denying twice has no extra effect.
    state.deniedExecutables.insert(executable);
    return ExecutableFirewallSuccess;
}

quint32 SimExecutableFirewall::allowExecutable(const ExecutableIdentity& executable)
{
    QMutexLocker lock(&m_machine->mutex());
    ExecutableFirewallState& state = m_machine->executableFirewall();
    if (!state.active)
        return ExecutableFirewallNotActive;
    if (executable.isNull())
        return ExecutableFirewallInvalidParameter;
    // Allowing an executable that was never denied still succeeds.
    state.deniedExecutables.remove(executable);
    return ExecutableFirewallSuccess;
}

quint32 SimExecutableFirewall::deniedExecutables(QVector<ExecutableIdentity>* executables)
{
    QMutexLocker lock(&m_machine->mutex());
    ExecutableFirewallState& state = m_machine->executableFirewall();
    if (!state.active)
        return ExecutableFirewallNotActive;
    // executables is optional. The order of the copy follows the set and is not defined.
    if (executables)
        *executables = state.deniedExecutables.values().toVector();
    return ExecutableFirewallSuccess;
}

int SimExecutableFirewall::cutWhere(ExecutableFirewallState& state,
                                    const std::function<bool(const SimLiveConnection&)>& matches)
{
    int count = 0;
    // Walking backwards lets remove(i) shift only entries already visited. For example,
    // connections a, b, c that all match leave the cookies c, b, a in cutCookies.
    for (int i = state.connections.size() - 1; i >= 0; --i) {
        if (!matches(state.connections.at(i)))
            continue;
        state.cutCookies.append(state.connections.at(i).cookie);
        state.connections.remove(i);
        ++count;
    }
    return count;
}

// The caller holds the machine mutex. owner picks the SimLiveConnection field, unit or container,
// that is compared with name.
quint32 SimExecutableFirewall::changeSet(QSet<QString>& set, const QSet<QString>& running, const QString& name,
                                         bool deny, QString SimLiveConnection::*owner)
{
    ExecutableFirewallState& state = m_machine->executableFirewall();
    // Checks run in this order: active, then name shape, then, for a denial, whether the name is
    // running.
    if (!state.active)
        return ExecutableFirewallNotActive;
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return ExecutableFirewallInvalidParameter;
    // Allowing skips the running check, so a name that is not running can still be allowed.
    if (!deny) {
        set.remove(name);
        return ExecutableFirewallSuccess;
    }
    // Only a running unit or container can be denied; otherwise nothing changes and nothing is
    // cut.
    if (!running.contains(name))
        return ExecutableFirewallNotFound;
    set.insert(name);
    // What the group's processes hold is cut with the denial.
    cutWhere(state, [&name, owner](const SimLiveConnection& c) { return c.*owner == name; });
    return ExecutableFirewallSuccess;
}

quint32 SimExecutableFirewall::denyServiceUnit(const QString& unit)
{
    QMutexLocker lock(&m_machine->mutex());
    ExecutableFirewallState& state = m_machine->executableFirewall();
    // The suffix is checked before changeSet, but an inactive firewall still reports NotActive
    // first, as changeSet would.
    if (!unit.endsWith(QLatin1String(".service")))
        return state.active ? ExecutableFirewallInvalidParameter : ExecutableFirewallNotActive;
    return changeSet(state.deniedUnits, state.runningUnits, unit, true, &SimLiveConnection::unit);
}

quint32 SimExecutableFirewall::allowServiceUnit(const QString& unit)
{
    QMutexLocker lock(&m_machine->mutex());
    ExecutableFirewallState& state = m_machine->executableFirewall();
    // Allowing does not check the ".service" suffix.
    return changeSet(state.deniedUnits, state.runningUnits, unit, false, &SimLiveConnection::unit);
}

quint32 SimExecutableFirewall::denyContainer(const QString& appId)
{
    QMutexLocker lock(&m_machine->mutex());
    ExecutableFirewallState& state = m_machine->executableFirewall();
    return changeSet(state.deniedContainers, state.runningContainers, appId, true, &SimLiveConnection::container);
}

quint32 SimExecutableFirewall::allowContainer(const QString& appId)
{
    QMutexLocker lock(&m_machine->mutex());
    ExecutableFirewallState& state = m_machine->executableFirewall();
    return changeSet(state.deniedContainers, state.runningContainers, appId, false, &SimLiveConnection::container);
}

quint32 SimExecutableFirewall::cutConnections(const ExecutableIdentity& executable, int* cut)
{
    QMutexLocker lock(&m_machine->mutex());
    ExecutableFirewallState& state = m_machine->executableFirewall();
    if (!state.active)
        return ExecutableFirewallNotActive;
    if (executable.isNull())
        return ExecutableFirewallInvalidParameter;
    // Any live connection of the executable is cut, whether or not it is denied. cut is optional.
    const int count = cutWhere(state, [&executable](const SimLiveConnection& c) { return c.executable == executable; });
    if (cut)
        *cut = count;
    return ExecutableFirewallSuccess;
}

void SimExecutableFirewall::crash(Machine& machine)
{
    QMutexLocker lock(&machine.mutex());
    // Only active is cleared. pinned and the lists stay, so a later start finds them pinned.
    machine.executableFirewall().active = false;
}

quint32 SimExecutableFirewall::identityOf(const QString& path, ExecutableIdentity* executable)
{
    QMutexLocker lock(&m_machine->mutex());
    // Paths are matched exactly, including case, unlike the lower-cased FilesState lookups.
    const auto it = m_machine->executableFirewall().files.constFind(path);
    if (it == m_machine->executableFirewall().files.constEnd())
        return ExecutableFirewallNotFound;
    *executable = *it;
    return ExecutableFirewallSuccess;
}

void SimExecutableFirewall::installFile(Machine& machine, const QString& path, const ExecutableIdentity& executable)
{
    QMutexLocker lock(&machine.mutex());
    // Installing at a path that is already present replaces its identity.
    machine.executableFirewall().files.insert(path, executable);
}

void SimExecutableFirewall::openConnection(Machine& machine, const SimLiveConnection& connection)
{
    QMutexLocker lock(&machine.mutex());
    machine.executableFirewall().connections.append(connection);
}

bool SimExecutableFirewall::isRefused(Machine& machine, const ExecutableIdentity& executable,
                                      const QHostAddress& remote, const QString& unit, const QString& container)
{
    QMutexLocker lock(&machine.mutex());
    const ExecutableFirewallState& state = machine.executableFirewall();
    // Loopback traffic is never refused. Without a pinned state nothing is refused, even while
    // active.
    if (!state.pinned || remote.isLoopback())
        return false;
    return state.deniedExecutables.contains(executable) || (!unit.isEmpty() && state.deniedUnits.contains(unit)) ||
           (!container.isEmpty() && state.deniedContainers.contains(container));
}

} // namespace sim
} // namespace platform
