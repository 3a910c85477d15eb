/*
 * Chooses the theme reader at run time: the registry-backed one where the current platform has a
 * registry, the palette-backed one elsewhere.
 */
#include "gui/ui/DesktopTheme.h"

#include "gui/ui/PaletteDesktopTheme.h"
#include "gui/ui/RegistryDesktopTheme.h"
#include "platform/Platform.h"

DesktopTheme::~DesktopTheme() = default;

QSharedPointer<DesktopTheme> DesktopTheme::create()
{
    if (platform::current().hasCapability(platform::Capability::Registry))
        return QSharedPointer<RegistryDesktopTheme>::create();
    return QSharedPointer<PaletteDesktopTheme>::create();
}
