#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>

#include "platform/EventLog.h"
#include "platform/sim/RegistryState.h"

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

    // Fault injection: the next `count` calls of operation (e.g. "ServiceManager.install") fail with code.
    void injectFault(const QString& operation, quint32 code, int count = 1);
    // The code an operation must fail with now, or 0; consumes one injected failure.
    quint32 takeFault(const QString& operation);

    // Event log entries of this machine, oldest first (every process that used this state directory).
    QList<EventLogEntry> eventLogEntries() const;
    QString eventLogPath() const;
    QString servicesPath() const;

    // Facility state, guarded by mutex().
    RegistryState& registry() { return m_registry; }

private:
    struct Fault
    {
        quint32 code = 0;
        int count = 0;
    };

    QString m_stateDirectory;
    mutable QMutex m_mutex;
    QHash<QString, Fault> m_faults;
    RegistryState m_registry;
};

} // namespace sim
} // namespace platform
