/*
 * Implements the firewall of the simulated machine over the machine's shared firewall state,
 * guarded by the machine mutex. Apartments are counted per calling thread, and policies and rules
 * can only be created on a thread that has one. A policy hands out a service restriction, which
 * hands out rule sets that enumerate, add and remove the machine's service restriction rules. Each
 * object carries a publisher that calls back into SimFirewallRules::publish, so every change is
 * written out when publishing is on. Every operation first asks the machine for an injected return
 * code and returns it unchanged.
 */
#include "platform/sim/SimFirewallRules.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutexLocker>
#include <QThread>

#include <functional>

namespace platform {
namespace sim {

namespace {

const char stateFileName[] = "firewall.json";

// Apartments are keyed by the current thread's id, so each thread keeps its own initialisation
// count.
quintptr threadKey()
{
    return quintptr(QThread::currentThreadId());
}

// A view of the machine's service restriction rules that enumerates from the first rule.
using Publisher = std::function<void()>;

class SimRuleSet : public FirewallRuleSet
{
public:
    SimRuleSet(const QSharedPointer<Machine>& machine, const Publisher& published)
        : m_machine(machine), m_published(published)
    {
    }

    quint32 nextRule(FirewallRule* rule) override
    {
        // An injected FirewallNoInterface still moves the position, so the next call returns the
        // rule after the skipped one.
        if (const quint32 code = m_machine->takeFault(QStringLiteral("FirewallRules.nextRule"))) {
            // An item that is not a rule is passed over.
            if (code == FirewallNoInterface)
                ++m_position;
            return code;
        }
        QMutexLocker lock(&m_machine->mutex());
        // Rules are read live on each call, so rules added or removed during an enumeration shift
        // what later calls return.
        const QList<FirewallRule>& rules = m_machine->firewall().serviceRestrictionRules;
        // Past the last rule, FirewallFalse is returned without moving the position.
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
        // Names are not checked for duplicates, so two rules with one name can both be stored.
        if (rule->name.isEmpty())
            return FirewallInvalidArgument;
        {
            QMutexLocker lock(&m_machine->mutex());
            m_machine->firewall().serviceRestrictionRules.append(*rule);
        }
        // Called after the machine lock is released: publish takes m_publishMutex and then the
        // machine mutex, so calling it with the machine mutex held would take the two in the
        // opposite order.
        m_published();
        return FirewallOk;
    }

    quint32 remove(const QString& name) override
    {
        if (const quint32 code = m_machine->takeFault(QStringLiteral("FirewallRules.remove")))
            return code;
        {
            QMutexLocker lock(&m_machine->mutex());
            QList<FirewallRule>& rules = m_machine->firewall().serviceRestrictionRules;
            // Only the first rule with the name is removed; an unknown name still returns
            // FirewallOk and publishes.
            for (int i = 0; i < rules.size(); ++i) {
                if (rules.at(i).name == name) {
                    rules.removeAt(i);
                    break;
                }
            }
        }
        m_published();
        return FirewallOk;
    }

private:
    QSharedPointer<Machine> m_machine;
    Publisher m_published;
    int m_position = 0;
};

class SimServiceRestriction : public FirewallServiceRestriction
{
public:
    SimServiceRestriction(const QSharedPointer<Machine>& machine, const Publisher& published)
        : m_machine(machine), m_published(published)
    {
    }

    quint32 rules(std::unique_ptr<FirewallRuleSet>* rules) override
    {
        // The output is cleared first, so on an injected code the caller holds no object.
        rules->reset();
        if (const quint32 code = m_machine->takeFault(QStringLiteral("FirewallRules.rules")))
            return code;
        // Each call gives a new set whose position starts at the first rule.
        rules->reset(new SimRuleSet(m_machine, m_published));
        return FirewallOk;
    }

private:
    QSharedPointer<Machine> m_machine;
    Publisher m_published;
};

class SimPolicy : public FirewallPolicy
{
public:
    SimPolicy(const QSharedPointer<Machine>& machine, const Publisher& published)
        : m_machine(machine), m_published(published)
    {
    }

    quint32 serviceRestriction(std::unique_ptr<FirewallServiceRestriction>* restriction) override
    {
        restriction->reset();
        if (const quint32 code = m_machine->takeFault(QStringLiteral("FirewallRules.serviceRestriction")))
            return code;
        restriction->reset(new SimServiceRestriction(m_machine, m_published));
        return FirewallOk;
    }

private:
    QSharedPointer<Machine> m_machine;
    Publisher m_published;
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
        // The first call on a thread records a multithreaded apartment with count 1. Example: two
        // calls return FirewallOk then FirewallFalse with count 2, and two uninitializeApartment
        // calls then erase the entry.
        apartments.insert(threadKey(), ThreadApartment{true, 1});
        return FirewallOk;
    }
    // A thread put in a single-threaded apartment gets FirewallChangedMode, and its count is not
    // raised.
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
    // A thread without an apartment is ignored; the entry goes once its count reaches zero.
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
    // The publisher captures this, so the policy and every object obtained from it call back into
    // this SimFirewallRules and depend on it staying alive.
    policy->reset(new SimPolicy(m_machine, [this] { publish(); }));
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
    {
        QMutexLocker lock(&m_machine->mutex());
        m_machine->firewall().serviceRestrictionRules.append(rule);
    }
    publish();
}

void SimFirewallRules::enterSingleThreadedApartment()
{
    QMutexLocker lock(&m_machine->mutex());
    // insert replaces any apartment the thread already had, resetting its count to 1.
    m_machine->firewall().apartments.insert(threadKey(), ThreadApartment{false, 1});
}

int SimFirewallRules::apartmentCount() const
{
    QMutexLocker lock(&m_machine->mutex());
    // For a thread without an apartment, value() gives the count of a default ThreadApartment.
    return m_machine->firewall().apartments.value(threadKey()).count;
}


QString SimFirewallRules::statePath(const Machine& machine)
{
    return machine.stateDirectory() + QLatin1Char('/') + QLatin1String(stateFileName);
}

void SimFirewallRules::publishState(bool on)
{
    {
        std::lock_guard<std::mutex> lock(m_publishMutex);
        m_publish = on;
    }
    // Turning publishing on writes the current rules at once; turning it off makes publish return
    // without writing.
    publish();
}

void SimFirewallRules::publish()
{
    // The publish lock is held through the write, so publishes from different threads cannot
    // interleave.
    std::lock_guard<std::mutex> lock(m_publishMutex);
    if (!m_publish)
        return;
    QJsonArray rules;
    {
        QMutexLocker machineLock(&m_machine->mutex());
        for (const FirewallRule& r : m_machine->firewall().serviceRestrictionRules) {
            rules.append(QJsonObject{
                {QStringLiteral("name"), r.name},
                {QStringLiteral("applicationName"), r.applicationName},
                {QStringLiteral("serviceName"), r.serviceName},
                {QStringLiteral("grouping"), r.grouping},
                {QStringLiteral("action"),
                 r.action == FirewallAction::Block ? QStringLiteral("block") : QStringLiteral("allow")},
                {QStringLiteral("enabled"), r.enabled},
                {QStringLiteral("description"), r.description},
                {QStringLiteral("direction"),
                 r.direction == FirewallDirection::In ? QStringLiteral("in") : QStringLiteral("out")}});
        }
    }
    // The JSON is built under the machine lock, but the file is written after that lock is
    // released.
    m_machine->publish(QLatin1String(stateFileName), QJsonObject{{QStringLiteral("serviceRestrictionRules"), rules}});
}

} // namespace sim
} // namespace platform
