#pragma once

#include <QSharedPointer>

#include "platform/EventLog.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// Appends each entry as one JSON line to the machine's event log file.
class SimEventLog : public EventLog
{
public:
    explicit SimEventLog(const QSharedPointer<Machine>& machine) : m_machine(machine) {}
    bool report(const QString& source, EventType type, const QString& text) override;

private:
    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
