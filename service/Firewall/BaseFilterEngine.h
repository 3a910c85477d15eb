#pragma once

#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QUuid>

#include "common/SecurityIdentifier.h"
#include "platform/FilterEngine.h"
#include "service/Firewall/AppInfo.h"
#include "service/Firewall/Enforcer.h"
#include "service/Firewall/ServiceRestrictionRules.h"
#include "service/Trace/NetEvent.h"

// The service's only user of the platform filtering engine. It opens one session with net-event
// collection and a sublayer of its own, and installs and removes the filters that carry out the
// coordinator's decisions: allow or block filters per application on six connection-authorisation layers,
// and per-connection block filters ("dynamic rules") for shared service hosts. It keeps the set of users
// whose global filter is on, and hands services in shared hosts to the firewall's service restriction
// rules. Used on one thread; platform failures are logged with their code and the work goes on with what
// succeeded. The enforcer of a machine with the other system's filtering engine.
class BaseFilterEngine : public Enforcer
{
public:
    BaseFilterEngine();
    ~BaseFilterEngine() override;

    void openEngine();
    void closeEngine();

    // Services in shared hosts get service restriction rules, everything else engine filters.
    void installAction(const QSharedPointer<AppInfo>& app, qint32 action) override;
    // Action 1 installs block filters, 2 allow filters, anything else nothing.
    void addApplicationFilterRule(const QSharedPointer<AppInfo>& app, qint32 action);
    void removeApplicationFilterRule(const QSharedPointer<AppInfo>& app) override;
    // Kind 1 blocks one connection of the application; kind 2 does nothing.
    void addDynamicFilterRule(const QSharedPointer<AppInfo>& app, qint32 kind, const Connection& connection) override;
    // Every service restriction rule this engine added (a stop leaves none behind).
    void removeAllServiceRules();
    void removeAll() override { removeAllServiceRules(); }
    void removeDynamicFilterRules(const QSharedPointer<AppInfo>& app) override;
    // The executable of an application id: the text up to its first ".exe" (any case) followed by ".exe",
    // so command-line arguments are dropped; the whole text when it holds no ".exe".
    static QString executablePath(const QString& applicationId);
    // The six layers of application filters, in the order they are installed.
    static const QList<platform::FilterLayer>& applicationLayers();

    const QString& sessionName() const { return m_sessionName; }
    const QString& sublayerName() const { return m_sublayerName; }
    platform::FilterEngineHandle engineHandle() const { return m_engineHandle; }
    const QUuid& sublayerKey() const { return m_sublayerKey; }
    platform::NetEventSubscriptionHandle netEventSubscription() const { return m_netEventSubscription; }
    const QSharedPointer<ServiceRestrictionRules>& serviceRules() const { return m_serviceRules; }

private:
    // Adds one filter for the application on a layer; 0 when nothing was added (logged).
    quint64 addFilter(const AppInfo& app, platform::FilterLayer layer, platform::FilterAction action, quint8 weight,
                      QList<platform::FilterCondition> conditions);
    void deleteFilters(const AppInfo& app, const QList<quint64>& ids);
    static void netEventCallback(const platform::NetEventRecord& record);

    QString m_sessionName;
    QString m_sublayerName;
    QSharedPointer<ServiceRestrictionRules> m_serviceRules;
    platform::FilterEngineHandle m_engineHandle = 0;
    QUuid m_sublayerKey;
    platform::SessionDescription m_session;
    platform::NetEventSubscriptionHandle m_netEventSubscription = 0;
    platform::FilterValue m_optionValue;
};
