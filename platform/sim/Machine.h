#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>

#include "platform/EventLog.h"
#include "platform/sim/RegistryState.h"
#include "platform/sim/AppContainerState.h"
#include "platform/sim/ExecutableFirewallState.h"
#include "platform/sim/EnvironmentState.h"
#include "platform/sim/FilesState.h"
#include "platform/sim/IpHelperState.h"
#include "platform/sim/KernelTraceState.h"
#include "platform/sim/ProcessState.h"
#include "platform/sim/ProcessTrafficState.h"
#include "platform/sim/ServiceNamesState.h"
#include "platform/sim/SystemState.h"
#include "platform/sim/FilterEngineState.h"
#include "platform/sim/FirewallState.h"
#include "platform/sim/NetworkState.h"
#include "platform/sim/UpdateCheckerState.h"

namespace platform {
namespace sim {

// One entry the simulated event log recorded.
struct EventLogEntry
{
    QString source;
    EventType type = EventType::Information;
    QString text;
    qint64 pid = 0;
};

// The state of one simulated computer. Facilities read and change it under its mutex; tests build it,
// inject faults and inspect it. Service registrations and the event log are kept in files of the state
// directory so that separate processes (the service program and its command line) see the same machine.
class Machine
{
public:
    explicit Machine(const QString& stateDirectory);

    // The machine a program runs on by default: state under the user's runtime directory.
    static QSharedPointer<Machine> fromEnvironment();

    const QString& stateDirectory() const { return m_stateDirectory; }
    QMutex& mutex() { return m_mutex; }

    // Fault injection: after `skip` more calls of operation (e.g. "ServiceManager.install") succeed, the `count`
    // calls that follow fail with code. skip 0 fails the next call; a new injection replaces the previous one.
    void injectFault(const QString& operation, quint32 code, int count = 1, int skip = 0);
    // The code an operation must fail with now, or 0; counts the call and consumes one injected failure.
    quint32 takeFault(const QString& operation);
    // Calls of operation so far (every call that asked takeFault), so a test can aim a fault at the n-th call.
    quint64 callCount(const QString& operation) const;
    // Injected failures not yet consumed, over every operation.
    int pendingFaults() const;

    // Event log entries of this machine, oldest first (every process that used this state directory).
    QList<EventLogEntry> eventLogEntries() const;
    QString eventLogPath() const;
    QString servicesPath() const;
    // Writes a JSON document as the file `name` of the state directory, whole or not at all, so that other
    // programs can read what this machine holds in memory.
    void publish(const QString& name, const QJsonObject& document) const;

    // Facility state, guarded by mutex().
    RegistryState& registry() { return m_registry; }
    SystemState& system() { return m_system; }
    ProcessState& processes() { return m_processes; }
    ServiceNamesState& serviceNames() { return m_serviceNames; }
    AppContainerState& appContainers() { return m_appContainers; }
    IpHelperState& ipHelper() { return m_ipHelper; }
    KernelTraceState& kernelTrace() { return m_kernelTrace; }
    UpdateCheckerState& updateChecker() { return m_updateChecker; }
    NetworkState& network() { return m_network; }
    FilterEngineState& filterEngine() { return m_filterEngine; }
    FirewallState& firewall() { return m_firewall; }
    ProcessTrafficState& processTraffic() { return m_processTraffic; }
    ExecutableFirewallState& executableFirewall() { return m_executableFirewall; }
    EnvironmentState& environment() { return m_environment; }
    FilesState& files() { return m_files; }
    // uid -> SID text of the machine's user accounts.
    QHash<quint32, QString>& accounts() { return m_accounts; }

private:
    struct Fault
    {
        quint32 code = 0;
        int count = 0;
        int skip = 0;
    };

    QString m_stateDirectory;
    mutable QMutex m_mutex;
    QHash<QString, Fault> m_faults;
    QHash<QString, quint64> m_calls;
    RegistryState m_registry;
    SystemState m_system;
    ProcessState m_processes;
    ServiceNamesState m_serviceNames;
    AppContainerState m_appContainers;
    IpHelperState m_ipHelper;
    KernelTraceState m_kernelTrace;
    UpdateCheckerState m_updateChecker;
    NetworkState m_network;
    FilterEngineState m_filterEngine;
    FirewallState m_firewall;
    ProcessTrafficState m_processTraffic;
    ExecutableFirewallState m_executableFirewall;
    EnvironmentState m_environment;
    FilesState m_files;
    QHash<quint32, QString> m_accounts;
};

} // namespace sim
} // namespace platform
