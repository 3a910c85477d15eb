#include "gui/ui/PaletteDesktopTheme.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

namespace {
void appendEntry(QByteArray& palette, const QColor& colour)
{
    palette.append(char(colour.red()));
    palette.append(char(colour.green()));
    palette.append(char(colour.blue()));
    palette.append(char(0));
}
} // namespace

PaletteDesktopTheme::PaletteDesktopTheme(QObject* parent) : DesktopTheme(parent)
{
    // Qt announces a theme or palette change of the desktop as a new application palette.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::paletteChanged, this, &DesktopTheme::changed);
}

DesktopTheme::Values PaletteDesktopTheme::read() const
{
    const QColor accent = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    Values values;
    // Entries 0..6 from the lightest to the darkest shade, the accent itself at 3, as the other system orders them.
    appendEntry(values.accentPalette, accent.lighter(160));
    appendEntry(values.accentPalette, accent.lighter(130));
    appendEntry(values.accentPalette, accent.lighter(115));
    appendEntry(values.accentPalette, accent);
    appendEntry(values.accentPalette, accent.darker(140));
    appendEntry(values.accentPalette, accent.darker(180));
    appendEntry(values.accentPalette, accent.darker(240));
    return values;
}
