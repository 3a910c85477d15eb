/*
 * SID text conversions fail both ways with NotSupported. Neither the text nor the binary output is
 * written.
 */
#include "platform/linux/UnsupportedSecurityIdentifiers.h"

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

quint32 UnsupportedSecurityIdentifiers::sidToString(const QByteArray& sid, QString* text)
{
    return unsupported("SecurityIdentifiers.sidToString", NotSupported);
}

// *sid is not filled for any text, so round trips cannot be made here.
quint32 UnsupportedSecurityIdentifiers::stringToSid(const QString& text, QByteArray* sid)
{
    return unsupported("SecurityIdentifiers.stringToSid", NotSupported);
}

} // namespace linuxos
} // namespace platform
