/*
 * Declares the simulated ServiceNames backend. Instances built on the same Machine see the same
 * handles and names.
 */
#pragma once

#include <QSharedPointer>

#include "platform/ServiceNames.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// Display names and resource strings from the machine's ServiceNamesState.
class SimServiceNames : public ServiceNames
{
public:
    explicit SimServiceNames(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 openManager(ServiceManagerHandle* handle) override;
    quint32 closeManager(ServiceManagerHandle handle) override;
    quint32 displayName(ServiceManagerHandle handle, const QString& serviceName, QString* name,
                        quint32* length) override;
    quint32 loadIndirectString(const QString& source, quint32 capacity, QString* text) override;

private:
    // Shared with the other simulated services; ServiceNamesState is reached through it only while
    // its mutex is held.
    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
