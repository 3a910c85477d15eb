#include "platform/sim/SimFirewallRules.h"

#include <QMutexLocker>
#include <QThread>

namespace platform {
namespace sim {

namespace {

quintptr threadKey()
{
    return quintptr(QThread::currentThreadId());
}

// A view of the machine's service restriction rules that enumerates from the first rule.
class SimRuleSet : public FirewallRuleSet
{
public:
    explicit SimRuleSet(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 nextRule(FirewallRule* rule) override
    {
        if (const quint32 code = m_machine->takeFault(QStringLiteral("FirewallRules.nextRule"))) {
            // An item that is not a rule is passed over.
            if (code == FirewallNoInterface)
                ++m_position;
            return code;
        }
        QMutexLocker lock(&m_machine->mutex());
        const QList<FirewallRule>& rules = m_machine->firewall().serviceRestrictionRules;
        if (m_position >= rules.size())
            return FirewallFalse;
        *rule = rules.at(m_position++);
        return FirewallOk;
    }

    quint32 add(const FirewallRule* rule) override
    {
        if (const quint32 code = m_machine->takeFault(QStringLiteral("FirewallRules.add")))
            return code;
        if (!rule)
            return FirewallPointer;
        if (rule->name.isEmpty())
            return FirewallInvalidArgument;
        QMutexLocker lock(&m_machine->mutex());
        m_machine->firewall().serviceRestrictionRules.append(*rule);
        return FirewallOk;
    }

    quint32 remove(const QString& name) override
    {
        if (const quint32 code = m_machine->takeFault(QStringLiteral("FirewallRules.remove")))
            return code;
        QMutexLocker lock(&m_machine->mutex());
        QList<FirewallRule>& rules = m_machine->firewall().serviceRestrictionRules;
        for (int i = 0; i < rules.size(); ++i) {
            if (rules.at(i).name == name) {
                rules.removeAt(i);
                break;
            }
        }
        return FirewallOk;
    }

private:
    QSharedPointer<Machine> m_machine;
    int m_position = 0;
};

class SimServiceRestriction : public FirewallServiceRestriction
{
public:
    explicit SimServiceRestriction(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 rules(std::unique_ptr<FirewallRuleSet>* rules) override
    {
        rules->reset();
        if (const quint32 code = m_machine->takeFault(QStringLiteral("FirewallRules.rules")))
            return code;
        rules->reset(new SimRuleSet(m_machine));
        return FirewallOk;
    }

private:
    QSharedPointer<Machine> m_machine;
};

class SimPolicy : public FirewallPolicy
{
public:
    explicit SimPolicy(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 serviceRestriction(std::unique_ptr<FirewallServiceRestriction>* restriction) override
    {
        restriction->reset();
        if (const quint32 code = m_machine->takeFault(QStringLiteral("FirewallRules.serviceRestriction")))
            return code;
        restriction->reset(new SimServiceRestriction(m_machine));
        return FirewallOk;
    }

private:
    QSharedPointer<Machine> m_machine;
};

} // namespace

quint32 SimFirewallRules::initializeApartment()
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FirewallRules.initializeApartment")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    auto& apartments = m_machine->firewall().apartments;
    auto it = apartments.find(threadKey());
    if (it == apartments.end()) {
        apartments.insert(threadKey(), ThreadApartment{true, 1});
        return FirewallOk;
    }
    if (!it->multithreaded)
        return FirewallChangedMode;
    ++it->count;
    return FirewallFalse;
}

void SimFirewallRules::uninitializeApartment()
{
    QMutexLocker lock(&m_machine->mutex());
    auto& apartments = m_machine->firewall().apartments;
    auto it = apartments.find(threadKey());
    if (it != apartments.end() && --it->count <= 0)
        apartments.erase(it);
}

bool SimFirewallRules::hasApartment() const
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->firewall().apartments.contains(threadKey());
}

quint32 SimFirewallRules::createPolicy(std::unique_ptr<FirewallPolicy>* policy)
{
    policy->reset();
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FirewallRules.createPolicy")))
        return code;
    if (!hasApartment())
        return FirewallNotInitialized;
    policy->reset(new SimPolicy(m_machine));
    return FirewallOk;
}

quint32 SimFirewallRules::createRule(std::unique_ptr<FirewallRule>* rule)
{
    rule->reset();
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FirewallRules.createRule")))
        return code;
    if (!hasApartment())
        return FirewallNotInitialized;
    rule->reset(new FirewallRule);
    return FirewallOk;
}

QList<FirewallRule> SimFirewallRules::serviceRestrictionRules() const
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->firewall().serviceRestrictionRules;
}

void SimFirewallRules::insertServiceRestrictionRule(const FirewallRule& rule)
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->firewall().serviceRestrictionRules.append(rule);
}

void SimFirewallRules::enterSingleThreadedApartment()
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->firewall().apartments.insert(threadKey(), ThreadApartment{false, 1});
}

int SimFirewallRules::apartmentCount() const
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->firewall().apartments.value(threadKey()).count;
}

} // namespace sim
} // namespace platform
