/*
 * Reads simulated environment variables from the machine's EnvironmentState while holding its
 * mutex.
 */
#include "platform/sim/SimSystemEnvironment.h"

#include <QMutexLocker>

namespace platform {
namespace sim {

bool SimSystemEnvironment::value(const QString& name, QString* value)
{
    QMutexLocker lock(&m_machine->mutex());
    const auto& variables = m_machine->environment().variables;
    // Names are uppercased first, so stored keys must be uppercase to match.
    const auto it = variables.constFind(name.toUpper());
    if (it == variables.constEnd())
        return false;
    *value = it->second;
    return true;
}

} // namespace sim
} // namespace platform
