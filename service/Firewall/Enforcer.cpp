/*
 * Keeps the set of users whose global filter is on, and decides from it and an application's
 * requestRules which action to install. applyApplicationFilter calls the subclass's installAction
 * only when that action changes.
 */
#include "service/Firewall/Enforcer.h"

#include "logging/Logging.h"

Enforcer::~Enforcer() = default;

void Enforcer::addGlobalBlockRequest(const SecurityIdentifier& user)
{
    m_globalBlockRequests.insert(user);
}

void Enforcer::removeGlobalBlockRequest(const SecurityIdentifier& user)
{
    // An empty identifier turns every user's global filter off at once.
    if (user.isEmpty()) {
        m_globalBlockRequests.clear();
        return;
    }
    if (!m_globalBlockRequests.remove(user))
        qCDebug(lcFirewall) << "Unable to remove" << user.text() << "from global block requests.";
}

qint32 Enforcer::decideAction(AppInfo& app) const
{
    // Example: rules {A: 1, B: 2} with both users in the set give 2, because B comes last; with
    // only A in the set they give 1; with neither, they give 0 and filterActive is false.
    bool found = false;
    qint32 action = 0;
    // The last requesting user in key order whose global filter is on decides.
    for (auto it = app.requestRules.cbegin(); it != app.requestRules.cend(); ++it) {
        if (!m_globalBlockRequests.contains(SecurityIdentifier(it.key())))
            continue;
        if (it.value() == 1) {
            found = true;
            action = 1;
        } else if (it.value() == 2) {
            found = true;
            // An allowed app container needs no filter: nothing else blocks it.
            action = app.appContainerType == ContainerApplication ? 0 : 2;
        }
    }
    app.filterActive = found;
    return action;
}

void Enforcer::applyApplicationFilter(const QSharedPointer<AppInfo>& app)
{
    const qint32 action = decideAction(*app);
    // appliedAction is written only after installAction, so an unchanged decision makes no engine
    // calls.
    if (action == app->appliedAction)
        return;
    installAction(app, action);
    app->appliedAction = action;
}

void Enforcer::switchRequested(bool) {}

QString Enforcer::actionName(qint32 action)
{
    switch (action) {
    case 1:
        return QStringLiteral("BLOCK");
    case 2:
        return QStringLiteral("ALLOW");
    default:
        return QStringLiteral("NO ACTION");
    }
}
