#pragma once

#include <QHostAddress>
#include <QMetaType>
#include <QObject>
#include <QString>

#include "common/SecurityIdentifier.h"

// One transport association as the trace sees it: this machine's end and the peer's end.
class Connection
{
    Q_GADGET
public:
    enum datagramKind : qint32 { undef = 0, tcp = 1, udp = 2 };
    Q_ENUM(datagramKind)

    Connection() = default;
    Connection(datagramKind kind, const QHostAddress& localAddress, quint16 localPort,
               const QHostAddress& remoteAddress, quint16 remotePort);

    QHostAddress localAddress;
    QHostAddress remoteAddress;
    quint16 localPort = 0;
    quint16 remotePort = 0;
    datagramKind kind = undef;

    bool operator==(const Connection& other) const;
    bool operator!=(const Connection& other) const { return !(*this == other); }

    // "tcp/local:port/remote:port", used in log lines.
    QString key() const;
    // Traffic that never leaves the machine: a loopback end, or both ends the same address.
    bool isLocal() const;
};

uint qHash(const Connection& connection, uint seed = 0);

// One traced event with the identity of the application it belongs to; copied from the trace thread to
// its owner by queued signal.
class NetEvent
{
    Q_GADGET
public:
    enum eventKind : qint32 { Connect = 0, Disconnect = 1, Send = 2, Receive = 3, Launched = 4, Terminated = 5 };
    Q_ENUM(eventKind)

    NetEvent() = default;
    explicit NetEvent(qint32 kind) : eventKind(kind) {}

    QString applicationName;
    SecurityIdentifier container;
    QString applicationId;
    QString module;
    SecurityIdentifier user;
    QString imagePath;
    QString containerName;
    qint32 size = 0;
    qint32 pid = 0;
    qint32 processFlags = 0;
    qint32 appContainerType = 0;
    Connection connection;
    qint32 eventKind = Connect;

    // "NORM", "SERV" or "CONT".
    static QString typeName(qint32 appContainerType);
    // Name of an event kind ("Send", ...), for log lines.
    static QString kindName(qint32 kind);
};

QDebug operator<<(QDebug debug, const Connection& connection);
QDebug operator<<(QDebug debug, const NetEvent& event);

Q_DECLARE_METATYPE(Connection)
Q_DECLARE_METATYPE(NetEvent)
