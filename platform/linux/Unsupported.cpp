/*
 * Reports calls this system cannot serve. A mutex-guarded set of call names, shared by every
 * caller, lets each name log one warning; later calls with that name only return the code.
 */
#include "platform/linux/Unsupported.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include "logging/Logging.h"

namespace platform {
namespace linuxos {

quint32 unsupported(const char* call, quint32 code)
{
    static QMutex mutex;
    static QSet<QByteArray> logged;
    QMutexLocker lock(&mutex);
    // The call name is the key, so two calls with different codes but the same name still log only
    // once.
    if (!logged.contains(call)) {
        logged.insert(call);
        // Codes above 0xffff print in hexadecimal, so NotSupportedResult appears as 80070032 and
        // NotSupported as 50.
        qCWarning(lcPlatform).noquote() << QStringLiteral("%1 is not supported on Linux (%2)")
                                               .arg(QLatin1String(call))
                                               .arg(code, 0, code > 0xffff ? 16 : 10);
    }
    return code;
}

} // namespace linuxos
} // namespace platform
