/*
 * Loading the isolation module always fails, so no change registration can be made. Each failing
 * call logs once under its own name.
 */
#include "platform/linux/UnsupportedAppContainerChanges.h"

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

quint32 UnsupportedAppContainerChanges::loadModule()
{
    // This code differs from NotSupported and is both logged and returned as given.
    return unsupported("AppContainerChanges.loadModule", 126); // the module does not exist here
}

bool UnsupportedAppContainerChanges::hasEntryPoint(const QString& name)
{
    // Answers false for any name without logging, so probing entry points never writes to the log.
    return false;
}

// The callback and context are never stored or called, and *registration is left as the caller set
// it.
quint32 UnsupportedAppContainerChanges::registerForChanges(quint32 flags, const Callback& callback, void* context, AppContainerRegistration* registration)
{
    return unsupported("AppContainerChanges.registerForChanges", NotSupported);
}

quint32 UnsupportedAppContainerChanges::unregisterForChanges(AppContainerRegistration registration)
{
    return unsupported("AppContainerChanges.unregisterForChanges", NotSupported);
}

} // namespace linuxos
} // namespace platform
