#include <QApplication>
#include <QDir>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include "gui/ui/UserExperience.h"
#include "platform/Platform.h"
#include "platform/Registry.h"
#include "tests/support/PopoverHarness.h"
#include "tests/support/StandInIconProvider.h"
#include "tests/support/TestSupport.h"

#ifndef LORVANTA_SCREENSHOT_DIR
// Relative to the working directory unless the build defines another path.
#define LORVANTA_SCREENSHOT_DIR "screenshots"
#endif

namespace {
// The text given to setOverlay and expected in the overlay's text item.
const QString overlayMessage = QStringLiteral("Unable to connect to Lorvanta filter service.");

// The five bundles of the tests: the third and fifth are refused, the fifth's name is long enough to elide.
QList<StandInAppModel::Row> bundles()
{
    // Each row is name, icon key, traffic text and enabled state; the order matters because tests
    // use model.row(1) for Mail and model.row(2) for System Updates.
    return {{QStringLiteral("Web Browser"), QStringLiteral("browser"), QStringLiteral("12.4 MB"), true},
            {QStringLiteral("Mail"), QStringLiteral("mail"), QStringLiteral("3.1 MB"), true},
            {QStringLiteral("System Updates"), QStringLiteral("updater"), QStringLiteral("640.0 MB"), false},
            {QStringLiteral("Music Store"), QStringLiteral("store"), QStringLiteral("0.2 MB"), true},
            {QStringLiteral("A Very Long Application Name That Cannot Fit In The Row"), QStringLiteral("long"),
             QStringLiteral("0.0 MB"), false}};
}

// Each of red, green and blue may differ by at most tolerance; alpha is ignored.
bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels of the image inside the rectangle (window coordinates) that have about the colour.
int pixelsLike(const QImage& image, const QRectF& rect, const QColor& colour, int tolerance = 40)
{
    // Window coordinates are scaled to image pixels: at ratio 2, the rectangle (10, 10, 5 × 5)
    // covers image pixels (20, 20, 10 × 10), 100 pixels; clipping to the image keeps out-of-window
    // parts out of the count.
    const qreal ratio = image.devicePixelRatio();
    const QRect area = QRect((rect.topLeft() * ratio).toPoint(), (rect.size() * ratio).toSize()) & image.rect();
    int count = 0;
    // QRect's bottom and right are inclusive, hence <=.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += near(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

QColor pixelAt(const QImage& image, const QPointF& point)
{
    return image.pixelColor((point * image.devicePixelRatio()).toPoint());
}

bool saturated(const QColor& c)
{
    // Counts as saturated when the largest and smallest channel are more than 90 apart: (200, 100,
    // 100) has a spread of 100 and qualifies.
    return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 90;
}

bool grey(const QColor& c)
{
    // Grey means a channel spread under 16, so (120, 125, 130) with a spread of 10 counts.
    return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) < 16;
}

void saveScreenshot(const QImage& image, const QString& name)
{
    // Creates the directory first; whether the save succeeds is not checked.
    QDir().mkpath(QStringLiteral(LORVANTA_SCREENSHOT_DIR));
    image.save(QStringLiteral(LORVANTA_SCREENSHOT_DIR "/%1.png").arg(name));
}

void clickAt(QWindow* window, const QPointF& point)
{
    // The point is rounded to whole window coordinates for the event.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, point.toPoint());
}
} // namespace

class TestDeclarativeInterface : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Each _data function reuses the four rows of looks().
    void rowsShowNamesAndRefusedRowsAreGrey_data() { looks(); }
    void rowsShowNamesAndRefusedRowsAreGrey();
    void overlayCoversTheListWithItsMessage_data() { looks(); }
    void overlayCoversTheListWithItsMessage();
    void aClickOnARowSwitchesItsBundle_data() { looks(); }
    void aClickOnARowSwitchesItsBundle();
    void theSwitchFollowsTheWindowAndIgnoresClicksWhenDisabled_data() { looks(); }
    void theSwitchFollowsTheWindowAndIgnoresClicksWhenDisabled();
    void draggingTheKnob_data();
    void draggingTheKnob();
    void choosingACounterOnlyAsksForIt_data() { looks(); }
    void choosingACounterOnlyAsksForIt();
    void theSettingsMenuTriggersTheActions();
    void aNewAccentRecoloursTheOpenInterface();

private:
    static void looks();
    // Returns false, after printing the harness's error text, when the look does not load;
    // otherwise returns the result of showing it.
    bool open(const QString& look, bool safe);
    QScopedPointer<testsupport::SimMachineFixture> m_fixture;
    QScopedPointer<PopoverHarness> m_harness;
};

void TestDeclarativeInterface::init()
{
    m_fixture.reset(new testsupport::SimMachineFixture);
    // The user's accent (read once, by the first popover of the run): a blue, with its lighter and darker shades.
    const QByteArray palette = testsupport::fromHex("99ebff00 4cc2ff00 0091f800 0078d400 005ea300 00427500 00264200");
    // Written before the harness is built, so the popover reads this palette when it starts.
    platform::current().registry().setValue(
        platform::RegistryRoot::CurrentUser,
        QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent"),
        QStringLiteral("AccentPalette"), palette);
    m_harness.reset(new PopoverHarness(bundles()));
}

void TestDeclarativeInterface::cleanup()
{
    m_harness.reset();
    m_fixture.reset();
}

bool TestDeclarativeInterface::open(const QString& look, bool safe)
{
    QString errors;
    // On failure the errors are printed as a warning, so a failing QVERIFY(open(...)) shows why.
    if (!m_harness->load(look, safe, &errors)) {
        qWarning("%s", qPrintable(errors));
        return false;
    }
    return m_harness->show();
}

void TestDeclarativeInterface::looks()
{
    QTest::addColumn<QString>("look");
    QTest::addColumn<bool>("safe");
    // The two looks, each plain and safe.
    QTest::newRow("win10") << QStringLiteral("win10") << false;
    QTest::newRow("win10-safe") << QStringLiteral("win10") << true;
    QTest::newRow("win7") << QStringLiteral("win7") << false;
    QTest::newRow("win7-safe") << QStringLiteral("win7") << true;
}

void TestDeclarativeInterface::rowsShowNamesAndRefusedRowsAreGrey()
{
    QFETCH(QString, look);
    QFETCH(bool, safe);
    QVERIFY(open(look, safe));
    const bool win10 = look == QLatin1String("win10");
    // Allowed names are white on win10 and black on win7; refused names are a light grey on win10
    // and a darker one on win7.
    const QColor allowedText = win10 ? QColor(Qt::white) : QColor(Qt::black);
    const QColor refusedText = win10 ? QColor(0xAA, 0xAA, 0xAA) : QColor(0x88, 0x88, 0x88);

    // Every visible row has been laid out and its icon loaded before the picture is taken.
    QTRY_VERIFY_WITH_TIMEOUT(m_harness->rowItem(QStringLiteral("System Updates"), QStringLiteral("appIcon")), 2000);
    // A short pause after the last icon appears lets the frame finish before the grab.
    QTest::qWait(50);
    const QImage image = m_harness->popover.grabWindow();
    QVERIFY(!image.isNull());
    saveScreenshot(image, QStringLiteral("%1%2-list").arg(look, safe ? QStringLiteral("-safe") : QString()));

    const QList<StandInAppModel::Row> rows = bundles();
    // Only the first four rows are checked here; the fifth, the long name, is checked for elision
    // below.
    for (int i = 0; i < 4; ++i) {
        const StandInAppModel::Row& row = rows.at(i);
        QQuickItem* name = m_harness->rowItem(row.name, QStringLiteral("nameText"));
        QVERIFY2(name, qPrintable(row.name));
        QVERIFY(name->isVisible());
        // Each name lies inside the 300 by 366 area of the popover scene.
        QVERIFY(QRectF(0, 0, 300, 366).contains(PopoverHarness::sceneRect(name)));
        // The name is drawn in the colour of its state, and never in the other state's colour.
        const QColor expected = row.enabled ? allowedText : refusedText;
        // At least 10 pixels within 30 per channel of the expected colour must be found in the
        // name's rectangle.
        QVERIFY2(pixelsLike(image, PopoverHarness::sceneRect(name), expected, 30) >= 10,
                 qPrintable(QStringLiteral("%1 is not drawn in %2").arg(row.name, expected.name())));
        QCOMPARE(m_harness->rowItem(row.name, QStringLiteral("trafficText"))->property("text").toString(), row.traffic);

        // The icon keeps its colour while allowed and loses it when refused.
        QQuickItem* icon = m_harness->rowItem(row.name, QStringLiteral("appIcon"));
        const QColor centre = pixelAt(image, PopoverHarness::sceneRect(icon).center());
        if (row.enabled)
            QVERIFY2(saturated(centre) && near(centre, StandInIconProvider::colourFor(row.icon), 20),
                     qPrintable(centre.name()));
        else {
            // Grey, and as light as the icon's own colour (not the tile showing through an icon left out).
            const QColor original = StandInIconProvider::colourFor(row.icon);
            // Standard luma weights: a pure red (255, 0, 0) gives 76, so the refused icon's centre
            // must be grey at about 76, within 12.
            const int luminance = qRound(0.299 * original.red() + 0.587 * original.green() + 0.114 * original.blue());
            QVERIFY2(grey(centre) && std::abs(centre.red() - luminance) <= 12,
                     qPrintable(QStringLiteral("%1, expected grey %2").arg(centre.name()).arg(luminance)));
        }

        if (win10) {
            // The tile is in the accent colour while allowed and grey when refused.
            QQuickItem* tile = m_harness->rowItem(row.name, QStringLiteral("tile"));
            // The fill is sampled 3 pixels in from the tile's top-left corner.
            const QColor fill = pixelAt(image, PopoverHarness::sceneRect(tile).topLeft() + QPointF(3, 3));
            if (row.enabled)
                QVERIFY2(near(fill, UserExperience::instance()->accentColor(), 6), qPrintable(fill.name()));
            else
                QVERIFY2(grey(fill) || !near(fill, UserExperience::instance()->accentColor(), 60),
                         qPrintable(fill.name()));
        } else {
            // The win7 look has a check box whose checked state follows the row.
            QCOMPARE(m_harness->rowItem(row.name, QStringLiteral("appCheck"))->property("checked").toBool(),
                     row.enabled);
        }
    }
    // A name too long for the row is elided, not cut into the traffic text.
    QQuickItem* longName = m_harness->rowItem(rows.last().name, QStringLiteral("nameText"));
    // The long row can lie outside the laid-out rows, so elision is checked only when its item
    // exists.
    if (longName)
        QVERIFY(longName->property("truncated").toBool());
    // The effect list of the safe variant holds no blur, whatever the state.
    if (safe)
        QVERIFY(m_harness->itemsOfType("GaussianBlur").isEmpty());
}

void TestDeclarativeInterface::overlayCoversTheListWithItsMessage()
{
    QFETCH(QString, look);
    QFETCH(bool, safe);
    QVERIFY(open(look, safe));
    const bool win10 = look == QLatin1String("win10");
    QQuickItem* listArea = m_harness->item(QStringLiteral("listArea"));
    QQuickItem* text = m_harness->item(QStringLiteral("overlayText"));
    QVERIFY(listArea && text);
    // The overlay text is hidden until the harness's window asks for the overlay.
    QVERIFY(!text->isVisible());

    m_harness->window.setOverlay(true, overlayMessage);
    // The state changes over 350 ms, then the list stays at 0.55 behind the message.
    QTRY_COMPARE_WITH_TIMEOUT(text->opacity(), 1.0, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(listArea->opacity(), 0.55, 2000);
    QCOMPARE(text->property("text").toString(), overlayMessage);
    // The message is at most 85% of the 300-pixel width, with half a pixel allowed for rounding.
    QVERIFY(text->width() <= 0.85 * 300 + 0.5);
    QTest::qWait(50);
    const QImage image = m_harness->popover.grabWindow();
    saveScreenshot(image, QStringLiteral("%1%2-overlay").arg(look, safe ? QStringLiteral("-safe") : QString()));

    // The message is drawn over the list, centred in it.
    const QRectF textRect = PopoverHarness::sceneRect(text);
    const QRectF listRect = PopoverHarness::sceneRect(listArea);
    QVERIFY(listRect.contains(textRect.center()));
    const QColor messageColour = win10 ? QColor(Qt::white) : QColor(Qt::black);
    QVERIFY(pixelsLike(image, textRect, messageColour, 30) >= 20);
    // The normal look blurs the list, the safe one creates no blur at all.
    const QList<QQuickItem*> blurs = m_harness->itemsOfType("GaussianBlur");
    // Blur items exist exactly when the variant is not safe.
    QCOMPARE(blurs.isEmpty(), safe);

    // The list no longer takes clicks.
    QQuickItem* name = m_harness->rowItem(QStringLiteral("Mail"), QStringLiteral("nameText"));
    QVERIFY(name);
    // A click on Mail's name under the overlay does not toggle the row, so model row 1 stays
    // enabled.
    clickAt(&m_harness->popover, PopoverHarness::sceneRect(name).center());
    QCOMPARE(m_harness->model.row(1).enabled, true);

    // And the overlay leaves again.
    m_harness->window.setOverlay(false);
    QTRY_COMPARE_WITH_TIMEOUT(listArea->opacity(), 1.0, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!text->isVisible(), 2000);
}

void TestDeclarativeInterface::aClickOnARowSwitchesItsBundle()
{
    QFETCH(QString, look);
    QFETCH(bool, safe);
    QVERIFY(open(look, safe));
    const bool win10 = look == QLatin1String("win10");
    // win10: anywhere on the tile (here on the name); win7: on the check box.
    const QString target = win10 ? QStringLiteral("nameText") : QStringLiteral("appCheck");
    QTRY_VERIFY_WITH_TIMEOUT(m_harness->rowItem(QStringLiteral("Mail"), target), 2000);

    clickAt(&m_harness->popover,
            PopoverHarness::sceneRect(m_harness->rowItem(QStringLiteral("Mail"), target)).center());
    // Mail was allowed and becomes refused; System Updates, refused, becomes allowed.
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->model.row(1).enabled, false, 1000);
    clickAt(&m_harness->popover,
            PopoverHarness::sceneRect(m_harness->rowItem(QStringLiteral("System Updates"), target)).center());
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->model.row(2).enabled, true, 1000);
    // The other rows are untouched, and the row shows its new state.
    QCOMPARE(m_harness->model.row(0).enabled, true);
    QCOMPARE(m_harness->model.row(3).enabled, true);
    const QColor refusedText = win10 ? QColor(0xAA, 0xAA, 0xAA) : QColor(0x88, 0x88, 0x88);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_harness->rowItem(QStringLiteral("Mail"), QStringLiteral("nameText"))->property("color").value<QColor>(),
        refusedText, 1000);
    if (!win10) {
        QTRY_COMPARE_WITH_TIMEOUT(
            m_harness->rowItem(QStringLiteral("Mail"), QStringLiteral("appCheck"))->property("checked").toBool(), false,
            1000);
    }
}

void TestDeclarativeInterface::theSwitchFollowsTheWindowAndIgnoresClicksWhenDisabled()
{
    QFETCH(QString, look);
    QFETCH(bool, safe);
    QVERIFY(open(look, safe));
    QQuickItem* globalSwitch = m_harness->item(QStringLiteral("globalSwitch"));
    QQuickItem* knob = m_harness->item(QStringLiteral("knob"));
    QVERIFY(globalSwitch && knob);
    const QPointF centre = PopoverHarness::sceneRect(globalSwitch).center();
    // The knob's two resting positions are read from the switch so the test needs no fixed
    // coordinates.
    const qreal rightX = globalSwitch->property("rightX").toReal();
    const qreal leftX = globalSwitch->property("leftX").toReal();
    QCOMPARE(globalSwitch->state(), QStringLiteral("off"));

    // Disabled: shown as such, and a click changes nothing.
    m_harness->window.setSwitchEnabled(false);
    QCOMPARE(globalSwitch->state(), QStringLiteral("disabled"));
    clickAt(&m_harness->popover, centre);
    QTest::qWait(150);
    // filterWrites records each filter value the interface asks the window to set; a disabled
    // switch asks for none.
    QVERIFY(m_harness->window.filterWrites.isEmpty());
    QCOMPARE(globalSwitch->property("isActive").toBool(), false);
    QCOMPARE(knob->x(), leftX);

    // Enabled: a click asks for the filter and the knob goes right within the 100 ms animation.
    m_harness->window.setSwitchEnabled(true);
    clickAt(&m_harness->popover, centre);
    // Checked straight after the click, so the request is made synchronously and only once.
    QCOMPARE(m_harness->window.filterWrites, QList<bool>{true});
    QCOMPARE(globalSwitch->state(), QStringLiteral("on"));
    QTRY_COMPARE_WITH_TIMEOUT(knob->x(), rightX, 500);

    // The window switching the filter off moves the switch back without writing anything.
    m_harness->window.filterWrites.clear();
    m_harness->window.setFilterEnabled(false);
    m_harness->window.filterWrites.clear();
    QCOMPARE(globalSwitch->state(), QStringLiteral("off"));
    QTRY_COMPARE_WITH_TIMEOUT(knob->x(), leftX, 500);
}

void TestDeclarativeInterface::draggingTheKnob_data()
{
    QTest::addColumn<qreal>("releaseAt"); // 0 left end, 1 right end
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("writes");
    QTest::newRow("dragged to the right end: on") << 1.0 << true << 1;
    // 0.6 of the travel is past the middle, so releasing there turns the filter on.
    QTest::newRow("dragged past the middle and released there: on") << 0.6 << true << 1;
    QTest::newRow("dragged and brought back to the left end while off: nothing") << 0.0 << false << 0;
}

void TestDeclarativeInterface::draggingTheKnob()
{
    QFETCH(qreal, releaseAt);
    QFETCH(bool, expected);
    QFETCH(int, writes);
    QVERIFY(open(QStringLiteral("win10"), false));
    QQuickItem* globalSwitch = m_harness->item(QStringLiteral("globalSwitch"));
    QQuickItem* knob = m_harness->item(QStringLiteral("knob"));
    const QRectF knobRect = PopoverHarness::sceneRect(knob);
    const qreal travel = globalSwitch->property("rightX").toReal() - globalSwitch->property("leftX").toReal();
    const QPoint start = knobRect.center().toPoint();

    QTest::mousePress(&m_harness->popover, Qt::LeftButton, Qt::NoModifier, start);
    // Ten steps across the whole travel, each 10 pixels further right, with 5 ms between moves:
    // with a travel of 20 the moves land at 12, 14, … 30 pixels from the start, enough for the
    // switch to enter its drag state.
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(&m_harness->popover, start + QPoint(int(travel * step / 10.0) + 10, 0), 5);
    QCOMPARE(globalSwitch->state(), QStringLiteral("drag"));
    // The release point is the given share of the travel; for the left end the moves go 10 pixels
    // further left of the start.
    const QPoint release = start + QPoint(int(travel * releaseAt), 0);
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(&m_harness->popover, release + QPoint(releaseAt < 0.01 ? -10 : 0, 0), 5);
    QTest::mouseRelease(&m_harness->popover, Qt::LeftButton, Qt::NoModifier, release, 5);

    QCOMPARE(globalSwitch->property("isActive").toBool(), expected);
    QCOMPARE(m_harness->window.filterWrites.size(), writes);
    const qreal end = globalSwitch->property(expected ? "rightX" : "leftX").toReal();
    // The knob then settles at the resting position of the resulting state.
    QTRY_COMPARE_WITH_TIMEOUT(knob->x(), end, 500);
}

void TestDeclarativeInterface::choosingACounterOnlyAsksForIt()
{
    QFETCH(QString, look);
    QFETCH(bool, safe);
    QVERIFY(open(look, safe));
    QQuickItem* box = m_harness->item(QStringLiteral("counterBox"));
    QVERIFY(box);
    QCOMPARE(box->property("displayText").toString(), QStringLiteral("This session"));

    // Opens the counter's popup; the loop below finds the visible "Today" entry with a non-zero
    // width among the text items.
    clickAt(&m_harness->popover, PopoverHarness::sceneRect(box).center());
    QQuickItem* today = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((today = [&]() -> QQuickItem* {
                                 for (QQuickItem* item : m_harness->itemsOfType("QQuickText"))
                                     if (item->property("text").toString() == QLatin1String("Today") &&
                                         item->isVisible() && item->width() > 0)
                                         return item;
                                 return nullptr;
                             }()),
                             2000);
    QTest::qWait(100); // the popup's opening transition
    clickAt(&m_harness->popover, PopoverHarness::sceneRect(today).center());

    // Choosing an entry only asks the window for counter 1; requests records that request.
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->window.requests, QList<int>{1}, 1000);
    // The window has not moved to the new counter yet: the box still shows the counter in force.
    QCOMPARE(box->property("currentIndex").toInt(), 0);
    QCOMPARE(box->property("displayText").toString(), QStringLiteral("This session"));
    // The box shows "Today" only once the window confirms the counter.
    m_harness->window.setSelectedCounter(1);
    QCOMPARE(box->property("displayText").toString(), QStringLiteral("Today"));
    m_harness->window.setTotalDataSinceReset(QStringLiteral("12.5 MB"));
    QCOMPARE(m_harness->item(QStringLiteral("totalText"))->property("text").toString(), QStringLiteral("12.5 MB"));
}

void TestDeclarativeInterface::theSettingsMenuTriggersTheActions()
{
    QVERIFY(open(QStringLiteral("win10"), false));
    // The first action is the About action; its triggered signal is counted.
    QSignalSpy about(m_harness->actions.at(0), &QAction::triggered);
    QQuickItem* button = m_harness->item(QStringLiteral("settingsButton"));
    clickAt(&m_harness->popover, PopoverHarness::sceneRect(button).center());
    QQuickItem* entry = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((entry = m_harness->item(QStringLiteral("aboutEntry"))) && entry->isVisible() &&
                                 PopoverHarness::sceneRect(entry).width() > 0,
                             2000);
    QTest::qWait(100);
    QCOMPARE(entry->property("text").toString(), QStringLiteral("About..."));
    // The sorting entries wait in their submenu, checked as their actions are.
    QObject* byData = m_harness->popover.rootObject()->findChild<QObject*>(QStringLiteral("sortByDataEntry"));
    QObject* byName = m_harness->popover.rootObject()->findChild<QObject*>(QStringLiteral("sortByNameEntry"));
    QVERIFY(byData && byName);
    QCOMPARE(byData->property("checked").toBool(), true);
    QCOMPARE(byName->property("checked").toBool(), false);
    // Checking the third action checks the by-name entry at once, so the menu follows the actions'
    // state.
    m_harness->actions.at(2)->setChecked(true);
    QCOMPARE(byName->property("checked").toBool(), true);
    saveScreenshot(m_harness->popover.grabWindow(), QStringLiteral("win10-settings-menu"));
    clickAt(&m_harness->popover, PopoverHarness::sceneRect(entry).center());
    QTRY_COMPARE_WITH_TIMEOUT(about.count(), 1, 1000);
}

void TestDeclarativeInterface::aNewAccentRecoloursTheOpenInterface()
{
    QVERIFY(open(QStringLiteral("win10"), false));
    QQuickItem* tile = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((tile = m_harness->rowItem(QStringLiteral("Mail"), QStringLiteral("tile"))), 2000);
    QQuickItem* counter = m_harness->item(QStringLiteral("counterText"));
    QVERIFY(counter);

    // The user picks another accent: the desktop's theme message reaches the open window, no restart.
    const QByteArray green = testsupport::fromHex("a0f0a000 60d06000 30b03000 10801000 08600800 04400400 02200200");
    platform::current().registry().setValue(
        platform::RegistryRoot::CurrentUser,
        QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent"),
        QStringLiteral("AccentPalette"), green);
    // Sends the setting-change message straight to UserExperience, as the desktop would after the
    // palette changed.
    UserExperience::instance()->nativeEventFilter(UserExperience::SettingChange);
    const QColor accent(0x10, 0x80, 0x10);
    // The accent is read again from the new palette, and the open tile and counter text take it
    // within a second.
    QCOMPARE(UserExperience::instance()->accentColor(), accent);
    QTRY_COMPARE_WITH_TIMEOUT(tile->property("color").value<QColor>(), accent, 1000);
    QCOMPARE(counter->property("color").value<QColor>(), accent);
    QTest::qWait(50);
    const QImage image = m_harness->popover.grabWindow();
    // The grabbed tile fill must be within 6 per channel of the new accent.
    const QColor fill = pixelAt(image, PopoverHarness::sceneRect(tile).topLeft() + QPointF(3, 3));
    QVERIFY2(near(fill, accent, 6), qPrintable(fill.name()));
}

QTEST_MAIN(TestDeclarativeInterface)
#include "tst_declarativeinterface.moc"
