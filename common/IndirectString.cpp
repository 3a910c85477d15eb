/*
 * Resolves a resource reference through the platform's service-name facility. While the result's
 * low 16 bits are 122, it retries with a doubled buffer, giving up at 4096 bytes.
 */
#include "common/IndirectString.h"

#include "logging/Logging.h"
#include "platform/Platform.h"
#include "platform/ServiceNames.h"

QString loadIndirectString(const QString& source)
{
    constexpr quint32 largestBuffer = 4096;
    platform::ServiceNames& names = platform::current().serviceNames();
    quint32 bufferBytes = 512;
    QString text;
    quint32 result = names.loadIndirectString(source, bufferBytes / 2, &text);
    // The buffer grows 512 → 1024 → 2048 → 4096 bytes, and the character count passed is half of
    // that.
    while ((result & 0xffff) == 122) {
        if (bufferBytes >= largestBuffer) {
            qCDebug(lcPlatform) << "Unable to allocate large enough buffer for indirect string";
            return source;
        }
        bufferBytes *= 2;
        qCDebug(lcPlatform) << "Resizing indirect string buffer";
        result = names.loadIndirectString(source, bufferBytes / 2, &text);
    }
    qCDebug(lcPlatform).noquote() << "SHLoadIndirectString result" << QString::number(result, 16);
    // Any other failure gives an empty string, whereas a text that is too large returns the source
    // unchanged.
    if (result != 0)
        return QString();
    // The result is cut at the first NUL character.
    return text.left(text.indexOf(QChar(0)) < 0 ? text.size() : text.indexOf(QChar(0)));
}
