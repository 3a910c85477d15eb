// A small network program for the platform tests: connects, sends and receives given byte counts, optionally
// inside a named network namespace and as another uid. Prints one line of results; exits 0, or with the errno of
// the call that failed (connect, send, recv) so a test can tell a refusal (EPERM) from other failures.
//
//   traffic_peer [--netns NAME] [--uid UID] serve PORT             TCP and UDP server on every address
//   traffic_peer [--netns NAME] [--uid UID] tcp ADDR PORT SEND RECV
//   traffic_peer [--netns NAME] [--uid UID] udp ADDR PORT COUNT SIZE
//   traffic_peer [--netns NAME] [--uid UID] hold ADDR PORT         connects, then reads until the connection ends
//   traffic_peer [--netns NAME] [--uid UID] udphold ADDR PORT      connects a UDP socket, then sends on it every
//                                                                  10 ms until a send fails
//   traffic_peer [--netns NAME] [--uid UID] listen ADDR PORT       listens on TCP, then accepts until accept fails
//
// The TCP server reads an 8-byte count first, then receives until the client shuts its side and sends the count
// back; the UDP server only receives.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool parseAddress(const char* text, int port, sockaddr_storage* address, socklen_t* length)
{
    std::memset(address, 0, sizeof(*address));
    auto* v4 = reinterpret_cast<sockaddr_in*>(address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        *length = sizeof(*v4);
        return true;
    }
    if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        *length = sizeof(*v6);
        return true;
    }
    return false;
}

int fail(const char* what)
{
    const int code = errno ? errno : 1;
    std::printf("%s failed errno=%d\n", what, code);
    std::fflush(stdout);
    return code;
}

bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

void serveTcpConnection(int fd)
{
    uint64_t want = 0;
    size_t got = 0;
    while (got < sizeof(want)) {
        const ssize_t n = ::recv(fd, reinterpret_cast<char*>(&want) + got, sizeof(want) - got, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        got += size_t(n);
    }
    static thread_local std::vector<char> buffer(16384, 'r');
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
    }
    while (want > 0) {
        const size_t chunk = want < buffer.size() ? size_t(want) : buffer.size();
        if (!sendAll(fd, buffer.data(), chunk))
            break;
        want -= chunk;
    }
    ::close(fd);
}

int serve(int port)
{
    int tcp = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int udp = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int off = 0, on = 1;
    for (int fd : {tcp, udp}) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in6 any = {};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0)
            return fail("bind");
    }
    if (::listen(tcp, 64) != 0)
        return fail("listen");
    std::printf("serving\n");
    std::fflush(stdout);
    std::thread([udp] {
        std::vector<char> buffer(65536);
        for (;;)
            if (::recv(udp, buffer.data(), buffer.size(), 0) < 0 && errno != EINTR)
                return;
    }).detach();
    for (;;) {
        const int fd = ::accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return fail("accept");
        }
        std::thread(serveTcpConnection, fd).detach();
    }
}

int tcpClient(const sockaddr_storage& address, socklen_t length, uint64_t send, uint64_t receive)
{
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("socket");
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return fail("connect");
    std::vector<char> buffer(16384, 's');
    if (!sendAll(fd, reinterpret_cast<const char*>(&receive), sizeof(receive)))
        return fail("send");
    uint64_t left = send;
    while (left > 0) {
        const size_t chunk = left < buffer.size() ? size_t(left) : buffer.size();
        if (!sendAll(fd, buffer.data(), chunk))
            return fail("send");
        left -= chunk;
    }
    ::shutdown(fd, SHUT_WR);
    uint64_t got = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("recv");
        if (n == 0)
            break;
        got += uint64_t(n);
    }
    ::close(fd);
    std::printf("sent=%llu received=%llu\n", static_cast<unsigned long long>(send + sizeof(receive)),
                static_cast<unsigned long long>(got));
    std::fflush(stdout);
    return got == receive ? 0 : 1;
}

int udpClient(const sockaddr_storage& address, socklen_t length, int count, int size)
{
    const int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("socket");
    std::vector<char> datagram(size_t(size), 'u');
    for (int i = 0; i < count; ++i) {
        // Unconnected sends, one destination each: what the sendmsg hooks see.
        if (::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address), length) !=
            static_cast<ssize_t>(datagram.size()))
            return fail("send");
        if (i % 64 == 63)
            ::usleep(1000); // lets the receiver keep up, so no datagram is dropped on the way
    }
    ::close(fd);
    std::printf("sent=%llu\n", static_cast<unsigned long long>(count) * unsigned(size));
    std::fflush(stdout);
    return 0;
}

int hold(const sockaddr_storage& address, socklen_t length)
{
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("socket");
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return fail("connect");
    const uint64_t nothing = 0;
    if (!sendAll(fd, reinterpret_cast<const char*>(&nothing), sizeof(nothing)))
        return fail("send");
    std::printf("connected\n");
    std::fflush(stdout);
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    if (n < 0)
        return fail("recv");
    std::printf("ended\n");
    return 0;
}

int listenOn(const sockaddr_storage& address, socklen_t length)
{
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("socket");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return fail("bind");
    if (::listen(fd, 16) != 0)
        return fail("listen");
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) {
        const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0 && errno != EINTR)
            return fail("accept");
        if (accepted >= 0)
            ::close(accepted);
    }
}

int udpHold(const sockaddr_storage& address, socklen_t length)
{
    const int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("socket");
    // A connected datagram socket sends without naming a destination: what the connect hooks saw once.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return fail("connect");
    const char datagram[16] = {};
    if (::send(fd, datagram, sizeof(datagram), 0) != static_cast<ssize_t>(sizeof(datagram)))
        return fail("send");
    std::printf("connected\n");
    std::fflush(stdout);
    for (;;) {
        ::usleep(10000);
        if (::send(fd, datagram, sizeof(datagram), 0) < 0 && errno != ECONNREFUSED)
            return fail("send");
    }
}

} // namespace

int main(int argc, char** argv)
{
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        const std::string option = argv[i];
        if (option == "--netns") {
            const std::string path = std::string("/run/netns/") + argv[i + 1];
            const int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0)
                return fail("setns");
            ::close(ns);
        } else if (option == "--uid") {
            const uid_t uid = static_cast<uid_t>(std::strtoul(argv[i + 1], nullptr, 10));
            if (::setgid(uid) != 0 || ::setuid(uid) != 0)
                return fail("setuid");
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (i >= argc)
        return 2;
    const std::string mode = argv[i];
    if (mode == "serve" && i + 1 < argc)
        return serve(std::atoi(argv[i + 1]));
    sockaddr_storage address;
    socklen_t length = 0;
    if (i + 2 >= argc || !parseAddress(argv[i + 1], std::atoi(argv[i + 2]), &address, &length))
        return 2;
    if (mode == "tcp" && i + 4 < argc)
        return tcpClient(address, length, std::strtoull(argv[i + 3], nullptr, 10),
                         std::strtoull(argv[i + 4], nullptr, 10));
    if (mode == "udp" && i + 4 < argc)
        return udpClient(address, length, std::atoi(argv[i + 3]), std::atoi(argv[i + 4]));
    if (mode == "hold")
        return hold(address, length);
    if (mode == "udphold")
        return udpHold(address, length);
    if (mode == "listen")
        return listenOn(address, length);
    return 2;
}
