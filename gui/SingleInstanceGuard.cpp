#include "gui/SingleInstanceGuard.h"

#include <QCryptographicHash>

#include "logging/Logging.h"
#include "platform/Platform.h"

SingleInstanceGuard::SingleInstanceGuard(const QString& key)
    : m_key(key), m_lockKey(deriveKey(key, QStringLiteral("_memLockKey")))
{
    m_lock.reset(new QLockFile(lockFilePath()));
    // A lock is never stale by age, only when its owner is gone (the lock file detects that itself).
    m_lock->setStaleLockTime(0);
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

bool SingleInstanceGuard::isAnotherRunning()
{
    if (m_lock->isLocked())
        return false;
    if (m_lock->tryLock(0)) {
        m_lock->unlock();
        return false;
    }
    return true;
}

bool SingleInstanceGuard::tryToRun()
{
    if (isAnotherRunning())
        return false;
    if (m_lock->isLocked())
        return true;
    if (!m_lock->tryLock(0)) {
        qCDebug(lcClient) << "Single instance lock failed" << m_lock->error();
        return false;
    }
    return true;
}

void SingleInstanceGuard::release()
{
    if (m_lock && m_lock->isLocked())
        m_lock->unlock();
}
