#pragma once

#include "platform/EventLog.h"

namespace platform {
namespace linuxos {

// The event log as the journal receives it: syslog(3) with the source as the identifier.
class SyslogEventLog : public EventLog
{
public:
    bool report(const QString& source, EventType type, const QString& text) override;
};

} // namespace linuxos
} // namespace platform
