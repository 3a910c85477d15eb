#pragma once

#include "platform/NetworkCost.h"

namespace platform {
namespace linuxos {

// A facility this system does not have: every call fails with the not-supported code and a log line.
class UnsupportedNetworkCost : public NetworkCost
{
public:
    quint32 openManager(quintptr* manager) override;
    quint32 cost(quintptr manager, quint32* cost) override;
    void closeManager(quintptr manager) override;
};

} // namespace linuxos
} // namespace platform
