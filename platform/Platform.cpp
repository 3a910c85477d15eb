#include "platform/Platform.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <cstdio>
#include <unistd.h>

#include "logging/Logging.h"

namespace platform {

Platform::~Platform() = default;

namespace {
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

QString runtimeDirectory()
{
    QString dir = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/lorvanta-runtime-%1").arg(getuid());
    QDir().mkpath(dir);
    return dir;
}

} // namespace platform
