/*
 * Converts security identifiers between their text and binary forms by delegating to the shared
 * SID format code. Each call first returns any fault scripted for its operation name, and an empty
 * conversion result is reported as an invalid SID.
 */
#include "platform/sim/SimSecurityIdentifiers.h"

#include "platform/SidFormat.h"

namespace platform {
namespace sim {

QByteArray sidToBinary(const QString& text)
{
    return sidTextToBinary(text);
}

QString sidFromBinary(const QByteArray& sid)
{
    return sidBinaryToText(sid);
}

quint32 SimSecurityIdentifiers::sidToString(const QByteArray& sid, QString* text)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("SecurityIdentifiers.sidToString")))
        return code;
    // An empty result is taken to mean the bytes did not parse, so no SID that converts to an
    // empty text can be produced here.
    const QString result = sidFromBinary(sid);
    if (result.isEmpty())
        return SidInvalidSid;
    *text = result;
    return SidSuccess;
}

quint32 SimSecurityIdentifiers::stringToSid(const QString& text, QByteArray* sid)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("SecurityIdentifiers.stringToSid")))
        return code;
    const QByteArray result = sidToBinary(text);
    if (result.isEmpty())
        return SidInvalidSid;
    *sid = result;
    return SidSuccess;
}

} // namespace sim
} // namespace platform
