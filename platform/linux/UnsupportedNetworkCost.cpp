/*
 * Network cost cannot be queried. Opening and querying fail with NotSupportedResult, and closing
 * does nothing.
 */
#include "platform/linux/UnsupportedNetworkCost.h"

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

quint32 UnsupportedNetworkCost::openManager(quintptr* manager)
{
    return unsupported("NetworkCost.openManager", NotSupportedResult);
}

// *cost is left as the caller set it.
quint32 UnsupportedNetworkCost::cost(quintptr manager, quint32* cost)
{
    return unsupported("NetworkCost.cost", NotSupportedResult);
}

// A silent no-op, since openManager never yields a manager to close.
void UnsupportedNetworkCost::closeManager(quintptr manager)
{
}

} // namespace linuxos
} // namespace platform
