#include "platform/linux/NetworkManagerWatcher.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariantMap>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include "logging/Logging.h"
#include "platform/linux/KernelInterfaces.h"
#include "platform/linux/NetworkManagerReader.h"

namespace platform {
namespace linuxos {

namespace {
constexpr int maxBusAddressLength = 1024;
QAtomicInt connectionCounter;

// The properties of an access point that matter here; its signal strength changes every few seconds.
bool accessPointChangeMatters(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 ||
        arguments.at(0).toString() != QLatin1String("org.freedesktop.NetworkManager.AccessPoint"))
        return true;
    if (arguments.at(1).userType() != qMetaTypeId<QDBusArgument>())
        return true;
    const QDBusArgument argument = arguments.at(1).value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a{sv}"))
        return true;
    const QVariantMap changed = qdbus_cast<QVariantMap>(argument);
    for (const char* name : {"Ssid", "HwAddress", "Mode"})
        if (changed.contains(QLatin1String(name)))
            return true;
    return false;
}
} // namespace

NetworkManagerWatcher::NetworkManagerWatcher(Publish publish) : m_publish(std::move(publish)) {}

NetworkManagerWatcher::~NetworkManagerWatcher()
{
    if (m_kernelSocket >= 0)
        ::close(m_kernelSocket);
}

void NetworkManagerWatcher::start()
{
    m_connectionName = QStringLiteral("lorvanta-network-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    // libdbus reads DBUS_SYSTEM_BUS_ADDRESS once per process; reading it here lets each client pick its bus.
    const QByteArray address = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    QDBusConnection bus = !address.isEmpty() && address.size() <= maxBusAddressLength
                              ? QDBusConnection::connectToBus(QString::fromUtf8(address), m_connectionName)
                              : QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_connectionName);
    m_connected = true;
    if (bus.isConnected()) {
        const QString service = QLatin1String(NetworkManagerReader::service);
        const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
        // Any object of the manager: itself, its devices, active connections and access points.
        bus.connect(service, QString(), properties, QStringLiteral("PropertiesChanged"), this,
                    SLOT(busSignal(QDBusMessage)));
        bus.connect(service, QString(), QLatin1String(NetworkManagerReader::managerInterface),
                    QStringLiteral("StateChanged"), this, SLOT(busSignal(QDBusMessage)));
        bus.connect(service, QString(), QLatin1String(NetworkManagerReader::deviceInterface),
                    QStringLiteral("StateChanged"), this, SLOT(busSignal(QDBusMessage)));
        auto* presence = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(presence, &QDBusServiceWatcher::serviceOwnerChanged, this, &NetworkManagerWatcher::changed);
    }
    openKernelSocket();
    reread();
}

void NetworkManagerWatcher::stop()
{
    m_stopped = true;
    // The presence watcher and the signal subscriptions belong to the connection: they go before it.
    qDeleteAll(findChildren<QDBusServiceWatcher*>());
    delete m_kernelNotifier;
    m_kernelNotifier = nullptr;
    if (m_kernelSocket >= 0)
        ::close(m_kernelSocket);
    m_kernelSocket = -1;
    // After the application has gone, Qt's bus connections have already been shut down.
    if (m_connected && QCoreApplication::instance())
        QDBusConnection::disconnectFromBus(m_connectionName);
    m_connected = false;
}

void NetworkManagerWatcher::busSignal(const QDBusMessage& message)
{
    if (accessPointChangeMatters(message))
        changed();
}

void NetworkManagerWatcher::changed()
{
    if (m_stopped)
        return;
    // Signals of one change arrive together: one reading (and one notification) for all of them.
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, &NetworkManagerWatcher::reread);
}

void NetworkManagerWatcher::reread()
{
    m_pending = false;
    if (m_stopped)
        return;
    NetworkSnapshot snapshot;
    const NetworkManagerReader reader{QDBusConnection(m_connectionName)};
    m_managerRunning = reader.read(&snapshot);
    if (!m_managerRunning) {
        snapshot = KernelInterfaces::read();
        if (!m_absenceLogged)
            qCInfo(lcPlatform) << "NetworkManager is not running: network cost unknown";
        m_absenceLogged = true;
    } else {
        if (m_absenceLogged)
            qCInfo(lcPlatform) << "NetworkManager is running: network cost from NetworkManager";
        m_absenceLogged = false;
    }
    m_publish(snapshot);
}

void NetworkManagerWatcher::openKernelSocket()
{
    m_kernelSocket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_kernelSocket < 0)
        return;
    sockaddr_nl address = {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(m_kernelSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(m_kernelSocket);
        m_kernelSocket = -1;
        return;
    }
    m_kernelNotifier = new QSocketNotifier(m_kernelSocket, QSocketNotifier::Read, this);
    connect(m_kernelNotifier, &QSocketNotifier::activated, this, &NetworkManagerWatcher::kernelChanged);
}

void NetworkManagerWatcher::kernelChanged()
{
    // Only the kind of message matters: drain the socket.
    char buffer[8192];
    while (::recv(m_kernelSocket, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
    }
    // With NetworkManager its own signals tell of changes; the kernel's are the only word without it.
    if (!m_managerRunning)
        changed();
}

} // namespace linuxos
} // namespace platform
