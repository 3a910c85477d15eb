/*
 * Sends desktop notifications with an asynchronous Notify method call on a D-Bus connection and
 * never waits for the reply. A missing bus and a server error share one flag, so whichever failure
 * comes first is the only one logged.
 */
#include "gui/ui/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "logging/Logging.h"

DesktopNotifications::DesktopNotifications(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus) {}

bool DesktopNotifications::notify(const QString& title, const QString& message, int timeoutMs)
{
    if (!m_bus.isConnected()) {
        // Logging only the first failure keeps a desktop without a session bus from filling the
        // log on each message.
        if (!m_failureLogged)
            qCInfo(lcUi) << "No session bus: the message is not shown" << title;
        m_failureLogged = true;
        return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Application name, no notification to replace, the application's icon, summary, body, no actions, no hints.
    call << QStringLiteral("Lorvanta") << 0u << QStringLiteral("lorvanta") << title << message << QStringList()
         << QVariantMap() << timeoutMs;
    // The watcher is a child of this object and deletes itself once the reply arrives, so the call
    // never blocks the interface.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<quint32> reply = *finished;
        if (reply.isError() && !m_failureLogged) {
            qCInfo(lcUi) << "The desktop's notification server did not take the message:" << reply.error().message();
            m_failureLogged = true;
        }
        finished->deleteLater();
    });
    // True only means the call was sent; whether the server took it is reported later in the
    // lambda.
    return true;
}
