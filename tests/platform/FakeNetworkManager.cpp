/*
 * Serves D-Bus Properties calls on a private bus connection from a table of path, interface and
 * property name to value. set() fills the table and handleMessage() reads it, both under one
 * mutex. The constructor connects under a fixed connection name, registers for the root and every
 * sub-path, then moves to its own thread. Later calls find the bus again by that name. GetAll
 * calls are counted per path.
 */
#include "FakeNetworkManager.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QMutexLocker>

namespace {
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
}

FakeNetworkManager::FakeNetworkManager(const QString& busAddress)
    : m_connectionName(QStringLiteral("fake-network-manager"))
{
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, m_connectionName);
    // Registration is tried only on a live connection; either failing leaves m_connected false.
    m_connected = bus.isConnected() && bus.registerVirtualObject(QLatin1String(root), this, QDBusConnection::SubPath);
    // Registering gives the object a child; both answer on the stand-in's thread from now on.
    m_thread.start();
    moveToThread(&m_thread);
}

FakeNetworkManager::~FakeNetworkManager()
{
    // The tree is unregistered and the bus disconnected before the thread is stopped and joined.
    QDBusConnection(m_connectionName).unregisterObject(QLatin1String(root), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_thread.quit();
    m_thread.wait();
}

bool FakeNetworkManager::registerName()
{
    return QDBusConnection(m_connectionName).registerService(QStringLiteral("org.freedesktop.NetworkManager"));
}

void FakeNetworkManager::set(const QString& path, const QString& interface, const QString& name, const QVariant& value,
                             bool announceIt)
{
    {
        // The lock covers only the table write; the signal is sent after it is released.
        QMutexLocker lock(&m_mutex);
        m_objects[path][interface].insert(name, value);
    }
    if (announceIt)
        announce(path, interface, {{name, value}});
}

void FakeNetworkManager::announce(const QString& path, const QString& interface, const QVariantMap& changed)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, propertiesInterface, QStringLiteral("PropertiesChanged"));
    // Sends the interface, the changed values and an empty list of invalidated names.
    signal << interface << changed << QStringList();
    QDBusConnection(m_connectionName).send(signal);
}

int FakeNetworkManager::getAllCount(const QString& path) const
{
    QMutexLocker lock(&m_mutex);
    return m_getAllCounts.value(path);
}

QString FakeNetworkManager::introspect(const QString&) const
{
    return {};
}

bool FakeNetworkManager::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    // Calls to any other interface, or with no interface argument, are reported as not handled.
    if (message.interface() != propertiesInterface || message.arguments().isEmpty())
        return false;
    const QString interface = message.arguments().at(0).toString();
    QMutexLocker lock(&m_mutex);
    // Only paths never given a value through set() get UnknownObject.
    if (!m_objects.contains(message.path())) {
        connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"), message.path()));
        return true;
    }
    // An interface never set on a known path gives an empty map, so GetAll answers it with no
    // properties instead of an error.
    const QVariantMap properties = m_objects.value(message.path()).value(interface);
    if (message.member() == QLatin1String("GetAll")) {
        // Counted under the same lock that guards the table, so getAllCount() sees each call.
        ++m_getAllCounts[message.path()];
        connection.send(message.createReply(QVariant::fromValue(properties)));
        return true;
    }
    // Get needs exactly two arguments and a property that was set; anything else gets InvalidArgs
    // naming the interface.
    if (message.member() == QLatin1String("Get") && message.arguments().size() == 2 &&
        properties.contains(message.arguments().at(1).toString())) {
        const QVariant value = properties.value(message.arguments().at(1).toString());
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
        return true;
    }
    connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), interface));
    return true;
}
