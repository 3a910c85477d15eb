/*
 * Turns an AppStats identity into a bundle key and fills in a new bundle's defaults. bundleNameFor
 * keys app containers by their application name, services by application name plus the module text
 * before its first underscore, and anything else by displayNameFor. displayNameFor resolves text
 * through the app-container table, a ServiceManager, the platform's desktop entries, or
 * executableName's Program Files folder rules with versionInfoName behind them. newBundleDefaults
 * runs the whitelist rules, sets the display name, then runs applyIconRule, which marks the bundle
 * so its icon rule runs once.
 */
#include "gui/catalogue/BundleNamer.h"

#include <QRegularExpression>
#include <QtEndian>

#include "common/IndirectString.h"
#include "gui/catalogue/ApplicationBundle.h"
#include "logging/Logging.h"
#include "platform/ExecutableFiles.h"
#include "platform/Platform.h"
#include "platform/SystemEnvironment.h"

namespace {
// An empty result makes executableName skip the Program Files prefix it would have tested, and
// makes the service icon path start at \system32.
QString environmentValue(const char* name)
{
    QString value;
    platform::current().systemEnvironment().value(QString::fromLatin1(name), &value);
    return value;
}
} // namespace

// Vendor rules are keyed by the lowercased first folder under Program Files: "Common
// Files\Tool\x.exe" takes Second and yields "Tool". The container table is read once here, and
// again only on a findContainer miss.
BundleNamer::BundleNamer(const QSharedPointer<Whitelist>& list)
    : m_serviceNames(new ServiceManager), m_programFiles(environmentValue("PROGRAMFILES")),
      m_programFilesX86(environmentValue("PROGRAMFILES(X86)")), m_windowsDirectory(environmentValue("WINDIR")),
      m_vendorRules{{QStringLiteral("google"), VendorRule::FirstSpaceSecond},
                    {QStringLiteral("common files"), VendorRule::Second},
                    {QStringLiteral("hewlett-packard"), VendorRule::Second},
                    {QStringLiteral("ibm"), VendorRule::FirstSpaceSecond},
                    {QStringLiteral("microsoft office"), VendorRule::VersionInfo},
                    {QStringLiteral("intel corporation"), VendorRule::Second},
                    {QStringLiteral("microsoft"), VendorRule::First}},
      m_containers(AppContainerTable::read()), m_whitelist(list)
{
}

QString BundleNamer::bundleNameFor(const AppStats& stats)
{
    if (stats.processFlags & appContainerFlag)
        return stats.applicationName;
    if (stats.processFlags & hostsServicesFlag) {
        // A service host event without a module has no bundle.
        if (stats.module.isEmpty())
            return QString();
        // Modules that differ only after the first underscore share a bundle: application
        // "host.exe" with module "Svc_1a2b" gives "host.exe!Svc". A module with no underscore is
        // used whole.
        const int underscore = stats.module.indexOf(QLatin1Char('_'));
        return stats.applicationName + QLatin1Char('!') +
               (underscore < 0 ? stats.module : stats.module.left(underscore));
    }
    // An ordinary process with no application name gets no bundle; otherwise its display name
    // doubles as the bundle key.
    if (stats.applicationName.isEmpty())
        return QString();
    return displayNameFor(stats);
}

QString BundleNamer::executableName(const QString& path)
{
    QString rest;
    // The x86 folder is tested first because a path under "C:\Program Files (x86)" also starts
    // with "C:\Program Files", which would leave " (x86)" as the vendor folder.
    if (!m_programFilesX86.isEmpty() && path.startsWith(m_programFilesX86, Qt::CaseInsensitive))
        rest = QString(path).remove(m_programFilesX86, Qt::CaseInsensitive);
    else if (!m_programFiles.isEmpty() && path.startsWith(m_programFiles, Qt::CaseInsensitive))
        rest = QString(path).remove(m_programFiles, Qt::CaseInsensitive);
    else if (path.endsWith(QLatin1String("\\explorer.exe"), Qt::CaseInsensitive))
        return QStringLiteral("Explorer");
    else
        return versionInfoName(path);

    // Empty parts are dropped, so the leading backslash left by the prefix removal does not count.
    // A file directly under Program Files yields its own file name, and an empty remainder yields
    // an empty string.
    const QStringList parts = rest.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return parts.value(0);
    // The lowercased key makes the lookup case-insensitive; an unlisted vendor folder is taken as
    // the product name.
    const auto rule = m_vendorRules.constFind(parts.first().toLower());
    if (rule == m_vendorRules.constEnd())
        return parts.first();
    switch (*rule) {
    case VendorRule::FirstSpaceSecond:
        return parts.at(0) + QLatin1Char(' ') + parts.at(1);
    case VendorRule::Second:
        return parts.at(1);
    case VendorRule::First:
        return parts.at(0);
    case VendorRule::VersionInfo:
        return versionInfoName(path);
    }
    return parts.first();
}

QString BundleNamer::versionInfoName(const QString& path)
{
    platform::ExecutableFiles& files = platform::current().executableFiles();
    QString name;
    quint32 error = 0;
    // A size of zero means there is no version resource to read, so the file-name fallback below
    // decides.
    if (files.versionInfoSize(path, &error) == 0) {
        qCDebug(lcCatalogue) << "Version info size returned" << 0;
    } else {
        platform::VersionResource resource;
        if (files.versionInfo(path, &resource) != 0) {
            qCDebug(lcCatalogue) << "Unable to retrieve version info for file" << path;
        } else {
            const QByteArray& translations = resource.translations;
            // Translations are 4-byte records, each a little-endian language followed by a code
            // page. The loop stops at the first record that yields a name and ignores a trailing
            // partial record. Language 0x0409 with code page 0x04b0 gives the block
            // \StringFileInfo\040904b0\.
            for (int at = 0; at + 4 <= translations.size() && name.isEmpty(); at += 4) {
                const quint16 language = qFromLittleEndian<quint16>(translations.constData() + at);
                const quint16 codePage = qFromLittleEndian<quint16>(translations.constData() + at + 2);
                const QString block = QStringLiteral("\\StringFileInfo\\%1%2\\")
                                          .arg(language, 4, 16, QLatin1Char('0'))
                                          .arg(codePage, 4, 16, QLatin1Char('0'));
                QString product;
                QString description;
                resource.query(block + QStringLiteral("ProductName"), &product);
                resource.query(block + QStringLiteral("FileDescription"), &description);
                name = description.isEmpty() ? product : description;
                if (name.isEmpty())
                    qCDebug(lcCatalogue) << "Unable to retrieve product name";
            }
        }
    }
    if (name.isEmpty()) {
        // Either slash separates parts, so "C:\Tools\app.exe" gives "app.exe"; an empty path gives
        // an empty name.
        const QStringList parts = path.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
        name = parts.isEmpty() ? QString() : parts.last();
    }
    return name;
}

QString BundleNamer::displayNameFor(const AppStats& stats)
{
    QString result;
    if (stats.processFlags & appContainerFlag) {
        // A miss rereads the registrations once. An unknown container falls back to its image
        // path, then to its application name.
        const AppContainerTable::Entry* entry = findContainer(stats.applicationName, true);
        QString text;
        if (!entry) {
            qCDebug(lcCatalogue) << "Container" << stats.applicationName << "unknown";
            text = stats.imagePath.isEmpty() ? stats.applicationName : stats.imagePath;
        } else {
            text = entry->displayName;
        }
        qCDebug(lcCatalogue) << "CONTAINER NAME" << stats.applicationName << text;
        // The chosen text goes through loadIndirectString; an empty text leaves the result empty.
        if (!text.isEmpty())
            result = loadIndirectString(text);
    } else if (stats.processFlags & hostsServicesFlag) {
        if (!stats.module.isEmpty()) {
            if (!m_serviceNames || !m_serviceNames->isOpen())
                m_serviceNames.reset(new ServiceManager);
            result = m_serviceNames->displayName(stats.module);
            // A service whose display name cannot be had is shown by its own name, never as a line without one.
            if (result.isEmpty())
                result = stats.module;
        }
    } else {
        // The desktop's own name for the program where it has one, else the naming rules.
        platform::DesktopEntry entry;
        if (platform::current().executableFiles().desktopEntry(stats.applicationName, &entry) && !entry.name.isEmpty())
            result = entry.name;
        else
            result = executableName(stats.applicationName);
    }
    qCDebug(lcCatalogue) << "Resolved" << stats.applicationName << stats.module << "to" << result;
    return result;
}

void BundleNamer::newBundleDefaults(ApplicationBundle& bundle, const AppStats& stats)
{
    qCDebug(lcCatalogue) << "SET BUNDLE DEFAULTS" << bundle.name();
    // The whitelist result is not used here: the display name and icon rule apply whether or not
    // an entry matched.
    updateBundleDefaults(bundle);
    bundle.setDisplayName(displayNameFor(stats));
    applyIconRule(bundle, stats);
}

void BundleNamer::applyIconRule(ApplicationBundle& bundle, const AppStats& stats)
{
    // Once a bundle is marked resolved, later events do not change its icon.
    if (bundle.iconResolved())
        return;
    if (stats.processFlags & appContainerFlag) {
        const AppContainerTable::Entry* entry = findContainer(stats.applicationName, true);
        if (!entry) {
            qCDebug(lcCatalogue) << "Container" << stats.applicationName << "unknown";
        } else if (!entry->images.isEmpty()) {
            // The icon text chains every image pair, so pairs (a1, a2) and (b1, b2) give
            // "image!a1!a2!b1!b2".
            QString icon = QStringLiteral("image");
            for (const auto& image : entry->images) {
                icon += QLatin1Char('!') + image.first + QLatin1Char('!') + image.second;
                qCDebug(lcCatalogue) << "Container image" << loadIndirectString(image.first);
            }
            bundle.setIcon(icon);
        }
    } else if (stats.processFlags & hostsServicesFlag) {
        // Every service bundle gets the same fixed shell32 resource icon.
        bundle.setIcon(QStringLiteral("rsc!") + m_windowsDirectory + QStringLiteral("\\system32\\shell32.dll,153"));
    } else {
        // The desktop entry's picture, drawn from its file.
        platform::DesktopEntry entry;
        if (platform::current().executableFiles().desktopEntry(stats.applicationName, &entry) && !entry.icon.isEmpty())
            bundle.setIcon(entry.icon);
    }
    // This is set even when no icon was found (unknown container, no images, no desktop icon), so
    // the rule is not tried again for this bundle.
    bundle.setIconResolved(true);
}

bool BundleNamer::updateBundleDefaults(ApplicationBundle& bundle) const
{
    return m_whitelist && m_whitelist->updateBundleDefaults(bundle);
}

const AppContainerTable::Entry* BundleNamer::findContainer(const QString& name, bool refresh)
{
    // Without refresh a miss returns null. With refresh, a name that is never registered costs a
    // full reread of the table on every call.
    const AppContainerTable::Entry* entry = m_containers.find(name);
    if (entry || !refresh)
        return entry;
    qCDebug(lcCatalogue) << "Unknown container, trying to update";
    m_containers = AppContainerTable::read();
    return m_containers.find(name);
}
