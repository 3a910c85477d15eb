/*
 * The TCP and UDP owner-module tables and the lookups per entry all fail with the plain
 * NotSupported code. rows, info and size are left untouched, so a caller that sizes a buffer by
 * asking first gets no size back.
 */
#include "platform/linux/UnsupportedIpHelper.h"

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

// Each name logs once, so polling the table writes one warning for this call name.
quint32 UnsupportedIpHelper::tcpOwnerModuleTable(quint32 family, QVector<OwnerModuleRow>* rows, quint32* size)
{
    return unsupported("IpHelper.tcpOwnerModuleTable", NotSupported);
}

quint32 UnsupportedIpHelper::udpOwnerModuleTable(quint32 family, QVector<OwnerModuleRow>* rows, quint32* size)
{
    return unsupported("IpHelper.udpOwnerModuleTable", NotSupported);
}

quint32 UnsupportedIpHelper::ownerModuleFromTcpEntry(const OwnerModuleRow& row, OwnerModuleBasicInfo* info, quint32* size)
{
    return unsupported("IpHelper.ownerModuleFromTcpEntry", NotSupported);
}

quint32 UnsupportedIpHelper::ownerModuleFromUdpEntry(const OwnerModuleRow& row, OwnerModuleBasicInfo* info, quint32* size)
{
    return unsupported("IpHelper.ownerModuleFromUdpEntry", NotSupported);
}

} // namespace linuxos
} // namespace platform
