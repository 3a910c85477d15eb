/*
 * Declares the simulated registry, whose whole key tree lives in the shared Machine and is reached
 * through its mutex. Every instance built on the same machine sees the same keys and values.
 */
#pragma once

#include <QMap>
#include <QMutex>
#include <QSharedPointer>

#include "platform/Registry.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// The simulated registry: an in-memory tree held by the machine.
class SimRegistry : public Registry
{
public:
    explicit SimRegistry(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 subKeys(RegistryRoot root, const QString& path, QStringList* names) override;
    quint32 valueNames(RegistryRoot root, const QString& path, QStringList* names) override;
    quint32 value(RegistryRoot root, const QString& path, const QString& name, QVariant* value) override;
    quint32 setValue(RegistryRoot root, const QString& path, const QString& name, const QVariant& value) override;
    quint32 removeValue(RegistryRoot root, const QString& path, const QString& name) override;
    quint32 removeKey(RegistryRoot root, const QString& path) override;

private:
    // Shared ownership keeps the machine, and the registry tree inside it, alive as long as this
    // object exists.
    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
