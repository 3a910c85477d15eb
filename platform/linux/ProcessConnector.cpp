/*
 * Reads the kernel's process events from a netlink connector socket. open binds it to the
 * process-event group and sends the listen request; read then drains it. The socket does not
 * block, so read's loop stops at the first recv error. EAGAIN on an empty queue returns false.
 * ENOBUFS returns a Lost event with more cleared. Datagrams that readOne skips return true with
 * type None, so read goes on to the next one.
 */
#include "platform/linux/ProcessConnector.h"

#include <cerrno>
#include <cstring>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace linuxos {

ProcessConnector::~ProcessConnector()
{
    close();
}

bool ProcessConnector::open(int* error)
{
    m_fd = ::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
    if (m_fd < 0) {
        *error = errno;
        return false;
    }
    // SO_RCVBUFFORCE needs CAP_NET_ADMIN and its result is ignored. Without it the default buffer
    // stays, and overflow shows up sooner as Lost.
    const int size = 4 * 1024 * 1024;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
    sockaddr_nl address = {};
    address.nl_family = AF_NETLINK;
    // Joining the CN_IDX_PROC multicast group is how the kernel's broadcasts of process events
    // reach this socket.
    address.nl_groups = CN_IDX_PROC;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        *error = errno;
        close();
        return false;
    }
    // nlmsghdr, cn_msg, then the operation: laid out by hand (cn_msg ends in a flexible array).
    alignas(nlmsghdr) char request[NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    // The length covers the whole buffer, including the alignment padding that NLMSG_LENGTH adds.
    header->nlmsg_len = sizeof(request);
    // Connector messages travel as NLMSG_DONE; readOne also requires this type on what it
    // receives.
    header->nlmsg_type = NLMSG_DONE;
    header->nlmsg_pid = 0;
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->len = sizeof(proc_cn_mcast_op);
    // This operation asks the kernel to start delivering process events to listeners.
    const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
    std::memcpy(message->data, &op, sizeof(op));
    // A short send also counts as failure. The socket is closed on every failure path, so fd()
    // reads -1 after a failed open.
    if (::send(m_fd, &request, sizeof(request), 0) != static_cast<ssize_t>(sizeof(request))) {
        *error = errno;
        close();
        return false;
    }
    return true;
}

void ProcessConnector::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Resetting to -1 makes a second call, such as the destructor's after an explicit close, do
    // nothing.
    m_fd = -1;
}

bool ProcessConnector::readOne(Event* event, bool* more)
{
    // Each recv takes one datagram from the queue.
    const ssize_t n = ::recv(m_fd, m_buffer, sizeof(m_buffer), 0);
    if (n < 0) {
        *more = false;
        if (errno == ENOBUFS) {
            // Lost carries no pid. The caller only learns that some events between its reads are
            // missing.
            event->type = Event::Lost; // the queue overflowed: events were dropped
            return true;
        }
        return false;
    }
    *more = true;
    auto* header = reinterpret_cast<nlmsghdr*>(m_buffer);
    // Datagrams that are malformed or of another type are skipped by returning true, so read keeps
    // draining.
    if (!NLMSG_OK(header, n) || header->nlmsg_type != NLMSG_DONE)
        return true;
    const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(header));
    // Checks that the payload is long enough for proc_event's fixed part before event_data. It
    // also checks that the received bytes cover the netlink header, cn_msg and len.
    if (message->id.idx != CN_IDX_PROC || message->len < sizeof(proc_event) - sizeof(proc_event::event_data) ||
        size_t(n) < NLMSG_HDRLEN + sizeof(cn_msg) + message->len)
        return true;
    const auto* proc = reinterpret_cast<const proc_event*>(message->data);
    switch (proc->what) {
    case proc_event::PROC_EVENT_FORK:
        // A new thread has a pid that differs from its group's tgid, for example pid 4102 in tgid
        // 4100. Only a new process, where the two are equal, is reported.
        if (proc->event_data.fork.child_pid != proc->event_data.fork.child_tgid)
            return true; // a thread
        event->type = Event::Fork;
        event->pid = proc->event_data.fork.child_tgid;
        event->parentPid = proc->event_data.fork.parent_tgid;
        break;
    case proc_event::PROC_EVENT_EXEC:
        event->type = Event::Exec;
        event->pid = proc->event_data.exec.process_tgid;
        break;
    case proc_event::PROC_EVENT_EXIT:
        // Only the exit of the main thread (pid equal to tgid) ends the process; the exit of any
        // other thread is dropped.
        if (proc->event_data.exit.process_pid != proc->event_data.exit.process_tgid)
            return true;
        event->type = Event::Exit;
        event->pid = proc->event_data.exit.process_tgid;
        break;
    case proc_event::PROC_EVENT_UID:
        event->type = Event::Uid;
        event->pid = proc->event_data.id.process_tgid;
        // Only the real uid is kept; the effective uid in the same event is not read.
        event->uid = proc->event_data.id.r.ruid;
        break;
    // Any other event keeps type None, which read does not pass to the sink.
    default:
        break;
    }
    return true;
}

} // namespace linuxos
} // namespace platform
