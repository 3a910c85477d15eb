/*
 * Keeps one network snapshot behind m_mutex, fed by a watcher object that lives on its own
 * QThread; snapshot() and registerForChanges() both start it on first use. The watcher calls
 * publish() on that thread, which stores the snapshot, wakes callers waiting for the first reading
 * and, when the snapshot differs, calls every registration. Callbacks run outside m_mutex but
 * inside m_deliveryMutex, so unregistering waits for a delivery in progress. A caller that finds
 * no reading after three seconds reads the kernel's interfaces directly.
 */
#include "platform/linux/NetworkManagerClient.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include "platform/linux/KernelInterfaces.h"
#include "platform/linux/NetworkManagerWatcher.h"

namespace platform {
namespace linuxos {

namespace {
// The first reading takes a few calls to a local service; a manager that hangs must not hang the caller.
constexpr unsigned long firstReadingWaitMs = 3000;
} // namespace

NetworkManagerClient::NetworkManagerClient() = default;

NetworkManagerClient::~NetworkManagerClient()
{
    if (!m_thread)
        return;
    // The blocking call runs stop on the watcher's thread and returns after it, so the bus is
    // released before that thread's event loop quits and the objects are deleted.
    QMetaObject::invokeMethod(m_watcher, &NetworkManagerWatcher::stop, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_watcher;
    delete m_thread;
}

void NetworkManagerClient::start()
{
    // Called with m_mutex held.
    m_started = true;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("Network"));
    m_watcher = new NetworkManagerWatcher([this](const NetworkSnapshot& snapshot) { publish(snapshot); });
    m_watcher->moveToThread(m_thread);
    m_thread->start();
    QMetaObject::invokeMethod(m_watcher, &NetworkManagerWatcher::start, Qt::QueuedConnection);
    // The platform outlives the application, Qt's bus connections do not: let go of the bus as it quits.
    if (QCoreApplication* application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, m_watcher, &NetworkManagerWatcher::stop,
                         Qt::BlockingQueuedConnection);
}

NetworkSnapshot NetworkManagerClient::snapshot()
{
    QMutexLocker lock(&m_mutex);
    if (!m_started)
        start();
    // The first reading is published on the watcher's own thread, so waiting there could only time
    // out.
    if (!m_haveSnapshot && QThread::currentThread() != m_thread)
        m_firstReading.wait(&m_mutex, firstReadingWaitMs);
    if (!m_haveSnapshot) {
        // The lock is dropped before the kernel read, so other callers and publish are not held up
        // by it.
        lock.unlock();
        return KernelInterfaces::read();
    }
    return m_snapshot;
}

quintptr NetworkManagerClient::registerForChanges(const ChangeCallback& callback, void* context)
{
    QMutexLocker lock(&m_mutex);
    if (!m_started)
        start();
    const quintptr registration = m_nextRegistration++;
    m_registrations.insert(registration, Registration{callback, context});
    return registration;
}

bool NetworkManagerClient::unregisterForChanges(quintptr registration)
{
    // Both locks are taken in the same order as in publish, and holding m_deliveryMutex makes this
    // wait for a delivery in progress.
    QMutexLocker delivery(&m_deliveryMutex);
    QMutexLocker lock(&m_mutex);
    return m_registrations.remove(registration) > 0;
}

void NetworkManagerClient::publish(const NetworkSnapshot& snapshot)
{
    QMutexLocker delivery(&m_deliveryMutex);
    QMutexLocker lock(&m_mutex);
    const bool first = !m_haveSnapshot;
    const bool changed = first || snapshot != m_snapshot;
    m_snapshot = snapshot;
    m_haveSnapshot = true;
    if (first)
        m_firstReading.wakeAll();
    if (!changed)
        return;
    // Callbacks run on a copy and without m_mutex, so they may call snapshot() or
    // registerForChanges(); no registration can be removed meanwhile because removal needs
    // m_deliveryMutex.
    const QList<Registration> targets = m_registrations.values();
    lock.unlock();
    for (const Registration& target : targets)
        target.callback(target.context);
}

} // namespace linuxos
} // namespace platform
