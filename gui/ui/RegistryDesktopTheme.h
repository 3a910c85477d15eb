#pragma once

#include "gui/ui/DesktopTheme.h"

// The theme values under the current user's Personalize and Explorer\Accent keys; they carry accent colours
// on Windows 10 (version class 3) only.
class RegistryDesktopTheme : public DesktopTheme
{
    Q_OBJECT
public:
    using DesktopTheme::DesktopTheme;

    bool available() const override;
    Values read() const override;
};
