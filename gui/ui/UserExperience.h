#pragma once

#include <QColor>
#include <QObject>
#include <QSharedPointer>

class DesktopTheme;
class QWindow;

// The user's accent colours and transparency choice, so that the popover matches the taskbar. One shared
// instance; every property is announced again by windowManagerSettingsChanged() when the desktop's theme changes.
class UserExperience : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSystrayColorized READ isSystrayColorized NOTIFY windowManagerSettingsChanged)
    Q_PROPERTY(bool isSystrayTransparent READ isSystrayTransparent NOTIFY windowManagerSettingsChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY windowManagerSettingsChanged)
    Q_PROPERTY(QColor darkAccentColor READ darkAccentColor NOTIFY windowManagerSettingsChanged)
    Q_PROPERTY(QColor taskbarBackgroundColor READ taskbarBackgroundColor NOTIFY windowManagerSettingsChanged)
    Q_PROPERTY(QColor startMenuColor READ startMenuColor NOTIFY windowManagerSettingsChanged)
    Q_PROPERTY(QColor highlightBarColor READ highlightBarColor NOTIFY windowManagerSettingsChanged)
    Q_PROPERTY(QColor actionCenterTextColor READ actionCenterTextColor NOTIFY windowManagerSettingsChanged)
public:
    // Messages of the other system that mean the theme changed.
    enum SettingsMessage : quint32 { SettingChange = 26, CompositionChanged = 798, ColorizationColorChanged = 800 };

    static UserExperience* instance();

    // Reads the theme through the given facility (tests give their own; the shared instance takes the platform's).
    explicit UserExperience(const QSharedPointer<DesktopTheme>& theme, QObject* parent = nullptr);
    ~UserExperience() override;

    bool isSystrayColorized() const { return m_colorized; }
    bool isSystrayTransparent() const { return m_transparent; }
    QColor accentColor() const { return m_accentColor; }
    QColor darkAccentColor() const { return m_darkAccentColor; }
    QColor taskbarBackgroundColor() const { return m_taskbarBackgroundColor; }
    QColor startMenuColor() const { return m_startMenuColor; }
    QColor highlightBarColor() const { return m_highlightBarColor; }
    QColor actionCenterTextColor() const { return m_actionCenterTextColor; }

    // Entry n of a palette of 4-byte entries; invalid beyond its end.
    static QColor paletteEntry(const QByteArray& palette, int n);

    // Reads the flags and the palette again and computes the colours (only where the theme has accent colours).
    void reload();
    // Blur behind the window exists on the other system's compositor only; here it reports that it did nothing.
    bool applyBlur(QWindow* window, bool enable);
    // A theme message: reloads and announces the change. Never consumes the message.
    bool nativeEventFilter(quint32 message);

signals:
    void windowManagerSettingsChanged();

private:
    void themeChanged();

    QSharedPointer<DesktopTheme> m_theme;
    bool m_colorized = false;
    bool m_transparent = false;
    QColor m_accentColor;
    QColor m_darkAccentColor;
    QColor m_taskbarBackgroundColor;
    QColor m_startMenuColor;
    QColor m_highlightBarColor;
    QColor m_actionCenterTextColor;
};
