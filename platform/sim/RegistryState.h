#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

namespace platform {
namespace sim {

// One registry key of the simulated machine: values by lower-case name, sub-keys by lower-case name;
// the names as created are kept for listing.
struct RegistryKey
{
    QString name;
    QMap<QString, QPair<QString, QVariant>> values;
    QMap<QString, RegistryKey> subKeys;
};

// The simulated registry: one tree per root (indexed by RegistryRoot).
struct RegistryState
{
    QMap<int, RegistryKey> roots;
};

} // namespace sim
} // namespace platform
