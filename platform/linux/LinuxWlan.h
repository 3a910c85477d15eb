#pragma once

#include <QMutex>
#include <QSet>

#include <memory>

#include "platform/Wlan.h"

namespace platform {
namespace linuxos {

class NetworkManagerClient;

// The current Wi-Fi connection of an interface (named by the identifier LinuxNetworkAdapters gives it) from
// NetworkManager's access point: SSID, BSSID, ad hoc or not. Without NetworkManager the service is not active.
class LinuxWlan : public Wlan
{
public:
    explicit LinuxWlan(std::shared_ptr<NetworkManagerClient> client) : m_client(std::move(client)) {}

    quint32 openHandle(quint32 clientVersion, quintptr* handle) override;
    quint32 currentConnection(quintptr handle, const QUuid& interfaceGuid, WlanConnection* connection) override;
    quint32 closeHandle(quintptr handle) override;

private:
    std::shared_ptr<NetworkManagerClient> m_client;
    QMutex m_mutex;
    QSet<quintptr> m_handles;
    quintptr m_nextHandle = 1;
};

} // namespace linuxos
} // namespace platform
