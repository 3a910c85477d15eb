#pragma once

#include <QSharedPointer>

#include "platform/IpHelper.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// Owner tables from the machine's IpHelperState; the owner module of a row is the service its tag names
// inside the owning process, or the process's executable for tag 0.
class SimIpHelper : public IpHelper
{
public:
    explicit SimIpHelper(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 tcpOwnerModuleTable(quint32 family, QVector<OwnerModuleRow>* rows, quint32* size) override;
    quint32 udpOwnerModuleTable(quint32 family, QVector<OwnerModuleRow>* rows, quint32* size) override;
    quint32 ownerModuleFromTcpEntry(const OwnerModuleRow& row, OwnerModuleBasicInfo* info, quint32* size) override;
    quint32 ownerModuleFromUdpEntry(const OwnerModuleRow& row, OwnerModuleBasicInfo* info, quint32* size) override;

private:
    quint32 table(bool tcp, quint32 family, QVector<OwnerModuleRow>* rows, quint32* size);
    quint32 ownerModule(const QString& operation, const OwnerModuleRow& row, OwnerModuleBasicInfo* info, quint32* size);

    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
