#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QVariantMap>

// A NetworkManager stand-in on a private bus: answers org.freedesktop.DBus.Properties Get/GetAll for any object
// under /org/freedesktop/NetworkManager from a table the test fills, and emits PropertiesChanged when the test
// changes a value. It answers on a thread of its own, so a test thread waiting for the client never blocks it.
class FakeNetworkManager : public QDBusVirtualObject
{
    Q_OBJECT
public:
    static constexpr const char* root = "/org/freedesktop/NetworkManager";

    explicit FakeNetworkManager(const QString& busAddress);
    ~FakeNetworkManager() override;

    bool isConnected() const { return m_connected; }
    // Takes the manager's name on the bus (a manager that starts).
    bool registerName();

    // Sets one property; announce sends PropertiesChanged for it.
    void set(const QString& path, const QString& interface, const QString& name, const QVariant& value,
             bool announce = true);
    // Sends PropertiesChanged for a value as if it changed.
    void announce(const QString& path, const QString& interface, const QVariantMap& changed);
    // How many GetAll calls reached path.
    int getAllCount(const QString& path) const;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString m_connectionName;
    bool m_connected = false;
    QThread m_thread;
    mutable QMutex m_mutex;
    QHash<QString, QHash<QString, QVariantMap>> m_objects;
    QHash<QString, int> m_getAllCounts;
};
