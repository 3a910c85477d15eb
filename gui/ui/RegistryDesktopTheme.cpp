/*
 * Reads the current user's theme flags and accent palette from the registry into
 * DesktopTheme::Values. A read that fails counts as unset. Missing values stay quiet, and any
 * other failure code is logged with its value name, so a wrong colour can be traced.
 */
#include "gui/ui/RegistryDesktopTheme.h"

#include <QVariant>

#include "gui/ui/WindowsVersion.h"
#include "logging/Logging.h"
#include "platform/Platform.h"
#include "platform/Registry.h"

namespace {
const QString personalizeKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
const QString accentKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent");

// A missing or non-numeric value reads as false.
bool readFlag(platform::Registry& registry, const QString& name)
{
    QVariant value;
    const quint32 code = registry.value(platform::RegistryRoot::CurrentUser, personalizeKey, name, &value);
    if (code != platform::RegistrySuccess) {
        // Never set is the default; a value that could not be read is told, so a wrong colour has a reason.
        if (code != platform::RegistryFileNotFound)
            qCWarning(lcUi) << "Theme value not read" << code << name;
        return false;
    }
    bool ok = false;
    // Any stored number converts. For example, 1 gives true, while 0 or unconvertible text gives
    // false.
    const quint64 number = value.toULongLong(&ok);
    return ok && number != 0;
}
} // namespace

bool RegistryDesktopTheme::available() const
{
    // Only version class 3 counts as available; on any other, UserExperience::reload returns
    // before reading anything.
    return WindowsVersion::versionClass() == 3;
}

DesktopTheme::Values RegistryDesktopTheme::read() const
{
    platform::Registry& registry = platform::current().registry();
    Values values;
    values.colorized = readFlag(registry, QStringLiteral("ColorPrevalence"));
    values.transparent = readFlag(registry, QStringLiteral("EnableTransparency"));
    QVariant palette;
    const quint32 code =
        registry.value(platform::RegistryRoot::CurrentUser, accentKey, QStringLiteral("AccentPalette"), &palette);
    // A palette of another type is skipped without a warning, leaving accentPalette unset, and
    // reload then keeps its current colours.
    if (code == platform::RegistrySuccess && palette.type() == QVariant::ByteArray)
        values.accentPalette = palette.toByteArray();
    else if (code != platform::RegistrySuccess && code != platform::RegistryFileNotFound)
        qCWarning(lcUi) << "Theme value not read" << code << "AccentPalette";
    return values;
}
