/*
 * Builds the app-container list from the simulated registry under the classes root. Containers are
 * gathered from two mapping keys and merged by upper-cased SID. Each container then gets its
 * display name and the splash-screen entries found under its moniker. Every read opens a
 * SimRegistry on the machine, and a missing or failing value reads as empty text.
 */
#include "platform/sim/SimAppContainerCatalog.h"

#include <QMap>

#include "logging/Logging.h"
#include "platform/sim/SimRegistry.h"

namespace platform {
namespace sim {

namespace {
const QString base = QStringLiteral("Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\");

// Any registry failure, including a missing value, gives an empty string, so callers treat absent
// and empty alike.
QString text(SimRegistry& registry, const QString& path, const QString& name)
{
    QVariant value;
    return registry.value(RegistryRoot::ClassesRoot, path, name, &value) == RegistrySuccess ? value.toString()
                                                                                            : QString();
}
} // namespace

QString SimAppContainerCatalog::containerMappingsPath()
{
    return base + QStringLiteral("AppContainer\\Mappings");
}

QString SimAppContainerCatalog::modelMappingsPath()
{
    return base + QStringLiteral("AppModel\\Mappings");
}

QString SimAppContainerCatalog::systemAppDataPath()
{
    return base + QStringLiteral("AppModel\\SystemAppData");
}

QList<AppContainerInfo> SimAppContainerCatalog::containers()
{
    SimRegistry registry(m_machine);
    // Both mapping keys name containers; the same SID in both is one container.
    QMap<QString, AppContainerInfo> bySid;
    // The container mappings key is read first, so when a SID appears in both keys, its moniker
    // comes from that key.
    for (const QString& mappings : {containerMappingsPath(), modelMappingsPath()}) {
        QStringList sids;
        const quint32 code = registry.subKeys(RegistryRoot::ClassesRoot, mappings, &sids);
        if (code != RegistrySuccess) {
            // A missing key means no container; anything else leaves containers out and is told.
            if (code != RegistryFileNotFound)
                qCWarning(lcPlatform) << "Unable to enumerate app containers" << code;
            continue;
        }
        for (const QString& sid : qAsConst(sids)) {
            const QString moniker = text(registry, mappings + QLatin1Char('\\') + sid, QStringLiteral("Moniker"));
            // Mappings without a moniker are skipped. Matching ignores SID case, so "s-1-…" and
            // "S-1-…" count as one container.
            if (moniker.isEmpty() || bySid.contains(sid.toUpper()))
                continue;
            AppContainerInfo info;
            info.sid = sid;
            info.moniker = moniker;
            bySid.insert(sid.toUpper(), info);
        }
    }
    QList<AppContainerInfo> result;
    // The result is ordered by upper-cased SID. DisplayName is read only beside the container
    // mappings, so a container listed only under model mappings gets an empty name.
    for (AppContainerInfo info : qAsConst(bySid)) {
        info.displayName =
            text(registry, containerMappingsPath() + QLatin1Char('\\') + info.sid, QStringLiteral("DisplayName"));
        const QString splash =
            systemAppDataPath() + QLatin1Char('\\') + info.moniker + QStringLiteral("\\SplashScreen");
        QStringList applications;
        // A missing or unreadable SplashScreen key just leaves the container with no splash
        // images.
        if (registry.subKeys(RegistryRoot::ClassesRoot, splash, &applications) == RegistrySuccess) {
            for (const QString& application : qAsConst(applications)) {
                const QString key = splash + QLatin1Char('\\') + application;
                AppContainerSplashImage image;
                image.image = text(registry, key, QStringLiteral("Image"));
                image.backgroundColor = text(registry, key, QStringLiteral("BackgroundColor"));
                image.appName = text(registry, key, QStringLiteral("AppName"));
                image.messageText = text(registry, key, QStringLiteral("MessageText"));
                info.splashImages.append(image);
            }
        }
        result.append(info);
    }
    return result;
}

} // namespace sim
} // namespace platform
