/*
 * Writes each report through syslog(3) under the daemon facility with the pid. A static mutex
 * serializes callers, so the identifier cannot change in the middle of a message.
 */
#include "platform/linux/SyslogEventLog.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <syslog.h>

namespace platform {
namespace linuxos {

bool SyslogEventLog::report(const QString& source, EventType type, const QString& text)
{
    static QMutex mutex;
    static QByteArray ident; // openlog keeps the pointer
    QMutexLocker lock(&mutex);
    const QByteArray wanted = source.toUtf8().left(64);
    // openlog runs only when the source, cut to 64 bytes, differs from the last one.
    if (ident != wanted) {
        ident = wanted;
        ::openlog(ident.constData(), LOG_PID, LOG_DAEMON);
    }
    const int priority = type == EventType::Error ? LOG_ERR : type == EventType::Warning ? LOG_WARNING : LOG_INFO;
    ::syslog(priority, "%s", text.toUtf8().constData());
    return true;
}

} // namespace linuxos
} // namespace platform
