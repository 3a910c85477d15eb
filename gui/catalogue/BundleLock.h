#pragma once

#include <QAtomicPointer>
#include <QReadWriteLock>
#include <QThread>

// The recursive read-write lock of a bundle. Unlike QReadWriteLock it lets the thread that holds it for
// writing also take it for reading: a slot reached from a signal emitted under the write lock (stateChanged)
// may read the bundle without deadlocking its own thread.
class BundleLock
{
public:
    void lockForRead()
    {
        if (m_writer.loadAcquire() == QThread::currentThreadId()) {
            m_lock.lockForWrite();
            ++m_writeDepth;
            return;
        }
        m_lock.lockForRead();
    }

    void lockForWrite()
    {
        const Qt::HANDLE self = QThread::currentThreadId();
        m_lock.lockForWrite();
        if (m_writeDepth++ == 0)
            m_writer.storeRelease(self);
    }

    void unlock()
    {
        if (m_writer.loadAcquire() == QThread::currentThreadId() && --m_writeDepth == 0)
            m_writer.storeRelease(nullptr);
        m_lock.unlock();
    }

    // Scoped holders.
    struct Reader
    {
        explicit Reader(BundleLock& lock) : m_lock(lock) { m_lock.lockForRead(); }
        ~Reader() { m_lock.unlock(); }
        BundleLock& m_lock;
    };
    struct Writer
    {
        explicit Writer(BundleLock& lock) : m_lock(lock) { m_lock.lockForWrite(); }
        ~Writer() { m_lock.unlock(); }
        BundleLock& m_lock;
    };

private:
    QReadWriteLock m_lock{QReadWriteLock::Recursive};
    QAtomicPointer<void> m_writer;
    int m_writeDepth = 0; // changed only by the writer while it holds the lock
};
