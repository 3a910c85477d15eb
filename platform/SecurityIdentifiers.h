#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Error codes of the conversions.
enum SidError : quint32 {
    SidSuccess = 0,
    SidInvalidParameter = 87,
    SidInvalidSid = 1337,
};

// Conversion of security identifiers between their text form ("S-1-5-18") and their binary form
// (revision, count, 6-byte authority, 32-bit sub-authorities). Each call returns 0 or an error code and
// leaves its output untouched on failure. Safe to call from any thread.
class SecurityIdentifiers
{
public:
    virtual ~SecurityIdentifiers();

    virtual quint32 sidToString(const QByteArray& sid, QString* text) = 0;
    virtual quint32 stringToSid(const QString& text, QByteArray* sid) = 0;
};

} // namespace platform
