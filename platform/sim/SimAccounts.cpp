/*
 * Maps uids to SID texts through the machine's accounts table; uid 0 and the LocalSystem SID are
 * tied to each other without using the table.
 */
#include "platform/sim/SimAccounts.h"

#include <QMutexLocker>

#include <algorithm>

namespace platform {
namespace sim {

QString SimAccounts::sidForUid(quint32 uid)
{
    if (uid == 0)
        return QStringLiteral("S-1-5-18");
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->accounts().value(uid);
}

// Searches the table's values one by one. An empty or unknown SID fails and leaves *uid untouched;
// a null uid pointer still gets success.
bool SimAccounts::uidForSid(const QString& sid, quint32* uid)
{
    quint32 found = 0;
    if (sid != QLatin1String("S-1-5-18")) {
        QMutexLocker lock(&m_machine->mutex());
        const auto& accounts = m_machine->accounts();
        auto it = std::find(accounts.cbegin(), accounts.cend(), sid);
        if (sid.isEmpty() || it == accounts.cend())
            return false;
        found = it.key();
    }
    if (uid)
        *uid = found;
    return true;
}

} // namespace sim
} // namespace platform
