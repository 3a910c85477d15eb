#pragma once

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>

#include "common/SecurityIdentifier.h"
#include "platform/AppContainerChanges.h"
#include "platform/Registry.h"
#include "service/Trace/AppContainerEntry.h"

// Maps package family keys to app-container identifiers from the mappings the system keeps per user and
// machine wide, kept current by the system's app-container change notifications. Lookups run on the trace
// thread, notifications on a platform thread; the tables are guarded by a mutex. Empty before Windows 8.
class AppContainerRegistry
{
public:
    AppContainerRegistry();
    ~AppContainerRegistry();
    AppContainerRegistry(const AppContainerRegistry&) = delete;
    AppContainerRegistry& operator=(const AppContainerRegistry&) = delete;

    // The entry of a family key (compared exactly with the lower-case monikers) for a user; null if none.
    QSharedPointer<AppContainerEntry> findContainer(const QString& familyKey, const SecurityIdentifier& user);
    // name_publisher from a package full name (name_version_architecture_resource_publisher).
    static QString familyKey(const QString& fullName);
    // "name identifier" for every entry, in name order (for log lines on the trace thread).
    QStringList describeContainers() const;

    bool isRegistered() const { return m_registered; }

private:
    static void onChange(const platform::AppContainerChange& change, void* context);
    // Reads the user's and the machine-wide mappings; mutex held.
    void loadUser(const SecurityIdentifier& user);
    void readLocation(platform::RegistryRoot root, const QString& path);

    mutable QMutex m_mutex;
    QMap<QString, QSharedPointer<AppContainerEntry>> m_containers;
    QSet<SecurityIdentifier> m_loadedUsers;
    platform::AppContainerRegistration m_registration = 0;
    bool m_registered = false;
    bool m_windows8 = false;
    bool m_canUnregister = false;
};
