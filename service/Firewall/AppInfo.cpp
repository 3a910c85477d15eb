#include "service/Firewall/AppInfo.h"

#include "platform/Accounts.h"
#include "platform/Platform.h"

namespace {

// The well-known service accounts, and the system accounts (uids 1 to 999) of a machine that knows its
// accounts by uid: services run as them.
bool isServiceAccount(const SecurityIdentifier& sid)
{
    if (sid.isServiceAccount())
        return true;
    quint32 uid = 0;
    return sid.isUserAccount() && platform::current().accounts().uidForSid(sid.text(), &uid) && uid > 0 && uid < 1000;
}

} // namespace

QString AppInfo::key(const SecurityIdentifier& container, const QString& applicationId, const QString& module)
{
    // Plain concatenation: this runs for every traced event.
    QString key;
    key.reserve(container.text().size() + applicationId.size() + module.size() + 2);
    key.append(container.text()).append(QLatin1Char('!')).append(applicationId).append(QLatin1Char('!')).append(module);
    return key;
}

void AppInfo::setUser(const SecurityIdentifier& sid)
{
    user = sid;
    // The account only gives the default: once a user has given a rule, the rules decide.
    if (!requestRules.isEmpty())
        return;
    if (isServiceAccount(sid))
        effectiveRule = 2;
    else if (sid.isUserAccount())
        effectiveRule = 1;
}

void AppInfo::setRequestRule(const QString& requestingUser, qint32 rule)
{
    requestRules.insert(requestingUser, rule);
    effectiveRule = 2;
    for (qint32 r : qAsConst(requestRules)) {
        if (r == 1) {
            effectiveRule = 1;
            break;
        }
    }
}

bool AppInfo::allowed() const
{
    // An installed filter is what the engine does to the application: the flag follows it.
    if (appliedAction == 1)
        return false;
    if (appliedAction == 2)
        return true;
    if (isServiceAccount(user))
        return effectiveRule == 0 || effectiveRule == 2;
    return effectiveRule == 2;
}

AppStats AppInfo::snapshot()
{
    AppStats stats;
    stats.appliedAction = appliedAction;
    stats.allowed = allowed();
    stats.applicationName = applicationName;
    stats.module = module;
    stats.container = container;
    stats.appContainerType = appContainerType;
    stats.processFlags = processFlags;
    stats.applicationId = applicationId;
    stats.imagePath = imagePath;
    stats.containerName = containerName;
    stats.user = user;
    stats.dataIn = dataIn;
    stats.dataInFiltered = dataInFiltered;
    stats.dataOut = dataOut;
    stats.dataOutFiltered = dataOutFiltered;
    stats.lastActivity = lastActivity;
    dataIn = dataInFiltered = dataOut = dataOutFiltered = 0;
    return stats;
}
