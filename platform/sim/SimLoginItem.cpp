/*
 * Keeps the launch-at-startup setting as a registry value under the current user's Run key, named
 * after the application. Whether the setting is on depends only on whether that value exists.
 * Enabling writes the executable's path with backslashes, and disabling removes the value.
 */
#include "platform/sim/SimLoginItem.h"

#include <QCoreApplication>
#include <QVariant>

#include "logging/Logging.h"
#include "platform/Registry.h"

namespace platform {
namespace sim {

namespace {
const QString runKeyPath = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
}

bool SimLoginItem::isLaunchAtStartupEnabled()
{
    // Only the lookup's result code counts and the value read is thrown away, so any existing
    // value of that name reports enabled, whatever it holds.
    QVariant value;
    return m_registry.value(RegistryRoot::CurrentUser, runKeyPath, QCoreApplication::applicationName(), &value) ==
           RegistrySuccess;
}

bool SimLoginItem::setLaunchAtStartup(bool enabled)
{
    const QString name = QCoreApplication::applicationName();
    quint32 code = RegistrySuccess;
    if (enabled) {
        QString path = QCoreApplication::applicationFilePath();
        // Qt reports paths with forward slashes and the stored path uses backslashes:
        // C:/App/app.exe is stored as C:\App\app.exe.
        path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        code = m_registry.setValue(RegistryRoot::CurrentUser, runKeyPath, name, path);
    } else {
        code = m_registry.removeValue(RegistryRoot::CurrentUser, runKeyPath, name);
        // Nothing to remove is what was asked for.
        if (code == RegistryFileNotFound)
            code = RegistrySuccess;
    }
    // A failure is logged with its registry code, but the caller only sees false.
    if (code != RegistrySuccess)
        qCWarning(lcPlatform) << "Login item not stored" << code;
    return code == RegistrySuccess;
}

} // namespace sim
} // namespace platform
