/*
 * Implements Wlan on Linux with no wireless API behind it: openHandle, currentConnection and
 * closeHandle each return NotSupported from unsupported() and never write the handle or connection
 * outputs.
 */
#include "platform/linux/UnsupportedWlan.h"

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

quint32 UnsupportedWlan::openHandle(quint32 clientVersion, quintptr* handle)
{
    return unsupported("Wlan.openHandle", NotSupported);
}

quint32 UnsupportedWlan::currentConnection(quintptr handle, const QUuid& interfaceGuid, WlanConnection* connection)
{
    return unsupported("Wlan.currentConnection", NotSupported);
}

quint32 UnsupportedWlan::closeHandle(quintptr handle)
{
    return unsupported("Wlan.closeHandle", NotSupported);
}

} // namespace linuxos
} // namespace platform
