#pragma once

#include "gui/ui/DesktopTheme.h"

// A Linux desktop's theme through the platform theme's palette: the highlight colour is the accent, and the
// palette's entries are shades of it. The taskbar is never coloured or transparent here.
class PaletteDesktopTheme : public DesktopTheme
{
    Q_OBJECT
public:
    explicit PaletteDesktopTheme(QObject* parent = nullptr);

    bool available() const override { return true; }
    Values read() const override;
};
