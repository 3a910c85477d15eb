/*
 * Hands out numbered manager handles under a mutex and answers cost only for an open handle,
 * reading it from the shared client's current snapshot; closing forgets the handle.
 */
#include "platform/linux/LinuxNetworkCost.h"

#include <QMutexLocker>

#include "platform/linux/NetworkManagerClient.h"

namespace platform {
namespace linuxos {

quint32 LinuxNetworkCost::openManager(quintptr* manager)
{
    if (!manager)
        return InvalidArgument;
    QMutexLocker lock(&m_mutex);
    *manager = m_nextManager++;
    m_managers.insert(*manager);
    return 0;
}

quint32 LinuxNetworkCost::cost(quintptr manager, quint32* cost)
{
    if (!cost)
        return InvalidArgument;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_managers.contains(manager))
            return InvalidArgument;
    }
    *cost = m_client->snapshot().cost();
    return 0;
}

void LinuxNetworkCost::closeManager(quintptr manager)
{
    QMutexLocker lock(&m_mutex);
    m_managers.remove(manager);
}

} // namespace linuxos
} // namespace platform
