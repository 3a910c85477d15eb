/*
 * Stands in for the update checker on Linux. Every setter, init and both check calls only report
 * themselves through unsupported() under an UpdateChecker.<method> name. The two getters answer 0
 * and false without reporting, and cleanup does nothing. Callers can therefore run the usual order
 * of setup, check and cleanup, and none of it has any effect.
 */
#include "platform/linux/UnsupportedUpdateChecker.h"

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

void UnsupportedUpdateChecker::setAppDetails(const QString& companyName, const QString& appName, const QString& appVersion)
{
    unsupported("UpdateChecker.setAppDetails");
}

void UnsupportedUpdateChecker::setAppBuildVersion(const QString& build)
{
    unsupported("UpdateChecker.setAppBuildVersion");
}

void UnsupportedUpdateChecker::setAppcastUrl(const QByteArray& url)
{
    unsupported("UpdateChecker.setAppcastUrl");
}

void UnsupportedUpdateChecker::setUpdateCheckInterval(int seconds)
{
    unsupported("UpdateChecker.setUpdateCheckInterval");
}

int UnsupportedUpdateChecker::updateCheckInterval() const
{
    // Answers zero and reports nothing, unlike the setter beside it.
    return 0;
}

void UnsupportedUpdateChecker::setAutomaticCheckForUpdates(bool enabled)
{
    unsupported("UpdateChecker.setAutomaticCheckForUpdates");
}

bool UnsupportedUpdateChecker::automaticCheckForUpdates() const
{
    return false;
}

void UnsupportedUpdateChecker::init()
{
    unsupported("UpdateChecker.init");
}

void UnsupportedUpdateChecker::checkUpdateWithoutUi()
{
    unsupported("UpdateChecker.checkUpdateWithoutUi");
}

void UnsupportedUpdateChecker::checkUpdateWithUi()
{
    unsupported("UpdateChecker.checkUpdateWithUi");
}

void UnsupportedUpdateChecker::cleanup()
{
}

} // namespace linuxos
} // namespace platform
