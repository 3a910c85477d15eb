// Out-of-line destructors and shared defaults of the facility interfaces.
#include "platform/ConsoleEvents.h"
#include "platform/EventLog.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"

namespace platform {

ConsoleEvents::~ConsoleEvents() = default;
EventLog::~EventLog() = default;
Registry::~Registry() = default;
ServiceManager::~ServiceManager() = default;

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
