#pragma once

#include <QMap>
#include <QString>

#include <memory>

#include "platform/FirewallRules.h"

// The firewall's service restriction rules that block services living in shared host processes, which
// application filters cannot tell apart: two rules per blocked service (outbound and inbound), marked
// with this object's grouping. Used on one thread, the one that creates it; destruction removes every rule
// of the grouping, including rules an earlier run left behind.
class ServiceRestrictionRules
{
public:
    ServiceRestrictionRules();
    ~ServiceRestrictionRules();
    ServiceRestrictionRules(const ServiceRestrictionRules&) = delete;
    ServiceRestrictionRules& operator=(const ServiceRestrictionRules&) = delete;

    void addServiceRules(const QString& executablePath, const QString& serviceName);
    void removeServiceRules(const QString& serviceName);
    void removeAllServiceRules();

    static QString outboundRuleName(const QString& serviceName);
    static QString inboundRuleName(const QString& serviceName);

    quint32 comResult() const { return m_comResult; }
    const QString& grouping() const { return m_grouping; }

private:
    // The policy's service restriction and its rules listed by name; false when a step failed (logged).
    bool listRules(std::unique_ptr<platform::FirewallServiceRestriction>* restriction,
                   QMap<QString, platform::FirewallRule>* rules);
    void addRule(platform::FirewallServiceRestriction& restriction, const QString& name, const QString& executablePath,
                 const QString& serviceName, platform::FirewallDirection direction);
    // Removes the listed rules of the grouping that `select` accepts by name.
    template <typename Select> void removeRules(Select select);

    quint32 m_comResult = 0;
    QString m_grouping;
};
