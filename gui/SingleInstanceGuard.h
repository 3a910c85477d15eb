#pragma once

#include <QString>

// Makes sure one client runs per user session. The lock is an advisory lock on a file in the user's private
// runtime directory, named after a digest of the key: the system releases it when its process ends, so a
// client that crashed never blocks the next start.
class SingleInstanceGuard
{
public:
    enum class Result {
        Acquired,       // this guard holds the lock
        HeldByAnother,  // a running client holds it
        Failed          // the lock file cannot be created or locked (errorString() says why)
    };

    explicit SingleInstanceGuard(const QString& key);
    ~SingleInstanceGuard();

    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when another process (or another guard) holds the lock; never when this guard holds it.
    bool isAnotherRunning();
    // Takes the lock.
    Result tryToRun();
    // Gives the lock up; the next client may start.
    void release();

    // The lock file's path and the system's reason of the last failure.
    QString errorString() const { return m_error; }

    // Lower-case hexadecimal SHA-1 of the key's UTF-8 bytes followed by the salt's.
    static QString deriveKey(const QString& key, const QString& salt);
    QString lockFilePath() const;

private:
    Result lock(int* fd);

    QString m_key;
    QString m_lockKey;
    QString m_error;
    int m_fd = -1;
};
