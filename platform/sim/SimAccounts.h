#pragma once

#include <QSharedPointer>

#include "platform/Accounts.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// Accounts from the machine's uid table; root is LocalSystem.
class SimAccounts : public Accounts
{
public:
    explicit SimAccounts(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    QString sidForUid(quint32 uid) override;
    bool uidForSid(const QString& sid, quint32* uid) override;

private:
    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
