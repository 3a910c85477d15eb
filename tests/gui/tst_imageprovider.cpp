/*
 * Drives ApplicationTableImageProvider through a table of icon texts: plain and percent-encoded
 * file paths, "image!" lists of picture and colour pairs, and "rsc!" module references. init seeds
 * a simulated machine with files, icon bytes, two module icons and one indirect string. It then
 * installs a message handler that records lines of the catalogue logging category; cleanup
 * restores that handler before dropping the machine. Each row requests a pixmap at a device ratio
 * and checks its size, whether it equals the provider's placeholder, chosen pixel colours, and the
 * catalogue lines logged during the request.
 */
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include "gui/catalogue/ApplicationTableImageProvider.h"
#include "platform/sim/MachineActivity.h"
#include "tests/support/TestSupport.h"

namespace {
// Encodes an image as PNG bytes in memory, the form in which the simulated machine is given file
// and module icons.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Square ARGB32 image of one colour; the alpha channel lets Qt::transparent stay transparent,
// which the trimming test relies on.
QImage filled(int side, const QColor& colour)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// 20 x 20, transparent but for a blue 10 x 10 square in its middle: trimmed, it is the blue square alone.
QImage framedSquare()
{
    QImage image = filled(20, Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(5, 5, 10, 10, Qt::blue);
    return image;
}

// Catalogue lines logged since the last init; a global because a message handler is a plain
// function with no access to the test object.
QStringList catalogueLines;
// Handler that was in place before init installed collect; collect forwards every message to it,
// and cleanup puts it back.
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Matched by category name, so other categories are not counted but are still forwarded below.
    if (qstrcmp(context.category, "lorvanta.catalogue") == 0)
        catalogueLines.append(message);
    previousHandler(type, context, message);
}

// Indirect string that init maps to C:\Apps\Logo.png, so an image list can name a picture through
// a resource reference.
const QString logoReference =
    QStringLiteral("@{Contoso.Weather_1.0_x64__8wekyb3d8bbwe?ms-resource://Contoso.Weather/Files/Assets/Logo.png}");
} // namespace

// Every form of icon text, on a simulated machine that holds the pictures: what each gives, and that every
// failure gives the placeholder with at most one log line.
class tst_ImageProvider : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void iconTexts_data();
    void iconTexts();

private:
    // Recreated in every init, so files and icons set for one row cannot leak into the next.
    QScopedPointer<testsupport::SimMachineFixture> m_fixture;
};

void tst_ImageProvider::init()
{
    m_fixture.reset(new testsupport::SimMachineFixture);
    platform::sim::MachineActivity activity(m_fixture->machine);
    activity.addFile(QStringLiteral("C:\\Program Files\\App\\app.exe"));
    // A green 48 x 48 icon, the cell size at ratio 1, so its middle pixel is green.
    activity.setFileIcon(QStringLiteral("C:\\Program Files\\App\\app.exe"), png(filled(48, Qt::green)));
    // Added without an icon, so the provider has to fall back to a default program icon.
    activity.addFile(QStringLiteral("C:\\Tools\\plain.exe"));
    activity.setFileIcon(QStringLiteral("C:/a.png"), png(framedSquare()));
    activity.setFileIcon(QStringLiteral("C:\\Apps\\Logo.png"), png(framedSquare()));
    activity.addIndirectString(logoReference, QStringLiteral("C:\\Apps\\Logo.png"));
    // Bytes that no image reader decodes, used by the load-failure rows.
    activity.setFileIcon(QStringLiteral("C:/broken.png"), QByteArray("not a picture"));
    // Module number 153 holds a magenta picture and 154 undecodable bytes, so the two failure rows
    // differ only in the resource.
    activity.setModuleIcon(QStringLiteral("shell32.dll"), 153, png(filled(32, Qt::magenta)));
    activity.setModuleIcon(QStringLiteral("shell32.dll"), 154, QByteArray("not a picture"));
    catalogueLines.clear();
    // Installed last, after the fixture is built, so only lines logged while a row runs are
    // caught.
    previousHandler = qInstallMessageHandler(collect);
}

void tst_ImageProvider::cleanup()
{
    qInstallMessageHandler(previousHandler);
    m_fixture.reset();
}

void tst_ImageProvider::iconTexts_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("kind");      // placeholder, composed, picture, any
    QTest::addColumn<QColor>("background"); // composed: the canvas outside the cell
    QTest::addColumn<QColor>("centre");     // composed, picture: the middle pixel
    // An empty log means no catalogue line at all; "*" skips the comparison, but the
    // at-most-one-line check still applies.
    QTest::addColumn<QString>("log");       // the one catalogue line expected; "*": any or none

    // An invalid colour for the columns a row does not check.
    const QColor none;
    QTest::newRow("file icon of the machine")
        << "C:\\Program Files\\App\\app.exe" << 1.0 << "picture" << none << QColor(Qt::green) << "";
    QTest::newRow("percent-encoded path")
        << "C:%5CProgram%20Files%5CApp%5Capp.exe" << 1.0 << "picture" << none << QColor(Qt::green) << "";
    // Expects a fixed colour in the middle of the default program icon, which must differ from the
    // placeholder.
    QTest::newRow("program without an icon of its own")
        << "C:\\Tools\\plain.exe" << 1.0 << "picture" << none << QColor(0xf4, 0xf6, 0xf8) << "";
    // The icon comes from the platform for an unknown file, so neither its pixels nor a log line
    // are predicted.
    QTest::newRow("file unknown to the machine: the desktop's icon")
        << "C:\\Nowhere\\gone.exe" << 1.0 << "any" << none << none << "*";

    // After "image!" come path and colour pairs, each part separated by '!'.
    QTest::newRow("one image on red") << "image!C:/a.png!#ff0000" << 1.0 << "composed" << QColor(Qt::red)
                                      << QColor(Qt::blue) << "";
    // At ratio 1.5 the cell is int(48 * 1.5) = 72 pixels; the colour margin checked below stays 4
    // pixels.
    QTest::newRow("one image at ratio 1.5")
        << "image!C:/a.png!#ff0000" << 1.5 << "composed" << QColor(Qt::red) << QColor(Qt::blue) << "";
    QTest::newRow("image by resource reference")
        << "image!" + logoReference + "!#00ff00" << 1.0 << "composed" << QColor(Qt::green) << QColor(Qt::blue) << "";
    // A missing first picture gives no log line as long as a later pair loads; its colour is not
    // used.
    QTest::newRow("unreadable image skipped, the next one used")
        << "image!C:/missing.png!#ffffff!C:/a.png!#ff0000" << 1.0 << "composed" << QColor(Qt::red) << QColor(Qt::blue)
        << "";
    // An odd count of parts is rejected with the colour message, not the load-failure one.
    QTest::newRow("image without a colour (two parts)")
        << "image!C:/a.png" << 1.0 << "placeholder" << none << none
        << "Image list without a colour for every image: image!C:/a.png";
    QTest::newRow("no image at all") << "image!" << 1.0 << "placeholder" << none << none
                                     << "Image list without a colour for every image: image!";
    // The load-failure line quotes the list without its "image!" prefix.
    QTest::newRow("unreadable image") << "image!C:/missing.png!#ff0000" << 1.0 << "placeholder" << none << none
                                      << "No image of the list could be loaded: C:/missing.png!#ff0000";
    QTest::newRow("file that is no picture") << "image!C:/broken.png!#ff0000" << 1.0 << "placeholder" << none << none
                                             << "No image of the list could be loaded: C:/broken.png!#ff0000";
    QTest::newRow("unknown container's reference")
        << "image!@{Unknown.App_1.0_x64__abc?ms-resource://Unknown/Files/Logo.png}!#0078d7" << 1.0 << "placeholder"
        << none << none
        << "No image of the list could be loaded: @{Unknown.App_1.0_x64__abc?ms-resource://Unknown/Files/Logo.png}!"
           "#0078d7";

    // After "rsc!" come a module and a resource number, separated by a comma.
    QTest::newRow("module icon") << "rsc!shell32.dll,153" << 1.0 << "picture" << none << QColor(Qt::magenta) << "";
    // A full path reaches the same module that init registered by its file name alone.
    QTest::newRow("module icon by path") << "rsc!C:\\Windows\\system32\\shell32.dll,153" << 1.0 << "picture" << none
                                         << QColor(Qt::magenta) << "";
    // Both malformed-number rows log the whole text after "rsc!".
    QTest::newRow("resource number not a number")
        << "rsc!x.dll,abc" << 1.0 << "placeholder" << none << none << "Unable to convert resource number x.dll,abc";
    QTest::newRow("resource without a number")
        << "rsc!x.dll" << 1.0 << "placeholder" << none << none << "Unable to convert resource number x.dll";
    QTest::newRow("module not loaded") << "rsc!nothere.dll,1" << 1.0 << "placeholder" << none << none
                                       << "Unable to open resource module nothere.dll";
    QTest::newRow("no such resource") << "rsc!shell32.dll,999" << 1.0 << "placeholder" << none << none
                                      << "Unable to load icon resource shell32.dll,999 1813";
    QTest::newRow("resource that is no picture") << "rsc!shell32.dll,154" << 1.0 << "placeholder" << none << none
                                                 << "Unable to load icon resource shell32.dll,154 0";
}

void tst_ImageProvider::iconTexts()
{
    QFETCH(QString, id);
    QFETCH(double, ratio);
    QFETCH(QString, kind);
    QFETCH(QColor, background);
    QFETCH(QColor, centre);
    QFETCH(QString, log);

    // The provider is built for one ratio; the requested size is left empty, so the expected side
    // comes from the ratio alone.
    ApplicationTableImageProvider provider(ratio);
    const int side = int(48 * ratio);
    QSize size(-1, -1);
    // Converted to ARGB32 so pixel reads and the equality test do not depend on the pixmap's
    // native format.
    const QImage image = provider.requestPixmap(id, &size, QSize()).toImage().convertToFormat(QImage::Format_ARGB32);
    // Whatever the row, one request logs at most one catalogue line; the joined lines become the
    // failure message.
    QVERIFY2(catalogueLines.size() <= 1, qPrintable(catalogueLines.join(QLatin1Char('\n'))));
    if (log != QLatin1String("*"))
        QCOMPARE(catalogueLines, log.isEmpty() ? QStringList() : QStringList{log});

    // Never an empty row.
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(side, side));
    // Converted the same way as the result, so == compares pixels and not formats.
    const QImage placeholder = provider.placeholder().toImage().convertToFormat(QImage::Format_ARGB32);
    // Only placeholder rows may equal the placeholder; every other checked kind must differ from
    // it.
    if (kind != QLatin1String("any"))
        QCOMPARE(image == placeholder, kind == QLatin1String("placeholder"));

    if (kind == QLatin1String("picture"))
        QCOMPARE(image.pixelColor(side / 2, side / 2), centre);
    if (kind == QLatin1String("composed")) {
        // The trimmed image fills the cell of side - 8 pixels in the middle; the colour is all around it.
        const int margin = 4;
        // For side 48: x 0..3 and 44..47 are the colour, 4..43 the picture; the blue square,
        // trimmed from its transparent frame, fills the 40 x 40 cell to its edges.
        const int mid = side / 2;
        QCOMPARE(image.pixelColor(0, 0), background);
        QCOMPARE(image.pixelColor(margin - 1, mid), background);
        QCOMPARE(image.pixelColor(side - margin, mid), background);
        QCOMPARE(image.pixelColor(mid, margin - 1), background);
        QCOMPARE(image.pixelColor(margin, mid), centre);
        QCOMPARE(image.pixelColor(side - margin - 1, mid), centre);
        QCOMPARE(image.pixelColor(mid, side - margin - 1), centre);
        QCOMPARE(image.pixelColor(mid, mid), centre);
    }
}

// QTEST_MAIN rather than the GUI-less form, since QPixmap needs a GUI application object.
QTEST_MAIN(tst_ImageProvider)
#include "tst_imageprovider.moc"
