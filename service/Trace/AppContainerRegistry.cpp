/*
 * Builds a table from lower-case app-container monikers to their identifiers by walking the
 * per-user and machine-wide mapping keys in the registry. Each user's mappings are loaded the
 * first time that user is looked up. On Windows 8 or later the constructor loads the platform
 * module and registers for change notifications if the entry points exist. A creation notification
 * reloads every user already loaded, under the same mutex as lookups. Before Windows 8 lookups
 * return null.
 */
#include "service/Trace/AppContainerRegistry.h"

#include <QMutexLocker>

#include "logging/Logging.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"

namespace {
const QString perUserMappings = QStringLiteral(
    "\\Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppContainer\\Mappings");
const QString machineMappings = QStringLiteral(
    "SOFTWARE\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Mappings");
const QString registerName = QStringLiteral("NetworkIsolationRegisterForAppContainerChanges");
const QString unregisterName = QStringLiteral("NetworkIsolationUnregisterForAppContainerChanges");
const QString freeName = QStringLiteral("NetworkIsolationFreeAppContainers");
constexpr quint32 packageIdOnlyAndBinaries = 3;

// Every value below path as "sub/.../value" keys (values directly at path give one-piece keys).
void listKeys(platform::Registry& registry, platform::RegistryRoot root, const QString& path, const QString& prefix,
              QStringList* keys)
{
    // Walks the tree depth first; a key whose values or sub-keys cannot be read (non-zero result)
    // adds nothing from that part. E.g. a value Moniker under sub-key X yields "X/Moniker".
    QStringList names;
    if (registry.valueNames(root, path, &names) == 0) {
        for (const QString& name : names)
            keys->append(prefix + name);
    }
    QStringList subKeys;
    if (registry.subKeys(root, path, &subKeys) == 0) {
        for (const QString& sub : subKeys)
            listKeys(registry, root, path + QLatin1Char('\\') + sub, prefix + sub + QLatin1Char('/'), keys);
    }
}
} // namespace

AppContainerRegistry::AppContainerRegistry()
{
    platform::Platform& p = platform::current();
    // With m_windows8 false nothing is registered and findContainer returns null.
    m_windows8 = p.systemInfo().isWindows8OrLater();
    if (!m_windows8)
        return;
    platform::AppContainerChanges& changes = p.appContainerChanges();
    const quint32 loadError = changes.loadModule();
    // Without the module no notifications are registered, but lookups still read the registry.
    if (loadError != 0) {
        qCWarning(lcTrace) << "Unable to load module FirewallAPI.dll" << loadError;
        return;
    }
    const bool canRegister = changes.hasEntryPoint(registerName);
    // Noted so the destructor skips unregistering when that entry point is missing.
    m_canUnregister = changes.hasEntryPoint(unregisterName);
    for (const QString& name : {registerName, unregisterName, freeName}) {
        if (!changes.hasEntryPoint(name))
            qCDebug(lcTrace).noquote() << "Unable to load " + name;
    }
    if (!canRegister)
        return;
    // this is the context onChange casts back, so the object must outlive the registration.
    const quint32 code =
        changes.registerForChanges(packageIdOnlyAndBinaries, &AppContainerRegistry::onChange, this, &m_registration);
    if (code != 0)
        qCWarning(lcTrace) << "Unable to register for App container changes" << code;
    else
        m_registered = true;
}

AppContainerRegistry::~AppContainerRegistry()
{
    // Only a registration that succeeded is undone.
    if (m_registered && m_canUnregister) {
        const quint32 code = platform::current().appContainerChanges().unregisterForChanges(m_registration);
        if (code != 0)
            qCWarning(lcTrace) << "Unable to unregister from App container changes" << code;
    }
    m_registered = false;
}

QString AppContainerRegistry::familyKey(const QString& fullName)
{
    // Lower-cases and keeps the first and last '_' pieces, e.g. "App_1.0_x64__pub" gives
    // "app_pub"; a name without '_' gives "name_name".
    const QStringList pieces = fullName.toLower().split(QLatin1Char('_'));
    return QStringLiteral("%1_%2").arg(pieces.first(), pieces.last());
}

QSharedPointer<AppContainerEntry> AppContainerRegistry::findContainer(const QString& familyKey,
                                                                      const SecurityIdentifier& user)
{
    if (!m_windows8)
        return {};
    // The lock covers the load as well, so a notification cannot reload the tables at the same
    // time. Each user is loaded once; later lookups only read the table.
    QMutexLocker lock(&m_mutex);
    if (!m_loadedUsers.contains(user))
        loadUser(user);
    return m_containers.value(familyKey);
}

QStringList AppContainerRegistry::describeContainers() const
{
    QStringList lines;
    for (const auto& entry : m_containers)
        lines.append(QStringLiteral("%1 %2").arg(entry->name, entry->container.text()));
    return lines;
}

void AppContainerRegistry::loadUser(const SecurityIdentifier& user)
{
    // Marking the user first means a load that found nothing is not retried; the machine-wide
    // mappings are read again for every new user.
    m_loadedUsers.insert(user);
    readLocation(platform::RegistryRoot::Users, user.text() + perUserMappings);
    readLocation(platform::RegistryRoot::LocalMachine, machineMappings);
}

void AppContainerRegistry::readLocation(platform::RegistryRoot root, const QString& path)
{
    platform::Registry& registry = platform::current().registry();
    QStringList keys;
    listKeys(registry, root, path, QString(), &keys);
    for (const QString& key : keys) {
        const QStringList pieces = key.split(QLatin1Char('/'));
        // Only keys whose second piece is Moniker are used, e.g. "X/Moniker": the value read there
        // is the moniker and the first piece, the sub-key name, becomes the identifier.
        if (pieces.size() < 2 || pieces.at(1) != QLatin1String("Moniker"))
            continue;
        QStringList valuePath = pieces;
        const QString valueName = valuePath.takeLast();
        QVariant value;
        registry.value(root, path + QLatin1Char('\\') + valuePath.join(QLatin1Char('\\')), valueName, &value);
        const QString moniker = value.toString().toLower();
        // An existing entry keeps its object and only takes the new identifier, so pointers
        // findContainer already returned see it; a moniker found in both locations keeps the
        // identifier read last.
        QSharedPointer<AppContainerEntry>& entry = m_containers[moniker];
        if (!entry)
            entry = QSharedPointer<AppContainerEntry>::create(AppContainerEntry{moniker, SecurityIdentifier()});
        entry->container = SecurityIdentifier(pieces.first());
    }
}

void AppContainerRegistry::onChange(const platform::AppContainerChange& change, void* context)
{
    auto* self = static_cast<AppContainerRegistry*>(context);
    if (!self)
        return;
    if (change.changeType == platform::AppContainerCreated) {
        qCDebug(lcTrace) << "App container created";
        QMutexLocker lock(&self->m_mutex);
        // A copy is iterated because loadUser inserts into m_loadedUsers; entries are added or
        // updated, never removed.
        if (self->m_windows8) {
            const QSet<SecurityIdentifier> users = self->m_loadedUsers;
            for (const SecurityIdentifier& user : users)
                self->loadUser(user);
        }
    } else if (change.changeType == platform::AppContainerDeleted) {
        qCDebug(lcTrace) << "App container deleted";
        QMutexLocker lock(&self->m_mutex);
    }
}
