#pragma once

#include <QMutex>
#include <QSet>

#include <memory>

#include "platform/NetworkCost.h"

namespace platform {
namespace linuxos {

class NetworkManagerClient;

// The cost of the machine's connection from NetworkManager's metered state of the primary connection's device:
// metered (or guessed so) is variable cost, not metered (or guessed so) unrestricted, else unknown. Without
// NetworkManager the cost is unknown.
class LinuxNetworkCost : public NetworkCost
{
public:
    static constexpr quint32 InvalidArgument = 0x80070057;

    explicit LinuxNetworkCost(std::shared_ptr<NetworkManagerClient> client) : m_client(std::move(client)) {}

    quint32 openManager(quintptr* manager) override;
    quint32 cost(quintptr manager, quint32* cost) override;
    void closeManager(quintptr manager) override;

private:
    std::shared_ptr<NetworkManagerClient> m_client;
    QMutex m_mutex;
    QSet<quintptr> m_managers;
    quintptr m_nextManager = 1;
};

} // namespace linuxos
} // namespace platform
