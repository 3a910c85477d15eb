/*
 * Converts a SID between binary and text form through the shared helpers, treating an empty result
 * as SidInvalidSid and writing the output only on success and only when a pointer was given.
 */
#include "platform/linux/LinuxSecurityIdentifiers.h"

#include "platform/SidFormat.h"

namespace platform {
namespace linuxos {

quint32 LinuxSecurityIdentifiers::sidToString(const QByteArray& sid, QString* text)
{
    const QString result = sidBinaryToText(sid);
    if (result.isEmpty())
        return SidInvalidSid;
    if (text)
        *text = result;
    return SidSuccess;
}

quint32 LinuxSecurityIdentifiers::stringToSid(const QString& text, QByteArray* sid)
{
    const QByteArray result = sidTextToBinary(text);
    if (result.isEmpty())
        return SidInvalidSid;
    if (sid)
        *sid = result;
    return SidSuccess;
}

} // namespace linuxos
} // namespace platform
