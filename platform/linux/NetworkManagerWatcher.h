#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>

#include "platform/linux/NetworkSnapshot.h"

class QSocketNotifier;

namespace platform {
namespace linuxos {

// Lives on the network thread: keeps a connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set),
// follows NetworkManager's change signals and its presence on the bus, and the kernel's link and address
// changes, and after each batch of them reads the machine again and hands the snapshot to publish. Without
// NetworkManager the snapshot comes from the kernel, and the log says so once.
class NetworkManagerWatcher : public QObject
{
    Q_OBJECT
public:
    using Publish = std::function<void(const NetworkSnapshot&)>;
    explicit NetworkManagerWatcher(Publish publish);
    ~NetworkManagerWatcher() override;

public slots:
    // Connects, subscribes and publishes the first snapshot.
    void start();
    // Lets go of the bus and the kernel socket for good; called on the network thread when the application quits
    // (Qt's bus connections end with it) and before the thread ends.
    void stop();

private slots:
    void busSignal(const QDBusMessage& message);
    void changed();
    void reread();
    void kernelChanged();

private:
    void openKernelSocket();

    Publish m_publish;
    QString m_connectionName;
    bool m_connected = false;
    bool m_stopped = false;
    bool m_pending = false;
    bool m_managerRunning = false;
    bool m_absenceLogged = false;
    int m_kernelSocket = -1;
    QSocketNotifier* m_kernelNotifier = nullptr;
};

} // namespace linuxos
} // namespace platform
