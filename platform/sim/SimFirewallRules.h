#pragma once

#include <QList>
#include <QSharedPointer>

#include <mutex>

#include "platform/FirewallRules.h"
#include "platform/sim/FirewallState.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// Firewall of the simulated machine over its FirewallState. Apartments are tracked per thread: objects
// can only be created on a thread that initialised one.
class SimFirewallRules : public FirewallRules
{
public:
    explicit SimFirewallRules(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 initializeApartment() override;
    void uninitializeApartment() override;
    quint32 createPolicy(std::unique_ptr<FirewallPolicy>* policy) override;
    quint32 createRule(std::unique_ptr<FirewallRule>* rule) override;

    // Scripting and inspection for tests and scenarios.
    QList<FirewallRule> serviceRestrictionRules() const;
    // Adds a rule as another program would.
    void insertServiceRestrictionRule(const FirewallRule& rule);
    // Makes the calling thread run a single-threaded apartment, as a thread set up by other code would.
    void enterSingleThreadedApartment();
    // How many unbalanced apartment initialisations the calling thread holds.
    int apartmentCount() const;

    // With publishing on, the firewall writes its service restriction rules as JSON to statePath(machine)
    // now and after every change, so that other programs can inspect this firewall.
    void publishState(bool on);
    static QString statePath(const Machine& machine);

private:
    bool hasApartment() const;
    void publish();

    QSharedPointer<Machine> m_machine;
    std::mutex m_publishMutex;
    bool m_publish = false; // guarded by m_publishMutex
};

} // namespace sim
} // namespace platform
