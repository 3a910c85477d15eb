/*
 * Service display names and indirect strings cannot be looked up. Both manager calls and
 * displayName fail with the plain code, and no out pointer is written.
 */
#include "platform/linux/UnsupportedServiceNames.h"

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

quint32 UnsupportedServiceNames::openManager(ServiceManagerHandle* handle)
{
    return unsupported("ServiceNames.openManager", NotSupported);
}

// Fails even though openManager never yields a handle, so closing is logged like the other calls.
quint32 UnsupportedServiceNames::closeManager(ServiceManagerHandle handle)
{
    return unsupported("ServiceNames.closeManager", NotSupported);
}

quint32 UnsupportedServiceNames::displayName(ServiceManagerHandle handle, const QString& serviceName, QString* name, quint32* length)
{
    return unsupported("ServiceNames.displayName", NotSupported);
}

// Unlike the three calls above, this fails with the COM-style NotSupportedResult code.
quint32 UnsupportedServiceNames::loadIndirectString(const QString& source, quint32 capacity, QString* text)
{
    return unsupported("ServiceNames.loadIndirectString", NotSupportedResult);
}

} // namespace linuxos
} // namespace platform
