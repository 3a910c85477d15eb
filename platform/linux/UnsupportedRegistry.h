#pragma once

#include "platform/Registry.h"

namespace platform {
namespace linuxos {

// A facility this system does not have: every call fails with the not-supported code and a log line.
class UnsupportedRegistry : public Registry
{
public:
    quint32 subKeys(RegistryRoot root, const QString& path, QStringList* names) override;
    quint32 valueNames(RegistryRoot root, const QString& path, QStringList* names) override;
    quint32 value(RegistryRoot root, const QString& path, const QString& name, QVariant* value) override;
    quint32 setValue(RegistryRoot root, const QString& path, const QString& name, const QVariant& value) override;
    quint32 removeValue(RegistryRoot root, const QString& path, const QString& name) override;
    quint32 removeKey(RegistryRoot root, const QString& path) override;
};

} // namespace linuxos
} // namespace platform
