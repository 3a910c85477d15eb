#pragma once

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>

// The user's desktop theme as the interface needs it: whether the taskbar is coloured with the accent, whether
// it is transparent, and the accent palette (4-byte entries: red, green, blue, unused). One implementation reads
// the registry values the other system keeps them in; on a Linux desktop the platform theme's palette stands in.
class DesktopTheme : public QObject
{
    Q_OBJECT
public:
    struct Values
    {
        bool colorized = false;
        bool transparent = false;
        QByteArray accentPalette;
    };

    using QObject::QObject;
    ~DesktopTheme() override;

    // False where the theme carries no accent colours (the interface keeps its initial colours).
    virtual bool available() const = 0;
    virtual Values read() const = 0;

    // The registry's theme where the platform has a registry, the application palette's otherwise.
    static QSharedPointer<DesktopTheme> create();

signals:
    // The desktop says its theme changed (the palette theme only; the registry one is told by the window).
    void changed();
};
