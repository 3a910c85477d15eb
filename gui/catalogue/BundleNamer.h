#pragma once

#include <QHash>
#include <QScopedPointer>
#include <QSharedPointer>
#include <QString>

#include "common/AppStats.h"
#include "common/ServiceManager.h"
#include "gui/catalogue/AppContainerTable.h"
#include "gui/catalogue/Whitelist.h"

class ApplicationBundle;

// Decides which bundle an application identity joins, the text a new bundle shows, its default state and,
// for app containers and services, its icon: fixed heuristics over the folder under Program Files, a table of
// vendor folders, the executable's version resource, service display names and app-container registrations.
class BundleNamer
{
public:
    // processFlags bits of AppStats.
    static constexpr qint32 hostsServicesFlag = 4;
    static constexpr qint32 appContainerFlag = 8;

    explicit BundleNamer(const QSharedPointer<Whitelist>& list);

    // The bundle of an identity; empty when the identity is not listed.
    QString bundleNameFor(const AppStats& stats);
    // The bundle of an executable: its product folder under Program Files, a vendor's rule, "Explorer", or
    // the name from its version resource.
    QString executableName(const QString& path);
    // The file description, else the product name, of the first translation of the version resource that
    // has either; the file name when there is none.
    QString versionInfoName(const QString& path);
    // The text shown for a new bundle.
    QString displayNameFor(const AppStats& stats);
    // Default state, display name and icon of a bundle just created for stats (caller holds its write lock).
    void newBundleDefaults(ApplicationBundle& bundle, const AppStats& stats);
    // The icon of app-container and service bundles, decided once per bundle (caller holds its write lock).
    void applyIconRule(ApplicationBundle& bundle, const AppStats& stats);
    // The default list's rules (caller holds the bundle's write lock).
    bool updateBundleDefaults(ApplicationBundle& bundle) const;

    void setWhitelist(const QSharedPointer<Whitelist>& list) { m_whitelist = list; }
    const QSharedPointer<Whitelist>& whitelist() const { return m_whitelist; }

    // A container by name; on a miss with refresh the registrations are read again once.
    const AppContainerTable::Entry* findContainer(const QString& name, bool refresh);
    void setContainers(const AppContainerTable& table) { m_containers = table; }

    const QString& programFiles() const { return m_programFiles; }
    const QString& programFilesX86() const { return m_programFilesX86; }
    const QString& windowsDirectory() const { return m_windowsDirectory; }

private:
    enum class VendorRule { FirstSpaceSecond, Second, First, VersionInfo };

    // Opened again when it could not be opened, so that one failure does not leave every later service nameless.
    QScopedPointer<ServiceManager> m_serviceNames;
    QString m_programFiles;
    QString m_programFilesX86;
    QString m_windowsDirectory;
    QHash<QString, VendorRule> m_vendorRules;
    AppContainerTable m_containers;
    QSharedPointer<Whitelist> m_whitelist;
};
