#include "common/ControlSocket.h"

#include "common/Constants.h"
#include "platform/Platform.h"

namespace ServiceControl {

QString controlSocketPath()
{
    return platform::current().controlSocketDirectory() + QLatin1Char('/') + QString::fromLatin1(serverName);
}

} // namespace ServiceControl
