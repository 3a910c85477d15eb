/*
 * Serves simulated service display names and '@' indirect strings from the machine's
 * ServiceNamesState. openManager hands out counter-based handles, and closeManager removes them.
 * displayName answers only for handles that are still open. Each call that can fail first returns
 * any fault scripted under its own key, and state is touched only under the machine mutex.
 */
#include "platform/sim/SimServiceNames.h"

#include <QMutexLocker>

namespace platform {
namespace sim {

quint32 SimServiceNames::openManager(ServiceManagerHandle* handle)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("ServiceNames.openManager")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    ServiceNamesState& state = m_machine->serviceNames();
    *handle = state.nextManager++;
    state.managers.insert(*handle);
    return ServiceNamesSuccess;
}

quint32 SimServiceNames::closeManager(ServiceManagerHandle handle)
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->serviceNames().managers.remove(handle) ? quint32(ServiceNamesSuccess) : 6u;
}

quint32 SimServiceNames::displayName(ServiceManagerHandle handle, const QString& serviceName, QString* name,
                                     quint32* length)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("ServiceNames.displayName")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    const ServiceNamesState& state = m_machine->serviceNames();
    if (!state.managers.contains(handle))
        return 6;
    // The name is lowercased before the lookup, so keys in displayNames match only if they are
    // stored lowercase.
    const auto it = state.displayNames.constFind(serviceName.toLower());
    if (it == state.displayNames.constEnd())
        return ServiceNamesDoesNotExist;
    // length carries the capacity in and the name's size out, and it must leave room for a
    // terminator. A 7-character name needs 8, so a capacity of 7 gets back 7 and the
    // insufficient-buffer code.
    if (*length < quint32(it->size()) + 1) {
        *length = quint32(it->size());
        return ServiceNamesInsufficientBuffer;
    }
    *name = *it;
    *length = quint32(it->size());
    return ServiceNamesSuccess;
}

quint32 SimServiceNames::loadIndirectString(const QString& source, quint32 capacity, QString* text)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("ServiceNames.loadIndirectString")))
        return code;
    QString result = source;
    // Only a source starting with '@' is looked up; any other text is returned as it is.
    if (source.startsWith(QLatin1Char('@'))) {
        QMutexLocker lock(&m_machine->mutex());
        const auto it = m_machine->serviceNames().indirectStrings.constFind(source);
        if (it == m_machine->serviceNames().indirectStrings.constEnd())
            return IndirectStringNotFound;
        result = *it;
    }
    // The capacity counts a terminator, so a 10-character result needs 11. On failure text is left
    // untouched.
    if (quint32(result.size()) + 1 > capacity)
        return IndirectStringInsufficientBuffer;
    *text = result;
    return IndirectStringOk;
}

} // namespace sim
} // namespace platform
