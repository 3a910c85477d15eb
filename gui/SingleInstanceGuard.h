#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// Makes sure one client runs per user session. The lock is a lock file in the user's runtime directory,
// named after a digest of the key: the system releases it when its process ends, so a client that
// crashed never blocks the next start.
class SingleInstanceGuard
{
public:
    explicit SingleInstanceGuard(const QString& key);
    ~SingleInstanceGuard();

    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when another process holds the lock (never when this guard holds it).
    bool isAnotherRunning();
    // Takes the lock; false when another client holds it.
    bool tryToRun();
    // Gives the lock up; the next client may start.
    void release();

    // Lower-case hexadecimal SHA-1 of the key's UTF-8 bytes followed by the salt's.
    static QString deriveKey(const QString& key, const QString& salt);
    QString lockFilePath() const;

private:
    QString m_key;
    QString m_lockKey;
    std::unique_ptr<QLockFile> m_lock;
};
