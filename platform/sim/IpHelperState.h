#pragma once

#include <QVector>

#include "platform/IpHelper.h"

namespace platform {
namespace sim {

// Endpoint tables of the simulated machine. A row's owningModuleInfo is the service tag of the owning
// service inside the owning process (0: the process itself).
struct IpHelperState
{
    QVector<OwnerModuleRow> tcp4;
    QVector<OwnerModuleRow> tcp6;
    QVector<OwnerModuleRow> udp4;
    QVector<OwnerModuleRow> udp6;

    QVector<OwnerModuleRow>* table(bool tcp, quint32 family)
    {
        if (family == FamilyInet)
            return tcp ? &tcp4 : &udp4;
        if (family == FamilyInet6)
            return tcp ? &tcp6 : &udp6;
        return nullptr;
    }
};

} // namespace sim
} // namespace platform
