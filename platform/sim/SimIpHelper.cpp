/*
 * Serves TCP and UDP owner tables and owner module lookups from the simulated machine's state,
 * with the size-query convention: a call with no output or too small a size gets the needed size
 * and IpHelperInsufficientBuffer, and a repeat call with that size gets the data. An injected code
 * from the machine is returned before any check.
 */
#include "platform/sim/SimIpHelper.h"

#include <QMutexLocker>

namespace platform {
namespace sim {

namespace {
// Sizes of one row of the system's tables, by protocol and family.
quint32 rowSize(bool tcp, quint32 family)
{
    // IPv6 rows differ by protocol (TCP 192, UDP 176); every other family uses 160 for both.
    if (family == FamilyInet6)
        return tcp ? 192 : 176;
    return 160;
}
} // namespace

quint32 SimIpHelper::table(bool tcp, quint32 family, QVector<OwnerModuleRow>* rows, quint32* size)
{
    const QString operation =
        tcp ? QStringLiteral("IpHelper.tcpOwnerModuleTable") : QStringLiteral("IpHelper.udpOwnerModuleTable");
    if (const quint32 code = m_machine->takeFault(operation))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    const QVector<OwnerModuleRow>* source = m_machine->ipHelper().table(tcp, family);
    // A family without a table, or a null size, is rejected before any size is computed.
    if (!source || !size)
        return IpHelperInvalidParameter;
    // Example: three IPv6 TCP rows need 8 + 3 * 192 = 584.
    const quint32 needed = 8 + quint32(source->size()) * rowSize(tcp, family);
    if (!rows || *size < needed) {
        *size = needed;
        return IpHelperInsufficientBuffer;
    }
    *rows = *source;
    return IpHelperSuccess;
}

quint32 SimIpHelper::tcpOwnerModuleTable(quint32 family, QVector<OwnerModuleRow>* rows, quint32* size)
{
    return table(true, family, rows, size);
}

quint32 SimIpHelper::udpOwnerModuleTable(quint32 family, QVector<OwnerModuleRow>* rows, quint32* size)
{
    return table(false, family, rows, size);
}

quint32 SimIpHelper::ownerModule(const QString& operation, const OwnerModuleRow& row, OwnerModuleBasicInfo* info,
                                 quint32* size)
{
    if (const quint32 code = m_machine->takeFault(operation))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    // A pid that is unknown or whose process has stopped gives IpHelperNotFound.
    const auto p = m_machine->processes().processes.constFind(row.owningPid);
    if (p == m_machine->processes().processes.constEnd() || !p->running)
        return IpHelperNotFound;
    OwnerModuleBasicInfo found;
    if (row.owningModuleInfo) {
        // A nonzero tag names a service in the process; an unknown tag gives an empty name, and
        // the path is the same text as the name.
        found.moduleName = p->services.value(quint32(row.owningModuleInfo));
        found.modulePath = found.moduleName;
    } else {
        found.modulePath = p->imagePath;
        // The name is the text after the last backslash; with no backslash, lastIndexOf gives -1
        // and the whole path is kept. Example: "C:\x\a.exe" gives "a.exe".
        found.moduleName = p->imagePath.mid(p->imagePath.lastIndexOf(QLatin1Char('\\')) + 1);
    }
    // Both strings are counted as two bytes per character plus a terminator. Example: "a.exe" and
    // "C:\x\a.exe" need 16 + 12 + 22 = 50.
    const quint32 needed = 16 + 2 * quint32(found.moduleName.size() + 1) + 2 * quint32(found.modulePath.size() + 1);
    if (!info || *size < needed) {
        *size = needed;
        return IpHelperInsufficientBuffer;
    }
    *info = found;
    return IpHelperSuccess;
}

quint32 SimIpHelper::ownerModuleFromTcpEntry(const OwnerModuleRow& row, OwnerModuleBasicInfo* info, quint32* size)
{
    return ownerModule(QStringLiteral("IpHelper.ownerModuleFromTcpEntry"), row, info, size);
}

quint32 SimIpHelper::ownerModuleFromUdpEntry(const OwnerModuleRow& row, OwnerModuleBasicInfo* info, quint32* size)
{
    return ownerModule(QStringLiteral("IpHelper.ownerModuleFromUdpEntry"), row, info, size);
}

} // namespace sim
} // namespace platform
