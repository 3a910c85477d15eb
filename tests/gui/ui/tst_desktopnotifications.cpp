// Messages for desktops without a tray that shows them go to the notification server on the session bus: a
// stand-in server on a private bus the test starts receives them as the desktop's would.
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QVariantMap>

#include "gui/ui/DesktopNotifications.h"
#include "tests/support/PrivateBus.h"

namespace {

// Keeps only the Notify arguments the test compares; replacesId, actions and hints are dropped.
struct Received
{
    QString appName;
    QString icon;
    QString summary;
    QString body;
    int timeout = 0;
};

// What the desktop's notification server answers.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Every Notify call is appended in arrival order; the test polls its size to see a delivery.
    QList<Received> received;

public slots:
    // Exported as a D-Bus method through ExportAllSlots, so the signature must match the call the
    // client makes. The returned id is the list size after the append, so the first call answers 1
    // and the second 2.
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        received.append({appName, icon, summary, body, timeout});
        return uint(received.size());
    }
};

} // namespace

// All tests share one private bus started once. Each test opens its own named connections and
// disconnects them by name at its end.
class TestDesktopNotifications : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void messageReachesTheServer();
    void noServerIsLoggedOnce();

private:
    testsupport::PrivateBus m_bus;
    QString m_address;
};

void TestDesktopNotifications::initTestCase()
{
    // Machines without dbus-daemon skip the whole case instead of failing it.
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("dbus-daemon is not installed");
    // m_address is read only after start succeeded; on failure the bus's own error text is shown.
    QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
    m_address = m_bus.address();
}

void TestDesktopNotifications::cleanupTestCase()
{
}

void TestDesktopNotifications::messageReachesTheServer()
{
    // Distinct connection names give the server and the client two separate connections to the
    // same bus.
    QDBusConnection serverBus = QDBusConnection::connectToBus(m_address, QStringLiteral("server"));
    NotificationServer server;
    QVERIFY(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                     QDBusConnection::ExportAllSlots));
    // Claims the well-known name the client sends to; this fails if another connection already
    // owns it.
    QVERIFY(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    DesktopNotifications notifications(QDBusConnection::connectToBus(m_address, QStringLiteral("client")));
    // notify returning true only means the call went out: noServerIsLoggedOnce gets true even with
    // no server.
    QVERIFY(notifications.notify(QStringLiteral("Enabled (Wi-Fi - Alice's phone)"),
                                 QStringLiteral("Only selected apps will be able to access the internet"), 4000));
    // Delivery is asynchronous; QTRY keeps processing events for up to 5000 ms so the server
    // connection can dispatch the call.
    QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 1, 5000);
    const Received& got = server.received.first();
    // Application name and icon come from DesktopNotifications itself, not from the caller.
    QCOMPARE(got.appName, QStringLiteral("Lorvanta"));
    QCOMPARE(got.icon, QStringLiteral("lorvanta"));
    QCOMPARE(got.summary, QStringLiteral("Enabled (Wi-Fi - Alice's phone)"));
    QCOMPARE(got.body, QStringLiteral("Only selected apps will be able to access the internet"));
    QCOMPARE(got.timeout, 4000);
    // Giving up the name matters: noServerIsLoggedOnce relies on nobody owning it on this bus.
    serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    serverBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
}

// Counts log lines matching either phrase across both halves of noServerIsLoggedOnce. It is a
// global because the handler is a plain function pointer and cannot capture state.
int failureLines = 0;
QtMessageHandler previousHandler = nullptr;
// Counts only the two failure phrases, then forwards every message so normal output still appears.
void countFailures(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("notification server did not take")) ||
        message.contains(QLatin1String("No session bus")))
        ++failureLines;
    previousHandler(type, context, message);
}

void TestDesktopNotifications::noServerIsLoggedOnce()
{
    // The handler is installed before any notify call so the later asynchronous refusal is caught.
    // The scope guard restores the old handler even when a QVERIFY returns early.
    previousHandler = qInstallMessageHandler(countFailures);
    auto restore = qScopeGuard([] { qInstallMessageHandler(previousHandler); });
    // No connection owns the notification name here, so both calls are refused later,
    // asynchronously.
    DesktopNotifications notifications(QDBusConnection::connectToBus(m_address, QStringLiteral("lonely")));
    QVERIFY(notifications.notify(QStringLiteral("Enabled"), QStringLiteral("one"), 4000));
    QVERIFY(notifications.notify(QStringLiteral("Disabled"), QStringLiteral("two"), 4000));
    QTRY_COMPARE_WITH_TIMEOUT(failureLines, 1, 5000);
    // The second refusal arrives too, and is not logged again.
    QTest::qWait(300);
    QCOMPARE(failureLines, 1);
    QDBusConnection::disconnectFromBus(QStringLiteral("lonely"));

    // A connection name that was never connected yields a disconnected QDBusConnection, so notify
    // fails at once.
    DesktopNotifications noBus(QDBusConnection(QStringLiteral("no such connection")));
    QVERIFY(!noBus.notify(QStringLiteral("Enabled"), QStringLiteral("three"), 4000));
    QVERIFY(!noBus.notify(QStringLiteral("Enabled"), QStringLiteral("four"), 4000));
    // Checked without waiting because this failure is logged inside notify. Two calls raise the
    // count only from 1 to 2.
    QCOMPARE(failureLines, 2);
}

QTEST_GUILESS_MAIN(TestDesktopNotifications)
#include "tst_desktopnotifications.moc"
