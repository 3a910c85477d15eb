#include "platform/Platform.h"

#ifdef LORVANTA_WITH_SIM
#include "platform/sim/SimPlatform.h"
#endif
#ifdef LORVANTA_WITH_LINUX
#include "platform/linux/LinuxPlatform.h"
#endif

// Which implementations this build holds; compiled into a library of its own so that the interfaces do not
// depend on any implementation.
namespace platform {

QStringList builtinPlatforms()
{
    QStringList names;
#ifdef LORVANTA_WITH_SIM
    names << QStringLiteral("sim");
#endif
#ifdef LORVANTA_WITH_LINUX
    names << QStringLiteral("linux");
#endif
    return names;
}

QString defaultPlatformName()
{
    return QStringLiteral(LORVANTA_DEFAULT_PLATFORM);
}

QSharedPointer<Platform> createBuiltin(const QString& name, QString* error)
{
#ifdef LORVANTA_WITH_SIM
    if (name == QLatin1String("sim"))
        return sim::createFromEnvironment(error);
#endif
#ifdef LORVANTA_WITH_LINUX
    if (name == QLatin1String("linux"))
        return linuxos::create(error);
#endif
    if (error) {
        const QStringList built = builtinPlatforms();
        *error = QStringLiteral("Platform \"%1\" is not built into this program (LORVANTA_PLATFORM; built: %2)")
                     .arg(name, built.isEmpty() ? QStringLiteral("none") : built.join(QStringLiteral(", ")));
    }
    return {};
}

} // namespace platform
