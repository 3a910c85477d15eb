#pragma once

#include <QtGlobal>

namespace platform {
namespace linuxos {

// The kernel's process connector (netlink): fork, exec, exit and uid changes of every process, as datagrams.
class ProcessConnector
{
public:
    struct Event
    {
        enum Type { None, Fork, Exec, Exit, Uid, Lost };
        Type type = None;
        quint32 pid = 0;       // thread-group id of the process
        quint32 parentPid = 0; // Fork
        quint32 uid = 0;       // Uid: the real uid
    };

    ProcessConnector() = default;
    ~ProcessConnector();
    ProcessConnector(const ProcessConnector&) = delete;
    ProcessConnector& operator=(const ProcessConnector&) = delete;

    // Opens the socket and asks for events; false with *error (an errno) when that fails.
    bool open(int* error);
    void close();
    int fd() const { return m_fd; }
    // Reads what is queued without waiting; calls sink for each process event (threads are skipped).
    template <typename Sink> void read(Sink sink);

private:
    bool readOne(Event* event, bool* more);

    int m_fd = -1;
    char m_buffer[4096];
    int m_length = 0;
};

template <typename Sink> void ProcessConnector::read(Sink sink)
{
    bool more = true;
    while (more) {
        Event event;
        if (!readOne(&event, &more))
            break;
        if (event.type != Event::None)
            sink(event);
    }
}

} // namespace linuxos
} // namespace platform
