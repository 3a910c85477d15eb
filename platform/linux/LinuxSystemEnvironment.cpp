/*
 * Reads one variable of this process's own environment.
 */
#include "platform/linux/LinuxSystemEnvironment.h"

#include <QtGlobal>

namespace platform {
namespace linuxos {

bool LinuxSystemEnvironment::value(const QString& name, QString* value)
{
    const QByteArray key = name.toLocal8Bit();
    // An empty name or an unset variable returns false and leaves *value untouched; a variable set
    // to an empty string returns true with an empty value.
    if (name.isEmpty() || !qEnvironmentVariableIsSet(key.constData()))
        return false;
    *value = qEnvironmentVariable(key.constData());
    return true;
}

} // namespace linuxos
} // namespace platform
