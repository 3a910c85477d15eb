#include "platform/linux/SocketDestroyer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "logging/Logging.h"

namespace platform {
namespace linuxos {
namespace SocketDestroyer {

namespace {

// TCP states a connection can be cut in: everything but listening, closed and TIME_WAIT leftovers.
constexpr quint32 cuttableStates = (1u << 1) /*ESTABLISHED*/ | (1u << 2) /*SYN_SENT*/ | (1u << 3) /*SYN_RECV*/ |
                                   (1u << 4) /*FIN_WAIT1*/ | (1u << 5) /*FIN_WAIT2*/ | (1u << 8) /*CLOSE_WAIT*/ |
                                   (1u << 9) /*LAST_ACK*/ | (1u << 11) /*CLOSING*/;

// A listening socket takes incoming connections: cut unless it listens on loopback only.
constexpr quint32 listening = (1u << 10);

// A connected datagram socket reports itself as established; unconnected ones name each destination, which
// the send hooks judge, so only connected ones are cut.
constexpr quint32 connectedDatagram = (1u << 1);

struct Request
{
    nlmsghdr header;
    inet_diag_req_v2 body;
};

QSet<quint64> socketInodes(quint32 pid)
{
    QSet<quint64> inodes;
    QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& name : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(name));
        const ssize_t n = ::readlink(path.constData(), target, sizeof(target) - 1);
        if (n <= 0)
            continue;
        const QByteArray link(target, int(n));
        if (link.startsWith("socket:[") && link.endsWith(']'))
            inodes.insert(link.mid(8, link.size() - 9).toULongLong());
    }
    return inodes;
}

bool sendRequest(int fd, quint16 type, quint16 flags, quint8 family, quint8 protocol, const inet_diag_sockid* id,
                 quint32 states)
{
    Request request = {};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = flags;
    request.body.sdiag_family = family;
    request.body.sdiag_protocol = protocol;
    request.body.idiag_states = states;
    if (id)
        request.body.id = *id;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
           static_cast<ssize_t>(sizeof(request));
}

// Loopback is never refused, so what a program holds on it is never cut either.
bool isLoopback(quint8 family, const quint32 (&address)[4])
{
    if (family == AF_INET)
        return (ntohl(address[0]) >> 24) == 127;
    const bool mapped = address[0] == 0 && address[1] == 0 && address[2] == htonl(0xffff);
    if (mapped)
        return (ntohl(address[3]) >> 24) == 127;
    return address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == htonl(1);
}

struct Victim
{
    quint8 family;
    quint8 protocol;
    inet_diag_sockid id;
};

// Within the current network namespace: dumps TCP (listeners too) and connected UDP sockets of both families and
// destroys those in inodes.
int destroyHere(const QSet<quint64>& inodes, int* error)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    QVector<Victim> victims;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    struct Dump
    {
        quint8 family;
        quint8 protocol;
        quint32 states;
    };
    const Dump dumps[] = {{AF_INET, IPPROTO_TCP, cuttableStates | listening},
                          {AF_INET6, IPPROTO_TCP, cuttableStates | listening},
                          {AF_INET, IPPROTO_UDP, connectedDatagram},
                          {AF_INET6, IPPROTO_UDP, connectedDatagram}};
    for (const Dump& dump : dumps) {
        if (!sendRequest(fd, SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP, dump.family, dump.protocol, nullptr,
                         dump.states))
            continue;
        bool done = false;
        while (!done) {
            ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                // A listener has no peer: its own address tells whether it only serves loopback.
                const bool listener = dump.protocol == IPPROTO_TCP && msg->idiag_state == 10;
                const auto& address = listener ? msg->id.idiag_src : msg->id.idiag_dst;
                if (inodes.contains(msg->idiag_inode) && !isLoopback(msg->idiag_family, address))
                    victims.append(Victim{msg->idiag_family, dump.protocol, msg->id});
            }
        }
    }
    int destroyed = 0;
    for (const Victim& victim : qAsConst(victims)) {
        if (!sendRequest(fd, SOCK_DESTROY, NLM_F_REQUEST | NLM_F_ACK, victim.family, victim.protocol, &victim.id, ~0u))
            continue;
        char reply[512];
        ssize_t n = ::recv(fd, reply, sizeof(reply), 0);
        auto* h = reinterpret_cast<nlmsghdr*>(reply);
        if (n > 0 && NLMSG_OK(h, n) && h->nlmsg_type == NLMSG_ERROR) {
            const int code = static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
            if (code == 0)
                ++destroyed;
            else
                *error = -code;
        }
    }
    ::close(fd);
    if (destroyed == 0 && !victims.isEmpty() && *error)
        return -1;
    return destroyed;
}

} // namespace

int destroySocketsOf(const QVector<quint32>& pids, int* error)
{
    // Group the processes' sockets by the network namespace they live in.
    QHash<quint64, QPair<quint32, QSet<quint64>>> byNamespace;
    for (quint32 pid : pids) {
        struct stat ns = {};
        if (::stat(QStringLiteral("/proc/%1/ns/net").arg(pid).toLatin1().constData(), &ns) != 0)
            continue;
        auto& entry = byNamespace[ns.st_ino];
        entry.first = pid;
        entry.second += socketInodes(pid);
    }
    int total = 0;
    int firstError = 0;
    for (auto it = byNamespace.cbegin(); it != byNamespace.cend(); ++it) {
        if (it->second.isEmpty())
            continue;
        const quint32 pid = it->first;
        const QSet<quint64> inodes = it->second;
        int result = 0;
        int code = 0;
        // A thread of its own enters the namespace and ends with it, so no other thread of the process moves.
        std::thread worker([&] {
            const int nsFd =
                ::open(QStringLiteral("/proc/%1/ns/net").arg(pid).toLatin1().constData(), O_RDONLY | O_CLOEXEC);
            if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) {
                code = errno;
                result = -1;
            } else {
                result = destroyHere(inodes, &code);
            }
            if (nsFd >= 0)
                ::close(nsFd);
        });
        worker.join();
        if (result < 0) {
            qCWarning(lcPlatform) << "Cannot cut connections in the network namespace of process" << pid << code;
            if (!firstError)
                firstError = code;
            continue;
        }
        total += result;
    }
    if (total == 0 && firstError) {
        *error = firstError;
        return -1;
    }
    return total;
}

} // namespace SocketDestroyer
} // namespace linuxos
} // namespace platform
