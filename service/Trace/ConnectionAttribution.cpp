/*
 * Attributes traced traffic inside shared host processes. ownerServiceOf asks the platform's
 * owner-module tables which module owns the connection's local port and, when they name nothing,
 * guesses from well-known ports. serviceForConnection adds a per-process TCP cache keyed by
 * Connection and counts lookups and hits on the process. removeConnection drops entries from that
 * cache. fillIdentity copies process and application fields into a NetEvent.
 */
#include "service/Trace/ConnectionAttribution.h"

#include <QtEndian>

#include "logging/Logging.h"
#include "platform/IpHelper.h"
#include "platform/Platform.h"
#include "service/Trace/TracedApplication.h"

namespace ConnectionAttribution {

namespace {
// Returns the module of the first owner row whose local port matches; addresses are not compared.
// The result is empty for other address families, when a table call fails, or when no row matches.
QString ownerFromTables(const Connection& connection)
{
    const bool tcp = connection.kind == Connection::tcp;
    quint32 family = 0;
    switch (connection.localAddress.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        family = platform::FamilyInet;
        break;
    case QAbstractSocket::IPv6Protocol:
        family = platform::FamilyInet6;
        break;
    default:
        return QString();
    }
    platform::IpHelper& ip = platform::current().ipHelper();
    quint32 size = 0;
    // Each table is read in two steps. The first call, with no buffer, is expected to report an
    // insufficient buffer and set size; any other result is only logged, and the filling call is
    // made anyway.
    quint32 code =
        tcp ? ip.tcpOwnerModuleTable(family, nullptr, &size) : ip.udpOwnerModuleTable(family, nullptr, &size);
    if (code != platform::IpHelperInsufficientBuffer)
        qCDebug(lcTrace) << (tcp ? "Error calling GetExtendedTcpTable" : "Error calling GetExtendedUdpTable") << code;
    QVector<platform::OwnerModuleRow> rows;
    code = tcp ? ip.tcpOwnerModuleTable(family, &rows, &size) : ip.udpOwnerModuleTable(family, &rows, &size);
    if (code != 0) {
        qCDebug(lcTrace) << (tcp ? "Error getting extended tcp table" : "Error getting extended udp table") << code;
        return QString();
    }
    // Rows are compared in network byte order; for example, port 53 becomes 0x3500 on a
    // little-endian host.
    const quint16 port = qToBigEndian(connection.localPort);
    for (const platform::OwnerModuleRow& row : qAsConst(rows)) {
        if (row.localPort != port)
            continue;
        platform::OwnerModuleBasicInfo info;
        quint32 infoSize = 0;
        code = tcp ? ip.ownerModuleFromTcpEntry(row, nullptr, &infoSize)
                   : ip.ownerModuleFromUdpEntry(row, nullptr, &infoSize);
        if (code != platform::IpHelperInsufficientBuffer)
            qCDebug(lcTrace) << (tcp ? "Error calling GetOwnerModuleFromTcpEntry"
                                     : "Error calling GetOwnerModuleFromUdpEntry")
                             << code;
        code =
            tcp ? ip.ownerModuleFromTcpEntry(row, &info, &infoSize) : ip.ownerModuleFromUdpEntry(row, &info, &infoSize);
        if (code != 0) {
            qCDebug(lcTrace) << (tcp ? "Error GetOwnerModuleFromTcpEntry" : "Error GetOwnerModuleFromUdpEntry") << code;
            return QString();
        }
        return info.moduleName;
    }
    return QString();
}

QString moduleList(const QSharedPointer<TracedProcess>& process)
{
    return QLatin1Char('(') + QStringList(process->modules.keys()).join(QStringLiteral(", ")) + QLatin1Char(')');
}
} // namespace

QString ownerServiceOf(const Connection& connection)
{
    const QAbstractSocket::NetworkLayerProtocol protocol = connection.localAddress.protocol();
    if (protocol != QAbstractSocket::IPv4Protocol && protocol != QAbstractSocket::IPv6Protocol)
        return QString();
    const QString name = ownerFromTables(connection);
    if (!name.isEmpty())
        return name;
    const bool udp = connection.kind == Connection::udp;
    // Fallback by port: remote 53 or 5355 gives Dnscache for either kind. Remote 67 gives Dhcp
    // only from local 68, and remote 546 or 547 gives it only over IPv6. Port 1900 gives SSDPSRV
    // only for UDP, whether it is the remote port here or the local port below.
    switch (connection.remotePort) {
    case 53:
    case 5355:
        return QStringLiteral("Dnscache");
    case 67:
        if (connection.localPort == 68)
            return QStringLiteral("Dhcp");
        break;
    case 546:
    case 547:
        if (protocol == QAbstractSocket::IPv6Protocol)
            return QStringLiteral("Dhcp");
        break;
    case 1900:
        if (udp)
            return QStringLiteral("SSDPSRV");
        break;
    default:
        break;
    }
    if (connection.localPort == 1900 && udp)
        return QStringLiteral("SSDPSRV");
    return QString();
}

QString serviceForConnection(const QSharedPointer<TracedProcess>& process, const Connection& connection)
{
    QString name = ownerServiceOf(connection);
    // Only TCP names are cached. A cached entry overrides the fresh lookup, and the first
    // non-empty name seen is stored, so it sticks until removeConnection drops it. UDP names are
    // only checked against the process's modules.
    if (connection.kind == Connection::tcp) {
        ++process->lookups;
        const auto cached = process->connections.constFind(connection);
        if (cached != process->connections.constEnd()) {
            ++process->hits;
            name = *cached;
        } else if (!name.isEmpty()) {
            if (!process->modules.contains(name))
                qCDebug(lcTrace).noquote()
                    << "TCP Process does not contain module" << name << "modules are" << moduleList(process);
            qCDebug(lcTrace).noquote() << "Adding" << connection.key();
            process->connections.insert(connection, name);
        }
    } else if (!name.isEmpty() && !process->modules.contains(name)) {
        qCDebug(lcTrace).noquote() << "UDP Process does not contain module" << name << "modules are"
                                   << moduleList(process);
    }
    return name;
}

void removeConnection(const QSharedPointer<TracedProcess>& process, const Connection& connection)
{
    // The name serves only the log line below. This call also counts a lookup and may insert the
    // very entry that is removed next.
    const QString name = serviceForConnection(process, connection);
    const int removed = process->connections.remove(connection);
    qCDebug(lcTrace).noquote() << "Removed connection" << connection.key() << "result" << removed << "pid"
                               << process->pid << name;
}

void fillIdentity(NetEvent& event, qint32 pid, const QSharedPointer<TracedProcess>& process, const QString& serviceName)
{
    event.user = process->userSid;
    event.applicationId = process->imagePath;
    event.pid = pid;
    event.processFlags = process->flags;
    const QSharedPointer<TracedApplication> app = process->application.toStrongRef();
    // Without the parent application, only the process fields above are filled.
    if (!app) {
        qCWarning(lcTrace) << "Inconsistent process cache : no parent app for process" << pid;
        return;
    }
    event.imagePath = app->imagePath;
    event.applicationName = app->key;
    event.container = app->container;
    event.appContainerType = app->kind;
    event.containerName = app->containerName;
    // App-container processes report their package application id as the module; all others report
    // the given service name, which may be empty.
    event.module = (process->flags & TracedProcess::InAppContainer) ? process->packageApplicationId : serviceName;
}

} // namespace ConnectionAttribution
