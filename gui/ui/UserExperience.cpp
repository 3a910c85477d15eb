#include "gui/ui/UserExperience.h"

#include <QWindow>

#include "gui/ui/DesktopTheme.h"
#include "logging/Logging.h"

namespace {
const int translucentAlpha = 190;
const QColor defaultAccent(0, 0, 200);
const QColor uncolouredGrey(31, 31, 31);

QColor withAlpha(QColor colour, int alpha)
{
    if (colour.isValid())
        colour.setAlpha(alpha);
    return colour;
}
} // namespace

UserExperience* UserExperience::instance()
{
    static UserExperience* shared = new UserExperience(DesktopTheme::create());
    return shared;
}

UserExperience::UserExperience(const QSharedPointer<DesktopTheme>& theme, QObject* parent)
    : QObject(parent), m_theme(theme), m_accentColor(defaultAccent)
{
    m_darkAccentColor =
        QColor::fromHsv(m_accentColor.hsvHue(), m_accentColor.hsvSaturation(), m_accentColor.value() / 2);
    m_taskbarBackgroundColor = uncolouredGrey;
    m_startMenuColor = uncolouredGrey;
    connect(m_theme.data(), &DesktopTheme::changed, this, &UserExperience::themeChanged);
    reload();
}

UserExperience::~UserExperience() = default;

QColor UserExperience::paletteEntry(const QByteArray& palette, int n)
{
    const int offset = 4 * n;
    if (n < 0 || offset + 4 > palette.size())
        return QColor();
    return QColor(quint8(palette.at(offset)), quint8(palette.at(offset + 1)), quint8(palette.at(offset + 2)));
}

void UserExperience::reload()
{
    if (!m_theme->available())
        return;
    const DesktopTheme::Values values = m_theme->read();
    const QByteArray& palette = values.accentPalette;
    m_colorized = values.colorized;
    m_transparent = values.transparent;
    // A user who never chose an accent has no palette at all: the colours stay as they are rather than all
    // becoming invalid (which paints every tile and text black). A palette that is merely short still gives
    // invalid colours for its missing entries.
    if (palette.isEmpty())
        return;

    m_highlightBarColor = paletteEntry(palette, 1);
    m_actionCenterTextColor = paletteEntry(palette, 2);
    m_accentColor = paletteEntry(palette, 3);
    m_darkAccentColor = m_accentColor.isValid() ? QColor::fromHsv(m_accentColor.hsvHue(), m_accentColor.hsvSaturation(),
                                                                  m_accentColor.value() / 2)
                                                : QColor();
    if (!m_colorized) {
        const QColor grey = withAlpha(uncolouredGrey, m_transparent ? translucentAlpha : 255);
        m_taskbarBackgroundColor = grey;
        m_startMenuColor = grey;
    } else if (m_transparent) {
        m_taskbarBackgroundColor = withAlpha(paletteEntry(palette, 6), translucentAlpha);
        m_startMenuColor = withAlpha(paletteEntry(palette, 5), translucentAlpha);
    } else {
        m_taskbarBackgroundColor = paletteEntry(palette, 5);
        m_startMenuColor = paletteEntry(palette, 4);
    }
}

bool UserExperience::applyBlur(QWindow* window, bool enable)
{
    // The X11 and Wayland compositors take no blur request from a client window; Qt Quick's own effects draw
    // the blurred parts of the interface instead.
    if (enable)
        qCDebug(lcUi) << "Could not apply blur to" << window;
    return false;
}

bool UserExperience::nativeEventFilter(quint32 message)
{
    if (message == SettingChange || message == CompositionChanged || message == ColorizationColorChanged)
        themeChanged();
    return false;
}

void UserExperience::themeChanged()
{
    reload();
    emit windowManagerSettingsChanged();
}
