/*
 * Serves the application table's icons to QML as square pixmaps whose side follows the screen's
 * scale. Each id is percent-decoded and dispatched by prefix. "image!" lists of image and colour
 * pairs are composed into one tile. "rsc!" names a numbered icon inside a module. Anything else is
 * a file path. Pictures come from the platform's file icons when it has that capability, and every
 * path that fails ends in the placeholder tile.
 */
#include "gui/catalogue/ApplicationTableImageProvider.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include "common/IndirectString.h"
#include "logging/Logging.h"
#include "platform/FileIcons.h"
#include "platform/Platform.h"

namespace {
// Side at scale 1; cellMargin is the space the cells leave free; trimMargin is the border width
// ignored when finding visible pixels.
constexpr int baseSide = 48;
constexpr int cellMargin = 8;
constexpr int trimMargin = 2;

platform::FileIcons* fileIcons()
{
    platform::Platform& system = platform::current();
    // Null when the platform lacks file icons; every caller treats that as a failed lookup.
    return system.hasCapability(platform::Capability::FileIcons) ? &system.fileIcons() : nullptr;
}
} // namespace

// A ratio that is zero or negative becomes 1.0.
ApplicationTableImageProvider::ApplicationTableImageProvider(double dpiRatio)
    : QQuickImageProvider(QQuickImageProvider::Pixmap), m_dpiRatio(dpiRatio > 0 ? dpiRatio : 1.0)
{
}

int ApplicationTableImageProvider::side() const
{
    // Example: ratio 1.5 gives 72. Ratio 0.01 gives int(0.48) = 0, which qMax raises to 1.
    return qMax(1, int(baseSide * m_dpiRatio));
}

QPixmap ApplicationTableImageProvider::requestPixmap(const QString& id, QSize*, const QSize&)
{
    const QString text = QUrl::fromPercentEncoding(id.toUtf8());
    if (text.startsWith(QLatin1String("image!"))) {
        // Example: "image!a!c1!b!c2" splits into 5 parts, the prefix and two image–colour pairs.
        // An even count means some image lacks its colour.
        const QStringList parts = text.split(QLatin1Char('!'));
        if (parts.size() % 2 == 0) {
            qCDebug(lcCatalogue).noquote() << "Image list without a colour for every image:" << text;
            return placeholder();
        }
        return composeImages(parts);
    }
    if (text.startsWith(QLatin1String("rsc!")))
        return resourceIcon(text.mid(4));
    return fileIcon(text);
}

QPixmap ApplicationTableImageProvider::composeImages(const QStringList& parts)
{
    platform::FileIcons* icons = fileIcons();
    QList<ColouredImage> images;
    // Starts after the prefix and steps by pair; i + 1 < size guarantees that a colour follows
    // each path.
    for (int i = 1; i + 1 < parts.size(); i += 2) {
        // Store apps name their images by resource references; plain paths are used as they are.
        const QString path = parts.at(i).startsWith(QLatin1Char('@')) ? loadIndirectString(parts.at(i)) : parts.at(i);
        QByteArray bytes;
        // An image that cannot be found or loaded is skipped, and the others are still used.
        if (path.isEmpty() || !icons || icons->imageFile(path, &bytes) != platform::FileIconSuccess)
            continue;
        const QImage image = QImage::fromData(bytes);
        if (!image.isNull())
            images.append({image.convertToFormat(QImage::Format_ARGB32), QColor(parts.at(i + 1))});
    }
    if (images.isEmpty()) {
        qCDebug(lcCatalogue).noquote() << "No image of the list could be loaded:"
                                       << parts.mid(1).join(QLatin1Char('!'));
        return placeholder();
    }

    const int s = side();
    // Example with side 48: one image gets a 40-pixel cell, and two or more get (48 - 8) / 2 = 20.
    const int cell = images.size() > 1 ? (s - cellMargin) / 2 : s - cellMargin;
    QImage canvas(s, s, QImage::Format_ARGB32);
    const QColor background = images.first().colour;
    // The first loaded image's colour fills the whole tile. An unparsable colour is invalid and
    // gives transparency.
    canvas.fill(background.isValid() ? background : QColor(Qt::transparent));

    // With side 48, cx = 24. Two images sit on the diagonal at (12,12) and (36,36). Three fill the
    // top row and the lower middle.
    const double cx = s / 2.0;
    const double cy = s / 2.0;
    QList<QPointF> centres;
    switch (images.size()) {
    case 1:
        centres = {{cx, cy}};
        break;
    case 2:
        centres = {{0.5 * cx, 0.5 * cy}, {1.5 * cx, 1.5 * cy}};
        break;
    case 3:
        centres = {{0.5 * cx, 0.5 * cy}, {1.5 * cx, 0.5 * cy}, {cx, 1.5 * cy}};
        break;
    default:
        // Beyond four images nothing more is painted: the cells are full.
        centres = {{0.5 * cx, 0.5 * cy}, {1.5 * cx, 0.5 * cy}, {0.5 * cx, 1.5 * cy}, {1.5 * cx, 1.5 * cy}};
        break;
    }
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The loop runs over the centres, never more than four and never more than the images, so the
    // index is always valid.
    for (int i = 0; i < centres.size(); ++i) {
        const QImage fitted = fitImage(images.at(i).image, cell);
        if (fitted.isNull())
            continue;
        // Centres the fitted image on its cell centre, rounded to whole pixels.
        const QPointF topLeft = centres.at(i) - QPointF(fitted.width() / 2.0, fitted.height() / 2.0);
        painter.drawImage(QPoint(qRound(topLeft.x()), qRound(topLeft.y())), fitted);
    }
    painter.end();
    return QPixmap::fromImage(canvas);
}

QImage ApplicationTableImageProvider::fitImage(const QImage& image, int cell)
{
    // Bounding box of pixels with non-zero alpha, searched only inside the trimMargin border.
    // Example: a 10×10 image is searched at x and y from 2 to 7.
    int left = image.width();
    int right = -1;
    int top = image.height();
    int bottom = -1;
    for (int y = trimMargin; y < image.height() - trimMargin; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = trimMargin; x < image.width() - trimMargin; ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            left = qMin(left, x);
            right = qMax(right, x);
            top = qMin(top, y);
            bottom = qMax(bottom, y);
        }
    }
    // Nothing visible (or an image no larger than its margins): nothing to draw.
    if (right < left || bottom < top)
        return QImage();
    // A QRect built from two points includes both corners. Scaling keeps the aspect ratio and may
    // also enlarge a small crop to the cell.
    return image.copy(QRect(QPoint(left, top), QPoint(right, bottom)))
        .scaled(cell, cell, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QPixmap ApplicationTableImageProvider::resourceIcon(const QString& reference)
{
    // The split is at the last comma, so a module path that contains commas stays whole. Example:
    // "lib.dll,12" gives module "lib.dll" and resource 12. No comma gives an empty number, and
    // toUInt fails on it.
    const int comma = reference.lastIndexOf(QLatin1Char(','));
    bool ok = false;
    const QString number = comma < 0 ? QString() : reference.mid(comma + 1);
    const uint resource = number.toUInt(&ok, 10);
    // Only decimal digits: no sign, no spaces.
    for (const QChar c : number)
        ok = ok && c.isDigit();
    if (!ok) {
        qCDebug(lcCatalogue).noquote() << "Unable to convert resource number" << reference;
        return placeholder();
    }
    const QString module = reference.left(comma);
    platform::FileIcons* icons = fileIcons();
    QByteArray bytes;
    // Without the capability the icon is handled like a module that cannot be opened.
    const quint32 code = icons ? icons->moduleIcon(module, resource, &bytes) : platform::FileIconModuleNotLoaded;
    if (code == platform::FileIconModuleNotLoaded) {
        qCDebug(lcCatalogue).noquote() << "Unable to open resource module" << module;
        return placeholder();
    }
    // Any code other than success leaves a null pixmap, which is logged with that code.
    const QPixmap pixmap = code == platform::FileIconSuccess ? decoded(bytes) : QPixmap();
    if (pixmap.isNull()) {
        qCDebug(lcCatalogue).noquote() << "Unable to load icon resource" << reference << code;
        return placeholder();
    }
    return pixmap;
}

QPixmap ApplicationTableImageProvider::fileIcon(const QString& path)
{
    platform::FileIcons* icons = fileIcons();
    QByteArray bytes;
    // Without the capability the icon counts as not found, so the fallbacks run without logging a
    // failure.
    const quint32 code = icons ? icons->fileIcon(path, &bytes) : quint32(platform::FileIconNotFound);
    if (code == platform::FileIconSuccess) {
        const QPixmap pixmap = decoded(bytes);
        if (!pixmap.isNull())
            return pixmap;
    }
    // A file that has no picture is ordinary; a query that failed is told, once.
    const bool failed = code != platform::FileIconSuccess && code != platform::FileIconNotFound;
    if (failed)
        qCDebug(lcCatalogue).noquote() << "File icon unavailable" << QString::number(code, 16) << path;
    // The system has no picture for it: the desktop's icon for such a file.
    const QPixmap pixmap = m_fileIconProvider.icon(QFileInfo(path)).pixmap(side(), side(), QIcon::Normal, QIcon::Off);
    if (!pixmap.isNull())
        return pixmap;
    if (!failed)
        qCDebug(lcCatalogue).noquote() << "No icon for" << path;
    return placeholder();
}

QPixmap ApplicationTableImageProvider::decoded(const QByteArray& bytes) const
{
    const QImage image = QImage::fromData(bytes);
    if (image.isNull())
        return QPixmap();
    const int s = side();
    // An image already exactly side by side is used as it is.
    if (image.width() == s && image.height() == s)
        return QPixmap::fromImage(image);
    // Centred in the square, keeping its proportions.
    QImage canvas(s, s, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    // Example with side 48: a 64×32 image scales to 48×24 and is drawn at (0,12).
    const QImage scaled = image.scaled(s, s, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&canvas);
    painter.drawImage((s - scaled.width()) / 2, (s - scaled.height()) / 2, scaled);
    painter.end();
    return QPixmap::fromImage(canvas);
}

QPixmap ApplicationTableImageProvider::placeholder() const
{
    // A neutral rounded tile, so that the row keeps its shape when its picture cannot be had.
    const int s = side();
    QImage canvas(s, s, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    // Example with side 48: the tile is 36×36 at (6,6) with corner radius 4.8, and bar is 9, so
    // the inner rectangle is 30×24 at (9,15).
    const qreal inset = s / 8.0;
    const QRectF tile(inset, inset, s - 2 * inset, s - 2 * inset);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x9e, 0xa3, 0xa8));
    painter.drawRoundedRect(tile, s / 10.0, s / 10.0);
    painter.setBrush(QColor(0xe8, 0xea, 0xec));
    const qreal bar = tile.height() / 4;
    painter.drawRect(
        QRectF(tile.left() + inset / 2, tile.top() + bar, tile.width() - inset, tile.height() - bar - inset / 2));
    painter.end();
    return QPixmap::fromImage(canvas);
}
