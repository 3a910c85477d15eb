#pragma once

#include "platform/Wlan.h"

namespace platform {
namespace linuxos {

// A facility this system does not have: every call fails with the not-supported code and a log line.
class UnsupportedWlan : public Wlan
{
public:
    quint32 openHandle(quint32 clientVersion, quintptr* handle) override;
    quint32 currentConnection(quintptr handle, const QUuid& interfaceGuid, WlanConnection* connection) override;
    quint32 closeHandle(quintptr handle) override;
};

} // namespace linuxos
} // namespace platform
