/*
 * Adds and removes per-service block rules in the platform firewall's service restriction. Each
 * service gets one outbound and one inbound rule, named from a fixed prefix and the service name
 * and tagged with m_grouping; removal touches only rules of that grouping. Every operation lists
 * the current rules again through listRules, and every add or remove fetches the rule set anew.
 * The constructor initializes the platform apartment, and the destructor removes all rules of the
 * grouping before uninitializing it.
 */
#include "service/Firewall/ServiceRestrictionRules.h"

#include <QDebug>

#include "logging/Logging.h"
#include "platform/Platform.h"

using platform::FirewallRule;

ServiceRestrictionRules::ServiceRestrictionRules() : m_grouping(QStringLiteral("Lorvanta Windows Service Filtering"))
{
    m_comResult = platform::current().firewallRules().initializeApartment();
    // A changed-mode result is not logged; the destructor uninitializes only when
    // firewallSucceeded accepts the stored result.
    if (!platform::firewallSucceeded(m_comResult) && m_comResult != platform::FirewallChangedMode)
        qCDebug(lcFirewall) << "CoInitializeEx failed:" << Qt::hex << m_comResult;
}

ServiceRestrictionRules::~ServiceRestrictionRules()
{
    // The rules are removed while the apartment is still initialized.
    removeAllServiceRules();
    if (platform::firewallSucceeded(m_comResult))
        platform::current().firewallRules().uninitializeApartment();
}

QString ServiceRestrictionRules::outboundRuleName(const QString& serviceName)
{
    // For example, "Spooler" gives the prefix followed by "Spooler-OUT".
    return QStringLiteral("Lorvanta WSF-") + serviceName + QStringLiteral("-OUT");
}

QString ServiceRestrictionRules::inboundRuleName(const QString& serviceName)
{
    return QStringLiteral("Lorvanta WSF-") + serviceName + QStringLiteral("-IN");
}

bool ServiceRestrictionRules::listRules(std::unique_ptr<platform::FirewallServiceRestriction>* restriction,
                                        QMap<QString, FirewallRule>* rules)
{
    std::unique_ptr<platform::FirewallPolicy> policy;
    // The call fails if the policy, the restriction or the rule set is missing. The restriction is
    // handed back so the caller can add or remove rules.
    quint32 hr = platform::current().firewallRules().createPolicy(&policy);
    if (!platform::firewallSucceeded(hr) || !policy) {
        qCDebug(lcFirewall) << "CoCreateInstance for INetFwPolicy2 failed:" << Qt::hex << hr;
        return false;
    }
    hr = policy->serviceRestriction(restriction);
    if (!platform::firewallSucceeded(hr) || !*restriction) {
        qCDebug(lcFirewall) << "get_ServiceRestriction failed:" << Qt::hex << hr;
        return false;
    }
    std::unique_ptr<platform::FirewallRuleSet> set;
    hr = (*restriction)->rules(&set);
    if (!platform::firewallSucceeded(hr) || !set) {
        qCDebug(lcFirewall) << "Unable to get rules for service restriction, error" << Qt::hex << hr;
        return false;
    }
    for (;;) {
        FirewallRule rule;
        hr = set->nextRule(&rule);
        // A rule whose interface cannot be queried is skipped, and the enumeration goes on.
        if (hr == platform::FirewallNoInterface) {
            qCDebug(lcFirewall) << "WFNetFwRule : cannot query instance of INetFwRule" << Qt::hex << hr;
            continue;
        }
        // Any other result ends the loop, and the function still returns true with the rules read
        // so far.
        if (hr != platform::FirewallOk)
            break; // no more items, or the enumeration failed
        // Keyed by name, so when two rules share a name the later one is kept.
        rules->insert(rule.name, rule);
    }
    return true;
}

void ServiceRestrictionRules::addServiceRules(const QString& executablePath, const QString& serviceName)
{
    std::unique_ptr<platform::FirewallServiceRestriction> restriction;
    QMap<QString, FirewallRule> existing;
    if (!listRules(&restriction, &existing))
        return;
    const QString out = outboundRuleName(serviceName);
    // Only names that are missing are added, so repeated calls do not duplicate rules. A rule with
    // the same name in another grouping also counts as present.
    if (!existing.contains(out))
        addRule(*restriction, out, executablePath, serviceName, platform::FirewallDirection::Out);
    const QString in = inboundRuleName(serviceName);
    if (!existing.contains(in))
        addRule(*restriction, in, executablePath, serviceName, platform::FirewallDirection::In);
}

void ServiceRestrictionRules::addRule(platform::FirewallServiceRestriction& restriction, const QString& name,
                                      const QString& executablePath, const QString& serviceName,
                                      platform::FirewallDirection direction)
{
    // A rule that could not be created still goes to the add, which then fails and says so.
    std::unique_ptr<FirewallRule> rule;
    platform::current().firewallRules().createRule(&rule);
    if (rule) {
        rule->name = name;
        rule->applicationName = executablePath;
        rule->serviceName = serviceName;
        rule->grouping = m_grouping;
        rule->action = platform::FirewallAction::Block;
        rule->enabled = true;
        rule->description = QStringLiteral("Lorvanta WSF rule for ") + serviceName;
        rule->direction = direction;
    }
    std::unique_ptr<platform::FirewallRuleSet> set;
    quint32 hr = restriction.rules(&set);
    if (!platform::firewallSucceeded(hr) || !set) {
        qCDebug(lcFirewall) << "Unable to get rules for service restriction, error" << Qt::hex << hr;
        qCDebug(lcFirewall) << "Unable to add rule" << name;
        return;
    }
    hr = set->add(rule.get());
    if (!platform::firewallSucceeded(hr)) {
        qCDebug(lcFirewall) << "Unable to add rule to existing rule set, error" << Qt::hex << hr;
        qCDebug(lcFirewall) << "Unable to add rule" << name;
        return;
    }
    qCDebug(lcFirewall) << "WF rule added" << rule->name;
}

template <typename Select> void ServiceRestrictionRules::removeRules(Select select)
{
    std::unique_ptr<platform::FirewallServiceRestriction> restriction;
    QMap<QString, FirewallRule> existing;
    if (!listRules(&restriction, &existing))
        return;
    QStringList names;
    for (const FirewallRule& rule : qAsConst(existing)) {
        // Rules of other groupings are never selected, even when they have a matching name.
        if (rule.grouping == m_grouping && select(rule.name))
            names.append(rule.name);
    }
    // Names are collected from the listed copy first. Each removal fetches the rule set again, and
    // a failure skips only that name.
    for (const QString& name : qAsConst(names)) {
        std::unique_ptr<platform::FirewallRuleSet> set;
        quint32 hr = restriction->rules(&set);
        if (!platform::firewallSucceeded(hr) || !set) {
            qCDebug(lcFirewall) << "Unable to get rules for service restriction, error" << Qt::hex << hr;
            continue;
        }
        hr = set->remove(name);
        if (!platform::firewallSucceeded(hr)) {
            qCDebug(lcFirewall) << "Unable to remove rule from existing rule set, error" << Qt::hex << hr;
            continue;
        }
        qCDebug(lcFirewall) << "Removed rule" << name;
    }
}

void ServiceRestrictionRules::removeServiceRules(const QString& serviceName)
{
    const QString out = outboundRuleName(serviceName);
    const QString in = inboundRuleName(serviceName);
    // Removes both rules of one service, whichever of them exist.
    removeRules([&](const QString& name) { return name == out || name == in; });
}

void ServiceRestrictionRules::removeAllServiceRules()
{
    // Selects every rule of the grouping, whatever the service.
    removeRules([](const QString&) { return true; });
}
