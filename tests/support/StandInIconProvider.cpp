/*
 * Serves solid-coloured square images to QML. The colour is chosen among seven strong colours by
 * the id's hash, so the same id gets the same colour.
 */
#include "tests/support/StandInIconProvider.h"

#include <QPainter>

StandInIconProvider::StandInIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QColor StandInIconProvider::colourFor(const QString& id)
{
    static const QColor colours[] = {QColor(230, 30, 30), QColor(30, 200, 40), QColor(240, 160, 0), QColor(200, 0, 200),
                                     QColor(0, 190, 220), QColor(250, 220, 0), QColor(255, 90, 0)};
    return colours[qHash(id) % (sizeof(colours) / sizeof(colours[0]))];
}

QImage StandInIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    // With no valid requested size, the image is 32 by 32 pixels.
    const QSize wanted = requestedSize.isValid() ? requestedSize : QSize(32, 32);
    QImage image(wanted, QImage::Format_ARGB32_Premultiplied);
    image.fill(colourFor(id));
    if (size)
        *size = wanted;
    return image;
}
