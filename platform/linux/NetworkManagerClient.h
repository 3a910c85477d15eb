#pragma once

#include <QHash>
#include <QMutex>
#include <QWaitCondition>

#include <functional>

#include "platform/linux/NetworkSnapshot.h"

class QThread;

namespace platform {
namespace linuxos {

class NetworkManagerWatcher;

// The network facilities' one view of the machine's networking: a snapshot kept current by a watcher on a
// thread of its own (NetworkManager over the system bus, or the kernel without it), and the change
// registrations that hear of every new snapshot on that thread. Nothing starts before the first use, so a
// program that never asks about networks never touches the bus. Any thread.
class NetworkManagerClient
{
public:
    using ChangeCallback = std::function<void(void* context)>;

    NetworkManagerClient();
    ~NetworkManagerClient();

    // The current snapshot; the first call starts the watcher and waits (briefly) for its first reading.
    NetworkSnapshot snapshot();

    quintptr registerForChanges(const ChangeCallback& callback, void* context);
    // Returns only after a delivery in progress has finished; false for an unknown registration.
    bool unregisterForChanges(quintptr registration);

private:
    struct Registration
    {
        ChangeCallback callback;
        void* context = nullptr;
    };

    void start();
    // On the watcher's thread: keeps the snapshot and tells the registrations when it changed.
    void publish(const NetworkSnapshot& snapshot);

    QMutex m_mutex;
    QWaitCondition m_firstReading;
    bool m_started = false;
    bool m_haveSnapshot = false;
    NetworkSnapshot m_snapshot;
    QHash<quintptr, Registration> m_registrations;
    quintptr m_nextRegistration = 1;
    QMutex m_deliveryMutex;
    QThread* m_thread = nullptr;
    NetworkManagerWatcher* m_watcher = nullptr;
};

} // namespace linuxos
} // namespace platform
