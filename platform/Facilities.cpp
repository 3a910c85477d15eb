// Out-of-line destructors and shared defaults of the facility interfaces.
#include "platform/Accounts.h"
#include "platform/AppContainerCatalog.h"
#include "platform/AppContainerChanges.h"
#include "platform/ConsoleEvents.h"
#include "platform/IpHelper.h"
#include "platform/KernelTrace.h"
#include "platform/Processes.h"
#include "platform/SecurityIdentifiers.h"
#include "platform/ServiceNames.h"
#include "platform/SystemInfo.h"
#include "platform/EventLog.h"
#include "platform/ExecutableFirewall.h"
#include "platform/ExecutableFiles.h"
#include "platform/FileIcons.h"
#include "platform/EssentialComponents.h"
#include "platform/LoginItem.h"
#include "platform/FilterEngine.h"
#include "platform/FirewallRules.h"
#include "platform/NetworkAdapters.h"
#include "platform/NetworkCost.h"
#include "platform/ProcessTraffic.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "platform/SystemEnvironment.h"
#include "platform/UpdateChecker.h"
#include "platform/Wlan.h"

namespace platform {

// Each virtual destructor is defined here, out of line, so every interface has a single
// translation unit that emits its virtual table.
Accounts::~Accounts() = default;
SystemEnvironment::~SystemEnvironment() = default;
ExecutableFiles::~ExecutableFiles() = default;

// This default applies where the system has no desktop entries. It reports none and leaves *entry
// untouched, so only implementations that have entries need to override it.
bool ExecutableFiles::desktopEntry(const QString&, DesktopEntry*)
{
    return false;
}
FileIcons::~FileIcons() = default;
LoginItem::~LoginItem() = default;
EssentialComponents::~EssentialComponents() = default;
AppContainerCatalog::~AppContainerCatalog() = default;
ConsoleEvents::~ConsoleEvents() = default;
SystemInfo::~SystemInfo() = default;
SecurityIdentifiers::~SecurityIdentifiers() = default;
Processes::~Processes() = default;
ServiceNames::~ServiceNames() = default;
AppContainerChanges::~AppContainerChanges() = default;
IpHelper::~IpHelper() = default;
KernelTrace::~KernelTrace() = default;
EventLog::~EventLog() = default;
Registry::~Registry() = default;
ServiceManager::~ServiceManager() = default;
UpdateChecker::~UpdateChecker() = default;
NetworkAdapters::~NetworkAdapters() = default;
Wlan::~Wlan() = default;
NetworkCost::~NetworkCost() = default;
FilterEngine::~FilterEngine() = default;
FirewallRules::~FirewallRules() = default;
FirewallPolicy::~FirewallPolicy() = default;
FirewallServiceRestriction::~FirewallServiceRestriction() = default;
FirewallRuleSet::~FirewallRuleSet() = default;
ProcessTraffic::~ProcessTraffic() = default;
ExecutableFirewall::~ExecutableFirewall() = default;

// Replaces each %NAME% with the text value() gives for NAME. Unknown names, an empty "%%" and an
// unpaired "%" stay literal. Example "%A%%B%" with A="x" and B unknown: A gives "x" and scanning
// resumes at 3, "%B" is copied and scanning resumes at 5, then the lone "%" is copied, giving
// "x%B%".
QString SystemEnvironment::expand(const QString& text)
{
    QString result;
    // The result is usually about as long as the input, so reserving that size avoids repeated
    // growth.
    result.reserve(text.size());
    int from = 0;
    while (from < text.size()) {
        const int open = text.indexOf(QLatin1Char('%'), from);
        const int close = open < 0 ? -1 : text.indexOf(QLatin1Char('%'), open + 1);
        // Either no "%" is left or the last one is unpaired. The remaining text is copied as it
        // stands and the scan ends.
        if (close < 0) {
            result += text.midRef(from);
            break;
        }
        result += text.midRef(from, open - from);
        QString expanded;
        // The test close > open + 1 rejects "%%", which has an empty name, so value() is never
        // asked for "". For example, "%%A%" with A="x" keeps the first "%" and then expands "%A%",
        // giving "%x".
        if (close > open + 1 && value(text.mid(open + 1, close - open - 1), &expanded)) {
            result += expanded;
            from = close + 1;
        } else {
            // Not a variable: the first "%" stays, and the second may open the next reference.
            result += text.midRef(open, close - open);
            from = close;
        }
    }
    return result;
}

bool VersionResource::query(const QString& subBlock, QString* text) const
{
    // Keys are stored with lower-case sub-block names, so lowering the request makes the lookup
    // ignore case.
    const auto it = strings.constFind(subBlock.toLower());
    if (it == strings.constEnd())
        return false;
    *text = *it;
    return true;
}

// Returns fixed English text for the known service-manager codes. Any other code comes back as
// "Error" followed by its decimal number; for example, 42 gives "Error 42".
QString ServiceManager::errorText(quint32 code) const
{
    switch (code) {
    case ErrorSuccess:
        return QStringLiteral("The operation completed successfully.");
    case ErrorAccessDenied:
        return QStringLiteral("Access is denied.");
    case ErrorFailedServiceControllerConnect:
        return QStringLiteral("The service process could not connect to the service controller.");
    case ErrorServiceDoesNotExist:
        return QStringLiteral("The specified service does not exist as an installed service.");
    case ErrorServiceExists:
        return QStringLiteral("The specified service already exists.");
    case ErrorServiceNotActive:
        return QStringLiteral("The service has not been started.");
    case ErrorServiceAlreadyRunning:
        return QStringLiteral("An instance of the service is already running.");
    default:
        return QStringLiteral("Error %1").arg(code);
    }
}

} // namespace platform
