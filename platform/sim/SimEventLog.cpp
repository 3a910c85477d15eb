/*
 * Appends one JSON line per reported event to the machine's event log file. A scripted fault can
 * make a report fail before anything is written.
 */
#include "platform/sim/SimEventLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include "logging/Logging.h"

namespace platform {
namespace sim {

bool SimEventLog::report(const QString& source, EventType type, const QString& text)
{
    // The fault is checked before anything is built or locked, so a faulted report writes nothing.
    if (const quint32 code = m_machine->takeFault(QStringLiteral("EventLog.report"))) {
        qCDebug(lcPlatform) << "ReportEvent failed" << code;
        return false;
    }
    QJsonObject o;
    o.insert(QStringLiteral("source"), source);
    o.insert(QStringLiteral("type"), int(type));
    o.insert(QStringLiteral("text"), text);
    o.insert(QStringLiteral("pid"), double(QCoreApplication::applicationPid()));
    // The machine mutex is held across opening and appending, so writers in this process add
    // entries one at a time.
    QMutexLocker lock(&m_machine->mutex());
    QFile file(m_machine->eventLogPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // One write per line keeps concurrent writers from interleaving inside an entry.
    return file.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n') > 0;
}

} // namespace sim
} // namespace platform
