#include "platform/sim/SimAccounts.h"

#include <QMutexLocker>

namespace platform {
namespace sim {

QString SimAccounts::sidForUid(quint32 uid)
{
    if (uid == 0)
        return QStringLiteral("S-1-5-18");
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->accounts().value(uid);
}

} // namespace sim
} // namespace platform
