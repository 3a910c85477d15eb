/*
 * Gives a traced Connection its value semantics: equality over kind, both addresses and both
 * ports, a hash consistent with that equality, and a readable key used in logs and debug output.
 * It also names NetEvent kinds and container types for printing.
 */
#include "service/Trace/NetEvent.h"

#include <QDebug>

namespace {
// An address folded to 32 bits for hashing: IPv4 as its value, IPv6 as the exclusive-or of its bytes.
quint32 fold(const QHostAddress& address)
{
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        return address.toIPv4Address();
    case QAbstractSocket::IPv6Protocol: {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        quint8 folded = 0;
        for (int i = 0; i < 16; ++i)
            folded ^= bytes[i];
        // The IPv6 result fits in one byte, 0 to 255.
        return folded;
    }
    default:
        return 0;
    }
}
} // namespace

Connection::Connection(datagramKind kind, const QHostAddress& localAddress, quint16 localPort,
                       const QHostAddress& remoteAddress, quint16 remotePort)
    : localAddress(localAddress), remoteAddress(remoteAddress), localPort(localPort), remotePort(remotePort), kind(kind)
{
}

bool Connection::operator==(const Connection& other) const
{
    return localAddress == other.localAddress && remoteAddress == other.remoteAddress && localPort == other.localPort &&
           remotePort == other.remotePort && kind == other.kind;
}

QString Connection::key() const
{
    return QStringLiteral("%1/%2:%3/%4:%5")
        .arg(kind == tcp ? QStringLiteral("tcp") : QStringLiteral("udp"), localAddress.toString())
        .arg(localPort)
        .arg(remoteAddress.toString())
        .arg(remotePort);
}

bool Connection::isLocal() const
{
    // A connection is local when either end is loopback or both ends share an address.
    return localAddress.isLoopback() || remoteAddress.isLoopback() || localAddress == remoteAddress;
}

uint qHash(const Connection& connection, uint seed)
{
    // Exclusive-or makes the hash symmetric, so swapping the local and remote ends gives the same
    // hash, while operator== still tells them apart.
    const uint h = fold(connection.localAddress) ^ connection.localPort ^ fold(connection.remoteAddress) ^
                   connection.remotePort ^ uint(connection.kind);
    return h ^ seed;
}

QString NetEvent::typeName(qint32 appContainerType)
{
    switch (appContainerType) {
    case 1:
        return QStringLiteral("SERV");
    case 2:
        return QStringLiteral("CONT");
    default:
        return QStringLiteral("NORM");
    }
}

QString NetEvent::kindName(qint32 kind)
{
    // The array is indexed by the kind's value, so its order must match NetEvent's kinds.
    // Out-of-range kinds print as their number.
    static const char* const names[] = {"Connect", "Disconnect", "Send", "Receive", "Launched", "Terminated"};
    if (kind < 0 || kind > Terminated)
        return QString::number(kind);
    return QLatin1String(names[kind]);
}

QDebug operator<<(QDebug debug, const Connection& connection)
{
    // The saver restores the stream's quoting and spacing after this output.
    QDebugStateSaver saver(debug);
    debug.noquote() << connection.key();
    return debug;
}

QDebug operator<<(QDebug debug, const NetEvent& event)
{
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << NetEvent::kindName(event.eventKind) << ' '
                              << NetEvent::typeName(event.appContainerType) << ' ' << event.applicationName << " ["
                              << event.module << "] pid " << event.pid << " size " << event.size << ' '
                              << event.connection.key();
    return debug;
}
