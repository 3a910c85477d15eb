#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The application's update checker: it fetches an appcast, compares versions and offers the download with
// its own user interface. The client configures it once at start-up (details, build version, appcast,
// interval), initialises it, and then asks for checks; the automatic-check flag is kept by the checker
// itself, not in the client's settings. No operation fails visibly: a checker that cannot run simply does
// not check. Calls come from the client's main thread; the checker shows its windows on its own.
class UpdateChecker
{
public:
    virtual ~UpdateChecker();

    virtual void setAppDetails(const QString& companyName, const QString& appName, const QString& appVersion) = 0;
    virtual void setAppBuildVersion(const QString& build) = 0;
    // The appcast address, as bytes (Latin-1).
    virtual void setAppcastUrl(const QByteArray& url) = 0;
    virtual void setUpdateCheckInterval(int seconds) = 0;
    virtual int updateCheckInterval() const = 0;
    virtual void setAutomaticCheckForUpdates(bool enabled) = 0;
    virtual bool automaticCheckForUpdates() const = 0;
    // Starts the checker with the settings given so far.
    virtual void init() = 0;
    // A check that shows nothing unless an update is found.
    virtual void checkUpdateWithoutUi() = 0;
    // A check that shows its progress and outcome.
    virtual void checkUpdateWithUi() = 0;
    // Stops the checker; called once when the client ends.
    virtual void cleanup() = 0;
};

} // namespace platform
