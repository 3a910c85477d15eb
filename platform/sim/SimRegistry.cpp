/*
 * Simulates the registry as a tree of keys under the machine's RegistryState, with one root key
 * per RegistryRoot, under the machine's mutex. Key and value names are matched without regard to
 * case by storing them under lower-cased map keys, while the spelling first used is kept for
 * listing. Paths are backslash-separated and resolved one component at a time by find().
 */
#include "platform/sim/SimRegistry.h"

#include <QMutexLocker>

namespace platform {
namespace sim {

namespace {
// Empty components are dropped, so "A\\\\B\\" names the same key as "A\\B", and an empty path
// names the root itself.
QStringList split(const QString& path)
{
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

// Caller holds the mutex. With create set, a missing component is added under its original
// spelling. Without it, null is returned at the first missing step.
RegistryKey* find(RegistryState& state, RegistryRoot root, const QString& path, bool create)
{
    RegistryKey* key = &state.roots[int(root)];
    for (const QString& part : split(path)) {
        const QString lower = part.toLower();
        auto it = key->subKeys.find(lower);
        if (it == key->subKeys.end()) {
            if (!create)
                return nullptr;
            it = key->subKeys.insert(lower, RegistryKey{part, {}, {}});
        }
        key = &it.value();
    }
    return key;
}
} // namespace

quint32 SimRegistry::subKeys(RegistryRoot root, const QString& path, QStringList* names)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("Registry.subKeys")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    // Only direct children are listed, under the spelling they were created with.
    const RegistryKey* key = find(m_machine->registry(), root, path, false);
    if (!key)
        return RegistryFileNotFound;
    names->clear();
    for (const RegistryKey& sub : key->subKeys)
        names->append(sub.name);
    return RegistrySuccess;
}

quint32 SimRegistry::valueNames(RegistryRoot root, const QString& path, QStringList* names)
{
    QMutexLocker lock(&m_machine->mutex());
    const RegistryKey* key = find(m_machine->registry(), root, path, false);
    if (!key)
        return RegistryFileNotFound;
    names->clear();
    for (const auto& value : key->values)
        names->append(value.first);
    return RegistrySuccess;
}

quint32 SimRegistry::value(RegistryRoot root, const QString& path, const QString& name, QVariant* value)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("Registry.value")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    const RegistryKey* key = find(m_machine->registry(), root, path, false);
    if (!key)
        return RegistryFileNotFound;
    // The stored pair holds the spelling used when the value was written and the value itself.
    const auto it = key->values.constFind(name.toLower());
    if (it == key->values.constEnd())
        return RegistryFileNotFound;
    *value = it->second;
    return RegistrySuccess;
}

quint32 SimRegistry::setValue(RegistryRoot root, const QString& path, const QString& name, const QVariant& value)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("Registry.setValue")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    // Missing keys along the path are created, so setValue never fails on lookup. A name that
    // differs only in case replaces the earlier value and its spelling.
    RegistryKey* key = find(m_machine->registry(), root, path, true);
    key->values.insert(name.toLower(), qMakePair(name, value));
    return RegistrySuccess;
}

quint32 SimRegistry::removeValue(RegistryRoot root, const QString& path, const QString& name)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("Registry.removeValue")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    RegistryKey* key = find(m_machine->registry(), root, path, false);
    if (!key || key->values.remove(name.toLower()) == 0)
        return RegistryFileNotFound;
    return RegistrySuccess;
}

quint32 SimRegistry::removeKey(RegistryRoot root, const QString& path)
{
    QMutexLocker lock(&m_machine->mutex());
    // The last component is removed from its parent's map along with its whole subtree. An empty
    // path would address a root, and that is refused.
    QStringList parts = split(path);
    if (parts.isEmpty())
        return RegistryAccessDenied;
    const QString last = parts.takeLast().toLower();
    RegistryKey* parent = find(m_machine->registry(), root, parts.join(QLatin1Char('\\')), false);
    if (!parent || parent->subKeys.remove(last) == 0)
        return RegistryFileNotFound;
    return RegistrySuccess;
}

} // namespace sim
} // namespace platform
