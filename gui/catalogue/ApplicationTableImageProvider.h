#pragma once

#include <QColor>
#include <QFileIconProvider>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QQuickImageProvider>
#include <QString>

// The pictures of the application list ("image://appIcon/" + a bundle's icon text): the icon of an executable
// file, an icon resource of a loaded module ("rsc!module,number"), or a square composed from an app
// container's images with their background colours ("image!path!#rrggbb!..."). The pictures come from the
// platform's FileIcons facility; a file it has no icon for gets the desktop's file icon. A request that
// cannot be served gets a placeholder (never an empty row) and at most one log line; nothing is cached.
class ApplicationTableImageProvider : public QQuickImageProvider
{
public:
    explicit ApplicationTableImageProvider(double dpiRatio);

    // The size arguments are not used: every picture is a square of 48 device-independent pixels.
    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;

    // Side of the square in pixels: 48 times the ratio, the fraction dropped.
    int side() const;
    // What a request that cannot be served gets: a neutral tile, so that the row keeps its shape.
    QPixmap placeholder() const;

private:
    struct ColouredImage
    {
        QImage image;
        QColor colour;
    };

    QPixmap composeImages(const QStringList& parts);
    QPixmap resourceIcon(const QString& reference);
    QPixmap fileIcon(const QString& path);
    // Crops away the fully transparent border (a margin of 2 pixels ignored) and scales into cell x cell.
    static QImage fitImage(const QImage& image, int cell);
    // An encoded picture as a square pixmap of side(); null when it cannot be decoded.
    QPixmap decoded(const QByteArray& bytes) const;

    QFileIconProvider m_fileIconProvider;
    double m_dpiRatio;
};
