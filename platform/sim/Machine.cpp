/*
 * Holds one simulated machine's shared state: a state directory, and per-operation fault
 * injections and call counters under one mutex, with helpers that write JSON documents into the
 * directory and read the event log back from it. Facilities call takeFault() once per operation;
 * it counts the call and hands out injected failure codes in the order set by injectFault().
 */
#include "platform/sim/Machine.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSaveFile>

#include "platform/Platform.h"

namespace platform {
namespace sim {

Machine::Machine(const QString& stateDirectory) : m_stateDirectory(stateDirectory)
{
    // Creates the state directory at once; a failure to create it is not reported.
    QDir().mkpath(m_stateDirectory);
}

QSharedPointer<Machine> Machine::fromEnvironment()
{
    return QSharedPointer<Machine>::create(runtimeDirectory() + QStringLiteral("/lorvanta-sim"));
}

void Machine::injectFault(const QString& operation, quint32 code, int count, int skip)
{
    QMutexLocker lock(&m_mutex);
    // A count of zero or less clears any fault for the operation; a negative skip counts as 0.
    if (count <= 0)
        m_faults.remove(operation);
    else
        m_faults.insert(operation, Fault{code, count, qMax(0, skip)});
}

quint32 Machine::takeFault(const QString& operation)
{
    QMutexLocker lock(&m_mutex);
    // Every call is counted, faulted or not. With count 2 and skip 1, call one succeeds, calls two
    // and three return the code, and call four succeeds because the entry was erased.
    ++m_calls[operation];
    auto it = m_faults.find(operation);
    if (it == m_faults.end())
        return 0;
    if (it->skip > 0) {
        --it->skip;
        return 0;
    }
    const quint32 code = it->code;
    if (--it->count <= 0)
        m_faults.erase(it);
    return code;
}

quint64 Machine::callCount(const QString& operation) const
{
    QMutexLocker lock(&m_mutex);
    return m_calls.value(operation);
}

int Machine::pendingFaults() const
{
    QMutexLocker lock(&m_mutex);
    int pending = 0;
    // Calls still to be skipped are not included, only remaining failures.
    for (const Fault& fault : m_faults)
        pending += fault.count;
    return pending;
}

QString Machine::eventLogPath() const
{
    return m_stateDirectory + QStringLiteral("/eventlog.jsonl");
}

QString Machine::servicesPath() const
{
    return m_stateDirectory + QStringLiteral("/services.json");
}

void Machine::publish(const QString& name, const QJsonObject& document) const
{
    QSaveFile file(m_stateDirectory + QLatin1Char('/') + name);
    // QSaveFile writes a temporary file and replaces the target on commit, so readers see the
    // whole old or whole new document; failing to open leaves the old file.
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(document).toJson());
        file.commit();
    }
}

QList<EventLogEntry> Machine::eventLogEntries() const
{
    QList<EventLogEntry> entries;
    QFile file(eventLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // One JSON object per line; lines that do not parse to a non-empty object are skipped, and pid
    // is read as a JSON number (double) and converted.
    while (!file.atEnd()) {
        const QJsonObject o = QJsonDocument::fromJson(file.readLine()).object();
        if (o.isEmpty())
            continue;
        entries.append(EventLogEntry{
            o.value(QStringLiteral("source")).toString(), EventType(o.value(QStringLiteral("type")).toInt()),
            o.value(QStringLiteral("text")).toString(), qint64(o.value(QStringLiteral("pid")).toDouble())});
    }
    return entries;
}

} // namespace sim
} // namespace platform
