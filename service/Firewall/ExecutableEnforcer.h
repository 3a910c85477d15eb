#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include "platform/ExecutableFirewall.h"
#include "platform/ExecutableIdentity.h"
#include "service/Firewall/Enforcer.h"

// The enforcer of a machine that refuses the network per executable: a blocked program is denied by the
// identity of its executable file (every version of it seen running), a blocked service by its systemd unit's
// control group, a blocked app container by its Flatpak app id; blocking a program also cuts its established
// connections. Allowing removes the deny. The denies outlive the service (fail-closed): a start after a crash
// takes over what the earlier run left, which stays in force until the filter is switched off. Main thread.
class ExecutableEnforcer : public Enforcer
{
public:
    ExecutableEnforcer();
    ~ExecutableEnforcer() override;

    bool isActive() const { return m_active; }

    void installAction(const QSharedPointer<AppInfo>& app, qint32 action) override;
    void removeApplicationFilterRule(const QSharedPointer<AppInfo>& app) override;
    // Nothing to add per connection: the deny covers every connection of the program.
    void addDynamicFilterRule(const QSharedPointer<AppInfo>&, qint32, const Connection&) override {}
    void removeDynamicFilterRules(const QSharedPointer<AppInfo>&) override {}
    // Removes every program and deny: nothing is refused any more.
    void removeAll() override;
    // A switch-off drops the denies an earlier run left.
    void switchRequested(bool enabled) override;

    // A process started running the executable at path inside serviceUnit and appId (empty when none): a new
    // executable of a blocked program (a package upgrade replaced the file) is denied too, and a blocked unit
    // or app that started again is denied in its new control group.
    void executableStarted(const QString& path, const platform::ExecutableIdentity& executable,
                           const QString& serviceUnit, const QString& appId);

private:
    enum class Kind { Executable, ServiceUnit, Container };
    struct Denial
    {
        Kind kind = Kind::Executable;
        QString name; // the path, the unit or the app id
    };

    void denyExecutable(const platform::ExecutableIdentity& executable, const QString& path, bool cut);
    void allowExecutable(const platform::ExecutableIdentity& executable, const QString& path);
    void denyGroup(Kind kind, const QString& name);
    void allowGroup(Kind kind, const QString& name);
    // Replaces the firewall by a fresh one holding only this run's denies.
    void dropLeftovers();
    bool start();
    void denyAgain();

    bool m_active = false;
    bool m_leftovers = false;   // denies of an earlier run are still in force
    bool m_startFailed = false; // the firewall could not start: tried again at each block request
    QHash<const AppInfo*, Denial> m_denials;
    QHash<QString, QSet<platform::ExecutableIdentity>> m_executables; // path → every executable seen there
    QHash<QString, int> m_blockedPaths;
    QHash<QString, int> m_blockedUnits;
    QHash<QString, int> m_blockedContainers;
    QHash<platform::ExecutableIdentity, int> m_deniedExecutables; // → number of blocked paths that hold it
    QHash<QString, QString> m_appIds;                             // container SID → Flatpak app id
};
