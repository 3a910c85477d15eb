/*
 * Keeps one process-wide Platform behind a mutex. current() creates it on first use from
 * LORVANTA_PLATFORM or the build's default, and setInstance or resetInstance replace or drop it.
 * The rest checks or creates per-user private directories and opens files in them without
 * following symbolic links. When create or runtimeDirectory fail, they end the process with status
 * 1 and do not return.
 */
#include "platform/Platform.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/Logging.h"

namespace platform {

Platform::~Platform() = default;

namespace {
// Every read or write of instance holds this mutex.
QMutex instanceMutex;
QSharedPointer<Platform> instance;

// The implementation named by LORVANTA_PLATFORM, else the build's default. A platform that is not built or
// cannot start ends the process with a clear message: a program never runs on a machine it did not ask for.
QSharedPointer<Platform> create()
{
    QString key = QString::fromLocal8Bit(qgetenv("LORVANTA_PLATFORM"));
    if (key.isEmpty())
        key = defaultPlatformName();
    QString error;
    const QSharedPointer<Platform> platform = createBuiltin(key, &error);
    if (!platform) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        // Both streams are flushed by hand because _exit skips the stdio flushing that exit would
        // do.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(1);
    }
    return platform;
}
} // namespace

Platform& current()
{
    QMutexLocker lock(&instanceMutex);
    // Creating the platform under the lock means concurrent first calls build only one platform.
    if (!instance)
        instance = create();
    return *instance;
}

void setInstance(const QSharedPointer<Platform>& platform)
{
    QMutexLocker lock(&instanceMutex);
    instance = platform;
}

void resetInstance()
{
    QMutexLocker lock(&instanceMutex);
    instance.reset();
}

bool ensurePrivateDirectory(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    auto fail = [&](const QString& reason) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, reason);
        return false;
    };
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return fail(QStringLiteral("not an absolute path"));
    // EEXIST is accepted so an existing path goes on to the lstat checks, which decide whether it
    // can be used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info = {};
    // lstat, not stat, so a symbolic link is examined itself rather than its target.
    if (::lstat(native.constData(), &info) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(info.st_mode))
        return fail(QStringLiteral("is a symbolic link"));
    if (!S_ISDIR(info.st_mode))
        return fail(QStringLiteral("is not a directory"));
    if (info.st_uid != ::geteuid())
        return fail(QStringLiteral("is owned by uid %1, not by uid %2").arg(info.st_uid).arg(::geteuid()));
    // 07777 keeps the permission, setuid, setgid and sticky bits. For example, 040700 masks to
    // 0700 and passes, while 041777 masks to 01777 and is reported as "1777".
    if ((info.st_mode & 07777) != 0700)
        return fail(QStringLiteral("has mode %1, not 0700").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
    return true;
}

QString runtimeDirectory()
{
    QString dir = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    // With effective uid 1000 and a temporary path of /tmp, this gives /tmp/lorvanta-runtime-1000.
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/lorvanta-runtime-%1").arg(::geteuid());
    // Another account could otherwise plant the directory, or symbolic links in it, and have this process
    // write through them.
    QString error;
    if (!ensurePrivateDirectory(dir, &error)) {
        std::fprintf(stderr, "The runtime directory cannot be used: %s\n", qPrintable(error));
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(1);
    }
    return dir;
}

int openPrivateFile(const QString& path, int flags)
{
    // O_NOFOLLOW fails the open when the final component is a symbolic link. Mode 0600 applies
    // only when flags includes O_CREAT and the file is new.
    return ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace platform
