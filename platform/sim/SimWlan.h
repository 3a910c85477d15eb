#pragma once

#include <QSharedPointer>

#include "platform/Wlan.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// The simulated WLAN service over the machine's NetworkState. Faults: "Wlan.openHandle", "Wlan.currentConnection".
class SimWlan : public Wlan
{
public:
    explicit SimWlan(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 openHandle(quint32 clientVersion, quintptr* handle) override;
    quint32 currentConnection(quintptr handle, const QUuid& interfaceGuid, WlanConnection* connection) override;
    quint32 closeHandle(quintptr handle) override;

    // Scripting: sets the current connection of the interface with that GUID.
    static void setConnection(Machine& machine, const QUuid& interfaceGuid, const WlanConnection& connection);

private:
    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
