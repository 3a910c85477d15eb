#include "platform/Platform.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <unistd.h>

#include "common/Logging.h"
#include "platform/sim/SimPlatform.h"

namespace platform {

Platform::~Platform() = default;

namespace {
QMutex instanceMutex;
QSharedPointer<Platform> instance;

QSharedPointer<Platform> create()
{
    const QByteArray key = qgetenv("LORVANTA_PLATFORM");
    if (!key.isEmpty() && key != "sim")
        qCWarning(lcPlatform) << "Platform not available, using the simulated machine:" << key;
    return QSharedPointer<Platform>(new sim::SimPlatform(sim::Machine::fromEnvironment()));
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
