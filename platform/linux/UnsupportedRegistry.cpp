/*
 * Registry reads and writes all fail with NotSupported. Names, values and keys are neither read
 * nor changed, and out parameters are left as given.
 */
#include "platform/linux/UnsupportedRegistry.h"

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

// *names is not cleared, so a caller reusing a list keeps its old entries.
quint32 UnsupportedRegistry::subKeys(RegistryRoot root, const QString& path, QStringList* names)
{
    return unsupported("Registry.subKeys", NotSupported);
}

quint32 UnsupportedRegistry::valueNames(RegistryRoot root, const QString& path, QStringList* names)
{
    return unsupported("Registry.valueNames", NotSupported);
}

// *value is left as the caller set it, so any default the caller put there survives.
quint32 UnsupportedRegistry::value(RegistryRoot root, const QString& path, const QString& name, QVariant* value)
{
    return unsupported("Registry.value", NotSupported);
}

// Nothing is written, so values meant for the registry are not kept through this class.
quint32 UnsupportedRegistry::setValue(RegistryRoot root, const QString& path, const QString& name, const QVariant& value)
{
    return unsupported("Registry.setValue", NotSupported);
}

quint32 UnsupportedRegistry::removeValue(RegistryRoot root, const QString& path, const QString& name)
{
    return unsupported("Registry.removeValue", NotSupported);
}

// The first call with this name logs once. Later removals return the code silently.
quint32 UnsupportedRegistry::removeKey(RegistryRoot root, const QString& path)
{
    return unsupported("Registry.removeKey", NotSupported);
}

} // namespace linuxos
} // namespace platform
