#pragma once

#include <QList>
#include <QString>

namespace platform {

// One splash-screen image of a packaged application.
struct AppContainerSplashImage
{
    QString image;           // image path as registered, possibly an indirect resource reference
    QString backgroundColor; // colour name as registered ("#0078d7", "transparent", ...)
    QString appName;
    QString messageText;
};

// An app container as the current user's registrations describe it.
struct AppContainerInfo
{
    QString moniker;     // package family moniker, as registered
    QString sid;         // the container's SID text
    QString displayName; // possibly an indirect resource reference; empty when none is registered
    QList<AppContainerSplashImage> splashImages;
};

// The app-container registrations of the current user: package monikers with their container SIDs,
// display names and splash images, read afresh on every call. Safe to call from any thread.
class AppContainerCatalog
{
public:
    virtual ~AppContainerCatalog();

    // Every registered container; empty when the registrations cannot be read.
    virtual QList<AppContainerInfo> containers() = 0;
};

} // namespace platform
