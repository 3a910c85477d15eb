#pragma once

#include <QSharedPointer>
#include <QString>

#include "service/Trace/NetEvent.h"
#include "service/Trace/TracedProcess.h"

// Attribution of traced traffic: which service inside a shared host owns a connection, and the identity
// a NetEvent carries. Trace thread only.
namespace ConnectionAttribution {

// The service that owns the connection's local end, from the owner tables or the well-known ports.
QString ownerServiceOf(const Connection& connection);
// The owner service, remembered per process for TCP connections.
QString serviceForConnection(const QSharedPointer<TracedProcess>& process, const Connection& connection);
// Forgets a TCP connection of the process.
void removeConnection(const QSharedPointer<TracedProcess>& process, const Connection& connection);
// Fills the event's identity from the process and its application.
void fillIdentity(NetEvent& event, qint32 pid, const QSharedPointer<TracedProcess>& process,
                  const QString& serviceName);

} // namespace ConnectionAttribution
