/*
 * Both conversions go through the platform's security-identifier functions. A nonzero code is
 * logged and becomes an empty SecurityIdentifier or an empty byte array, which callers can test
 * with isEmpty.
 */
#include "common/SidConversion.h"

#include "logging/Logging.h"
#include "platform/Platform.h"
#include "platform/SecurityIdentifiers.h"

SecurityIdentifier sidToString(const QByteArray& sid)
{
    QString text;
    const quint32 code = platform::current().securityIdentifiers().sidToString(sid, &text);
    if (code != 0) {
        qCDebug(lcPlatform) << "Unable to convert SID" << code;
        return SecurityIdentifier();
    }
    return SecurityIdentifier(text);
}

QByteArray stringToSid(const QString& text)
{
    QByteArray sid;
    const quint32 code = platform::current().securityIdentifiers().stringToSid(text, &sid);
    if (code != 0) {
        qCDebug(lcPlatform) << "Unable to convert to binary SID" << code;
        return QByteArray();
    }
    return sid;
}
