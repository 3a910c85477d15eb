#pragma once

#include <QString>

#include "platform/LoginItem.h"

namespace platform {
namespace linuxos {

// The login item as an XDG autostart entry, "lorvanta.desktop" in the user's autostart directory
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart). The package installs a system-wide entry, so
// switching off writes a user entry with Hidden=true, which hides the system one; switching on writes a
// normal entry. Entries are written atomically with owner-only modes and never through a symbolic link.
class LinuxLoginItem : public LoginItem
{
public:
    bool isLaunchAtStartupEnabled() override;
    bool setLaunchAtStartup(bool enabled) override;

    // The user's entry, and the system-wide ones in $XDG_CONFIG_DIRS (else /etc/xdg), first first.
    static QString userEntryPath();
    static QStringList systemEntryPaths();
};

} // namespace linuxos
} // namespace platform
