#include "common/ControlSocket.h"

#include "common/Constants.h"
#include "platform/Platform.h"

namespace ServiceControl {

QString controlSocketPath()
{
    // No safe directory means no socket: never a name in some other directory (such as the file system's root).
    const QString directory = platform::current().controlSocketDirectory();
    if (directory.isEmpty())
        return {};
    return directory + QLatin1Char('/') + QString::fromLatin1(serverName);
}

} // namespace ServiceControl
