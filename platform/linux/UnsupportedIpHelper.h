#pragma once

#include "platform/IpHelper.h"

namespace platform {
namespace linuxos {

// A facility this system does not have: every call fails with the not-supported code and a log line.
class UnsupportedIpHelper : public IpHelper
{
public:
    quint32 tcpOwnerModuleTable(quint32 family, QVector<OwnerModuleRow>* rows, quint32* size) override;
    quint32 udpOwnerModuleTable(quint32 family, QVector<OwnerModuleRow>* rows, quint32* size) override;
    quint32 ownerModuleFromTcpEntry(const OwnerModuleRow& row, OwnerModuleBasicInfo* info, quint32* size) override;
    quint32 ownerModuleFromUdpEntry(const OwnerModuleRow& row, OwnerModuleBasicInfo* info, quint32* size) override;
};

} // namespace linuxos
} // namespace platform
