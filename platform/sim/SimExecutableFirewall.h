#pragma once

#include <QHostAddress>
#include <QSharedPointer>

#include <functional>

#include "platform/ExecutableFirewall.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// Refusals of the machine's ExecutableFirewallState. What start finds pinned, what a crash leaves and
// which attempts are refused follow the real facility; tests script units, containers and live connections
// with the static hooks and ask isRefused what the kernel would do.
class SimExecutableFirewall : public ExecutableFirewall
{
public:
    explicit SimExecutableFirewall(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 start(StartMode mode, PinnedState* found) override;
    quint32 stop(StopMode mode) override;
    bool isActive() const override;

    quint32 denyExecutable(const ExecutableIdentity& executable) override;
    quint32 allowExecutable(const ExecutableIdentity& executable) override;
    quint32 deniedExecutables(QVector<ExecutableIdentity>* executables) override;
    quint32 denyServiceUnit(const QString& unit) override;
    quint32 allowServiceUnit(const QString& unit) override;
    quint32 denyContainer(const QString& appId) override;
    quint32 allowContainer(const QString& appId) override;
    quint32 cutConnections(const ExecutableIdentity& executable, int* cut) override;
    quint32 identityOf(const QString& path, ExecutableIdentity* executable) override;

    // Scripting: the holding process dies without stopping; the denies stay in force.
    static void crash(Machine& machine);
    // Scripting: a connection that cutConnections may cut.
    static void openConnection(Machine& machine, const SimLiveConnection& connection);
    // Scripting: the executable file installed at a path (what identityOf answers).
    static void installFile(Machine& machine, const QString& path, const ExecutableIdentity& executable);
    // Whether the kernel would refuse a connection attempt (or datagram) of a process running executable,
    // inside unit and container (empty: none) to remote.
    static bool isRefused(Machine& machine, const ExecutableIdentity& executable, const QHostAddress& remote,
                          const QString& unit = QString(), const QString& container = QString());

private:
    // Cuts the live connections that match, in the order they were opened backwards; how many.
    static int cutWhere(ExecutableFirewallState& state, const std::function<bool(const SimLiveConnection&)>& matches);
    // Denies or allows a unit or an app by name; a denial cuts the live connections whose owner field names it.
    quint32 changeSet(QSet<QString>& set, const QSet<QString>& running, const QString& name, bool deny,
                      QString SimLiveConnection::*owner);

    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
