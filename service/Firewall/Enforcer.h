#pragma once

#include <QSet>
#include <QSharedPointer>
#include <QString>

#include "common/SecurityIdentifier.h"
#include "service/Firewall/AppInfo.h"
#include "service/Trace/NetEvent.h"

// Carries out the coordinator's decisions. Which action an application gets (from its users' rules and the
// users whose global filter is on) is decided here for every machine; how an action is installed is up to
// the implementation: filters of the filtering engine, or denies by executable in the kernel. Used on the
// service's main thread.
class Enforcer
{
public:
    Enforcer() = default;
    virtual ~Enforcer();
    Enforcer(const Enforcer&) = delete;
    Enforcer& operator=(const Enforcer&) = delete;

    // Users whose global filter is on; adding installs nothing by itself.
    void addGlobalBlockRequest(const SecurityIdentifier& user);
    // An empty identifier clears the whole set.
    void removeGlobalBlockRequest(const SecurityIdentifier& user);
    const QSet<SecurityIdentifier>& globalBlockRequests() const { return m_globalBlockRequests; }

    // The action the application's rules give while the global block requests are what they are: 1 block,
    // 2 allow, 0 nothing (an allowed app container needs nothing). Sets the application's filterActive.
    qint32 decideAction(AppInfo& app) const;
    // Decides and installs the action when it differs from the applied one.
    void applyApplicationFilter(const QSharedPointer<AppInfo>& app);

    // Replaces what is installed for the application by the action (1 block, 2 allow, 0 nothing).
    virtual void installAction(const QSharedPointer<AppInfo>& app, qint32 action) = 0;
    virtual void removeApplicationFilterRule(const QSharedPointer<AppInfo>& app) = 0;
    // Kind 1 blocks one connection of a blocked application where the machine needs that; kind 2 nothing.
    virtual void addDynamicFilterRule(const QSharedPointer<AppInfo>& app, qint32 kind,
                                      const Connection& connection) = 0;
    virtual void removeDynamicFilterRules(const QSharedPointer<AppInfo>& app) = 0;
    // Whatever is still installed after every application's rules were removed (a stop leaves nothing).
    virtual void removeAll() = 0;
    // A user asked for the global switch, whether or not that changed it.
    virtual void switchRequested(bool enabled);

    // "BLOCK", "ALLOW" or "NO ACTION".
    static QString actionName(qint32 action);

protected:
    QSet<SecurityIdentifier> m_globalBlockRequests;
};
