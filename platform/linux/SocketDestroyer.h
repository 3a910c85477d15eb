#pragma once

#include <QSet>
#include <QVector>

namespace platform {
namespace linuxos {

// Cuts established TCP connections of given processes through the socket diagnostics netlink (SOCK_DESTROY).
// The diagnostics interface sees one network namespace: the request is made from a thread that first enters
// the namespace of the processes, and only sockets those processes hold (by socket inode) are destroyed.
namespace SocketDestroyer {

// Destroys the TCP sockets the processes hold; returns how many were destroyed, -1 with errno-like *error
// when a namespace could not be entered or the kernel refused.
int destroySocketsOf(const QVector<quint32>& pids, int* error);

} // namespace SocketDestroyer
} // namespace linuxos
} // namespace platform
