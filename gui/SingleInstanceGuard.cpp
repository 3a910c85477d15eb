/*
 * Allows one running instance per key by taking an exclusive, non-blocking flock on a file in the
 * runtime directory. The file's name is the SHA-1 of the key and a fixed salt. tryToRun takes the
 * lock and keeps its descriptor until release or destruction. isAnotherRunning only probes, taking
 * and dropping the lock.
 */
#include "gui/SingleInstanceGuard.h"

#include <QCryptographicHash>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "logging/Logging.h"
#include "platform/Platform.h"

SingleInstanceGuard::SingleInstanceGuard(const QString& key)
    : m_key(key), m_lockKey(deriveKey(key, QStringLiteral("_memLockKey")))
{
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    release();
}

QString SingleInstanceGuard::deriveKey(const QString& key, const QString& salt)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key.toUtf8());
    hash.addData(salt.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

QString SingleInstanceGuard::lockFilePath() const
{
    return platform::runtimeDirectory() + QLatin1Char('/') + m_lockKey + QStringLiteral(".lock");
}

SingleInstanceGuard::Result SingleInstanceGuard::lock(int* fd)
{
    const QString path = lockFilePath();
    // Open failures fill m_error and give Failed.
    const int descriptor = platform::openPrivateFile(path, O_RDWR | O_CREAT);
    if (descriptor < 0) {
        m_error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return Result::Failed;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // errno is kept before close, which may change it.
        const int error = errno;
        ::close(descriptor);
        // A lock held elsewhere gives HeldByAnother; the descriptor is closed on every failure
        // path.
        if (error == EWOULDBLOCK)
            return Result::HeldByAnother;
        m_error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
        return Result::Failed;
    }
    *fd = descriptor;
    return Result::Acquired;
}

bool SingleInstanceGuard::isAnotherRunning()
{
    // An instance holding its own lock reports no other.
    if (m_fd >= 0)
        return false;
    int fd = -1;
    const Result result = lock(&fd);
    if (result == Result::Acquired) {
        ::close(fd);
        return false;
    }
    // A failure to lock counts as no other instance.
    return result == Result::HeldByAnother;
}

SingleInstanceGuard::Result SingleInstanceGuard::tryToRun()
{
    // Calling again while holding the lock succeeds without locking twice.
    if (m_fd >= 0)
        return Result::Acquired;
    const Result result = lock(&m_fd);
    if (result == Result::Failed)
        qCWarning(lcClient).noquote() << "Single instance lock failed" << m_error;
    return result;
}

void SingleInstanceGuard::release()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
}
