#pragma once

#include "platform/UpdateChecker.h"

namespace platform {
namespace linuxos {

// A facility this system does not have: every call fails with the not-supported code and a log line.
class UnsupportedUpdateChecker : public UpdateChecker
{
public:
    void setAppDetails(const QString& companyName, const QString& appName, const QString& appVersion) override;
    void setAppBuildVersion(const QString& build) override;
    void setAppcastUrl(const QByteArray& url) override;
    void setUpdateCheckInterval(int seconds) override;
    int updateCheckInterval() const override;
    void setAutomaticCheckForUpdates(bool enabled) override;
    bool automaticCheckForUpdates() const override;
    void init() override;
    void checkUpdateWithoutUi() override;
    void checkUpdateWithUi() override;
    void cleanup() override;
};

} // namespace linuxos
} // namespace platform
