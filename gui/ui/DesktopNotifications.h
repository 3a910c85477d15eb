#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// The desktop's notification server (org.freedesktop.Notifications on the session bus), for desktops where the
// tray icon's own messages are not shown: no tray host, or one that does not show messages. Calls never wait for
// the server; a server that is missing or refuses is logged once.
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    explicit DesktopNotifications(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Sends the notification; false when there is no bus to send it on.
    bool notify(const QString& title, const QString& message, int timeoutMs);

private:
    QDBusConnection m_bus;
    bool m_failureLogged = false;
};
