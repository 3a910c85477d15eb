#pragma once

#include <QString>

namespace platform {

enum class EventType { Error = 1, Warning = 2, Information = 4 };

// The system's event log. report returns false when the entry could not be written.
class EventLog
{
public:
    virtual ~EventLog();
    virtual bool report(const QString& source, EventType type, const QString& text) = 0;
};

} // namespace platform
