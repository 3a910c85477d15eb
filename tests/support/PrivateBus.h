#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A D-Bus daemon of the test's own, on an abstract socket of a random name: no file, so the length of the build
// folder's path cannot push its address past a socket path's limit. Its configuration, in a temporary folder, names
// no service folders and includes nothing from the machine, so nothing installed can slow it down or change it.
class PrivateBus
{
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Starts the daemon and waits for its address; false with error() telling why.
    bool start(int timeoutMs = 30000);
    QString address() const { return m_address; }
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

} // namespace testsupport
