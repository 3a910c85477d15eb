#pragma once

#include <QString>

#include <memory>

#include "platform/KernelTrace.h"

// The schema of one process or thread event, obtained from the platform's decoder, and typed reads of its
// properties. Property indexes are resolved once per provider and name (process-wide, trace thread only).
class TraceEventInfo
{
public:
    explicit TraceEventInfo(const platform::EventRecord& record);
    ~TraceEventInfo();

    // The schema's decoding source, or 4 when no schema could be obtained.
    quint32 decodingSource() const;
    // Index of the named property for this provider, 0xFFFF when unknown.
    quint16 propertyIndex(const QString& name);
    // Size of the property in this event, 0 on failure.
    quint32 propertySize(const QString& name);
    // Copies the property into buffer; the number of bytes written, or 0.
    quint32 readProperty(const QString& name, void* buffer, quint32 capacity);

    // Reads a NUL-terminated wide / 8-bit (Latin-1) string property; empty on failure.
    QString readWideString(const QString& name);
    QString readAnsiString(const QString& name);

private:
    // Index checks and size query shared by propertySize and readProperty; false with a log line on failure.
    bool sizeOf(const QString& name, quint32* size);

    const platform::EventRecord* m_record;
    std::unique_ptr<platform::TraceEventInformation> m_info;
};
