#include "platform/Platform.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <cstdio>
#include <unistd.h>

#include "common/Logging.h"
#include "platform/sim/ScenarioPlayback.h"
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
    // A machine described by a scenario file; a program never runs on a machine that was half loaded.
    const QString scenario = QString::fromLocal8Bit(qgetenv("LORVANTA_SIM_SCENARIO"));
    if (!scenario.isEmpty()) {
        QString error;
        const auto platform = sim::createScenarioPlatform(sim::Machine::fromEnvironment(), scenario, &error);
        if (!platform) {
            std::fprintf(stderr, "Cannot load the scenario: %s\n", qPrintable(error));
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(1);
        }
        return platform;
    }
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
