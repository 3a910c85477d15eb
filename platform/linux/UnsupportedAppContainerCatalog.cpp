/*
 * Enumerating app containers yields an empty list, so callers see no containers, and the first
 * call logs one warning.
 */
#include "platform/linux/UnsupportedAppContainerCatalog.h"

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

QList<AppContainerInfo> UnsupportedAppContainerCatalog::containers()
{
    unsupported("AppContainerCatalog.containers", NotSupported);
    return {};
}

} // namespace linuxos
} // namespace platform
