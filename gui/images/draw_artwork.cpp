// Draws the client's artwork (tray icons, title, settings buttons, separators, the application icon) into a
// folder at build time, with a resource file that lists them under "images/".
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cmath>
#include <cstdio>

namespace {

// Names of the images saved so far; the resource file lists exactly these.
QStringList written;
QString outputDir;

bool save(const QImage& image, const QString& name)
{
    // On failure the name is not recorded, so the resource file never lists a missing image.
    if (!image.save(outputDir + QLatin1Char('/') + name, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
        return false;
    }
    written << name;
    return true;
}

QImage canvas(int width, int height)
{
    // Transparent premultiplied ARGB, so antialiased edges blend cleanly when scaled or drawn onto
    // other images.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The product's mark: a gauge (three quarters of a ring) with a needle; a crossing bar when switched off and
// a dot in the corner while an application is being refused.
QImage trayIcon(int size, const QColor& ring, const QColor& needle, bool off, const QColor& dot)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawing uses a 16-unit grid scaled to the size. At 32 px one unit is 2 px.
    const qreal s = size / 16.0;
    const QRectF ringRect(2 * s, 2 * s, 12 * s, 12 * s);
    p.setPen(QPen(ring, 2 * s, Qt::SolidLine, Qt::RoundCap));
    // Qt arcs use sixteenths of a degree, counterclockwise from three o'clock. From -45° through
    // 270° the ring ends at 225°, leaving the gap at the bottom.
    p.drawArc(ringRect, -45 * 16, 270 * 16);
    p.setPen(QPen(needle, 1.6 * s, Qt::SolidLine, Qt::RoundCap));
    const QPointF centre = ringRect.center();
    // Negative y points up, so the needle runs toward the upper right.
    p.drawLine(centre, centre + QPointF(3.8 * s, -3.8 * s));
    p.setBrush(needle);
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, 1.4 * s, 1.4 * s);
    if (off) {
        p.setPen(QPen(ring, 1.6 * s, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3 * s, 13 * s), QPointF(13 * s, 3 * s));
    }
    if (dot.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(dot);
        // Centred near the lower-right corner and large enough to overlap the ring.
        p.drawEllipse(QPointF(12.5 * s, 12.5 * s), 3.2 * s, 3.2 * s);
    }
    return image;
}

QImage title(int height, const QColor& colour)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    // Example at height 20: 16-pixel text, and an image width of the text width plus 24 rounded
    // up.
    font.setPixelSize(int(height * 0.8));
    font.setBold(true);
    font.setLetterSpacing(QFont::PercentageSpacing, 104);
    QPainterPath text;
    text.addText(0, 0, font, QStringLiteral("Lorvanta"));
    const QRectF bounds = text.boundingRect();
    const int width = int(std::ceil(bounds.width() + height * 1.2));
    QImage image = canvas(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The mark, then the word, both in one colour.
    p.drawImage(QRectF(0, 0, height, height), trayIcon(height, colour, colour, false, QColor()));
    // addText puts the baseline at y 0, so bounds.top() is negative. Subtracting it and adding
    // half the spare height centres the word vertically. Horizontally it starts just past the
    // square holding the mark.
    p.translate(height * 1.15 - bounds.left(), (height - bounds.height()) / 2 - bounds.top());
    p.fillPath(text, colour);
    return image;
}

QImage gear(int size, const QColor& colour)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal c = size / 2.0;
    const qreal outer = size * 0.46;
    const qreal inner = size * 0.34;
    QPainterPath path;
    const int teeth = 8;
    // Sixteen steps of π/8 alternate between the outer and inner radius. Each step adds two points
    // half a step apart, so teeth and gaps have flat ends.
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal radius = (i % 2) ? inner : outer;
        const qreal a0 = (i - 0.5) * M_PI / teeth;
        const qreal a1 = (i + 0.5) * M_PI / teeth;
        const QPointF p0(c + radius * std::cos(a0), c + radius * std::sin(a0));
        const QPointF p1(c + radius * std::cos(a1), c + radius * std::sin(a1));
        if (i == 0)
            path.moveTo(p0);
        else
            path.lineTo(p0);
        path.lineTo(p1);
    }
    path.closeSubpath();
    // With odd-even filling, the circle inside the outline is cut out as a hole. At 20 px the
    // radii are 9.2 outer, 6.8 inner and 2.8 for the hole.
    path.addEllipse(QPointF(c, c), size * 0.14, size * 0.14);
    path.setFillRule(Qt::OddEvenFill);
    p.fillPath(path, colour);
    return image;
}

QImage separator(int width, int height)
{
    QImage image = canvas(width, height);
    QPainter p(&image);
    // The gradient fades out over the outer 15% at each end of the line.
    QLinearGradient gradient(0, 0, width, 0);
    gradient.setColorAt(0.0, QColor(0, 0, 0, 0));
    gradient.setColorAt(0.15, QColor(0, 0, 0, 40));
    gradient.setColorAt(0.85, QColor(0, 0, 0, 40));
    gradient.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.fillRect(QRect(0, 0, width, height), gradient);
    return image;
}

QImage applicationIcon(int size)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1F, 0x6F, 0xC4));
    // Rounded square with corner radius 20% of the side.
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.2, size * 0.2);
    p.drawImage(QRectF(size * 0.12, size * 0.12, size * 0.76, size * 0.76),
                trayIcon(size, Qt::white, QColor(0xFF, 0xC8, 0x3C), false, QColor()));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    // Text needs a font database, which needs a GUI application; no screen is used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_artwork <output folder>\n");
        return 2;
    }
    outputDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outputDir);

    const QColor white(Qt::white);
    const QColor greyWhite(255, 255, 255, 130);
    const QColor orange(0xFF, 0x8C, 0x1A);
    const QColor blue(0x2A, 0x7B, 0xE0);
    const QColor green(0x2E, 0xA0, 0x43);
    const QColor grey(0x80, 0x80, 0x80);
    const QColor red(0xD9, 0x2B, 0x2B);
    bool ok = true;
    // Scale 2 draws each image at double size and adds the "@2x" suffix.
    for (int scale : {1, 2}) {
        const QString suffix = scale == 2 ? QStringLiteral("@2x") : QString();
        const int size = 16 * scale;
        auto name = [&](const char* base) { return QString::fromLatin1(base) + suffix + QStringLiteral(".png"); };
        // ok &= keeps going after a failure, so every image is attempted and any failure still
        // fails the run.
        ok &= save(trayIcon(size, white, white, false, QColor()), name("systrayIconWin10"));
        ok &= save(trayIcon(size, greyWhite, greyWhite, true, QColor()), name("systrayIconWin10Disabled"));
        ok &= save(trayIcon(size, white, white, false, orange), name("systrayIconWin10Access"));
        ok &= save(trayIcon(size, blue, green, false, QColor()), name("systrayIconWin7"));
        ok &= save(trayIcon(size, grey, grey, true, QColor()), name("systrayIconWin7Disabled"));
        ok &= save(trayIcon(size, blue, green, false, red), name("systrayIconWin7Access"));
        ok &= save(gear(20 * scale, white), name("SettingsWhite"));
        ok &= save(gear(20 * scale, QColor(0x20, 0x20, 0x20)), name("SettingsBlack"));
        ok &= save(applicationIcon(32 * scale), name("LorvantaIcon"));
    }
    ok &= save(title(20, white), QStringLiteral("LorvantaTitleWhite.png"));
    ok &= save(title(40, white), QStringLiteral("LorvantaTitleWhite@2x.png"));
    ok &= save(title(32, QColor(0x55, 0x55, 0x55)), QStringLiteral("Lorvanta-Title-Grey@2x.png"));
    ok &= save(separator(600, 2), QStringLiteral("ListSeparator.png"));
    // The application's icon for the desktop's icon theme, in the sizes desktops ask for (installed, not compiled in).
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = outputDir + QStringLiteral("/hicolor/%1x%1/apps").arg(size);
        QDir().mkpath(folder);
        if (!applicationIcon(size).save(folder + QStringLiteral("/lorvanta.png"), "PNG")) {
            std::fprintf(stderr, "cannot write the %d-pixel application icon\n", size);
            ok = false;
        }
    }

    QFile qrc(outputDir + QStringLiteral("/images.qrc"));
    // Without the resource file the run fails at once, even when every image was written.
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QTextStream out(&qrc);
    out << "<RCC>\n    <qresource prefix=\"/images\">\n";
    for (const QString& name : written)
        out << "        <file>" << name << "</file>\n";
    out << "    </qresource>\n</RCC>\n";
    // The exit status is 1 if any image failed to be written.
    return ok ? 0 : 1;
}
