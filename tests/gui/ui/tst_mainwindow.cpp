/*
 * Drives MainWindow through Qt Test. Data rows check the tray icon path for each state, style and
 * density, and the QML file chosen by the SafeMode setting. Each test builds a fresh window from
 * options(). Before each test, init() loads the catalogue scenario for alice, and after it
 * cleanup() tears it down. The two live tests open the popover as a plain window, find QML items
 * by objectName through a recursive walk of the scene, and wait with timeouts for the overlay, the
 * switch and the list to react. Only the last test starts the scenario's service, so only there
 * can the client connect.
 */
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QQmlContext>
#include <QQuickItem>
#include <QSettings>
#include <QTest>

#include <cmath>

#include "gui/CommandLineOptions.h"
#include "gui/MainWindow.h"
#include "gui/MainWindowController.h"
#include "gui/catalogue/ApplicationTableSortProxy.h"
#include "tests/support/ClientFixture.h"
#include "tests/support/TestSupport.h"

using namespace platform;

namespace {
// Used by init() for the client fixture and by startService() in the last test, so both read the
// same catalogue.
const QString scenarioFile = QStringLiteral(LORVANTA_FIXTURES "/catalogue-scenario.json");
const QString alice = QStringLiteral("S-1-5-21-1-2-3-1001");
// Compared exactly against the overlay's text property, so any change to the wording shown must be
// made here too.
const QString notConnectedText = QStringLiteral("Unable to connect to Lorvanta filter service.");
const QString switchOnText = QStringLiteral("Switch filter on to change applications settings");

// Depth-first walk: root is checked before its children, and children in childItems() order. A
// null root gives an empty list.
QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> found;
    if (!root)
        return found;
    if (root->objectName() == name)
        found.append(root);
    for (QQuickItem* child : root->childItems())
        found += itemsNamed(child, name);
    return found;
}

// Returns the first match in that depth-first order, or nullptr when no item carries the name.
QQuickItem* itemNamed(QQuickWindow& window, const QString& name)
{
    const QList<QQuickItem*> found = itemsNamed(window.contentItem(), name);
    return found.isEmpty() ? nullptr : found.first();
}

// Collects the text of every item named nameText in scene order. The last test counts them to see
// the list fill.
QStringList shownNames(QQuickWindow& window)
{
    QStringList names;
    for (QQuickItem* item : itemsNamed(window.contentItem(), QStringLiteral("nameText")))
        names.append(item->property("text").toString());
    return names;
}

// Makes the directory on every call so a save never lacks it. Neither result is checked, so a
// failed write does not fail the test.
void saveScreenshot(const QImage& image, const QString& name)
{
    QDir().mkpath(QStringLiteral(LORVANTA_SCREENSHOT_DIR));
    image.save(QStringLiteral(LORVANTA_SCREENSHOT_DIR "/%1.png").arg(name));
}
} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void trayIconForEachState_data();
    void trayIconForEachState();
    void theLookFollowsSafeMode_data();
    void theLookFollowsSafeMode();
    void withoutTheServiceTheListIsCoveredAndTheSwitchOff();
    void theWholeRoadFromTheSwitchToTheList();

private:
    QSharedPointer<CommandLineOptions> options() const;

    testsupport::ClientFixture m_client;
};

// Runs once before all tests; a failure here stops the whole run.
void TestMainWindow::initTestCase()
{
    QVERIFY(m_client.setUpApplication(QStringLiteral("tst_mainwindow")));
}

// Runs before every data row of every test, so each starts from the scenario's state with alice.
void TestMainWindow::init()
{
    QVERIFY(m_client.setUp(scenarioFile, alice));
}

void TestMainWindow::cleanup()
{
    m_client.tearDown();
}

// Gives each window a new options object that sets only the fixture's list file; every other field
// keeps its default.
QSharedPointer<CommandLineOptions> TestMainWindow::options() const
{
    auto options = QSharedPointer<CommandLineOptions>::create();
    options->listFile = m_client.listFile();
    return options;
}

// States 0, 1 and 2 are covered for both styles, and 3 and -1 check that any other state gives an
// empty path.
void TestMainWindow::trayIconForEachState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("windows10");
    QTest::addColumn<bool>("highDpi");
    QTest::addColumn<QString>("path");
    QTest::newRow("off, Windows 10") << 0 << true << false << ":images/systrayIconWin10Disabled.png";
    QTest::newRow("on, Windows 10, high density") << 1 << true << true << ":images/systrayIconWin10@2x.png";
    QTest::newRow("access, Windows 10") << 2 << true << false << ":images/systrayIconWin10Access.png";
    QTest::newRow("off, Windows 7, high density") << 0 << false << true << ":images/systrayIconWin7Disabled@2x.png";
    QTest::newRow("on, Windows 7") << 1 << false << false << ":images/systrayIconWin7.png";
    QTest::newRow("access, Windows 7, high density") << 2 << false << true << ":images/systrayIconWin7Access@2x.png";
    QTest::newRow("any other state: no image") << 3 << true << false << QString();
    QTest::newRow("a negative state: no image") << -1 << false << false << QString();
}

void TestMainWindow::trayIconForEachState()
{
    QFETCH(int, state);
    QFETCH(bool, windows10);
    QFETCH(bool, highDpi);
    QFETCH(QString, path);
    MainWindow window(options(), SystrayPopover::TrayMode::Tray);
    QCOMPARE(MainWindow::trayIconPath(state, windows10, highDpi), path);
    // An empty path means no image is expected, so there is nothing to load.
    if (path.isEmpty())
        return;
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    // High-density rows, the '@2x' files, must be 32 pixels wide, and the others 16.
    QCOMPARE(image.width(), highDpi ? 32 : 16);
}

void TestMainWindow::theLookFollowsSafeMode_data()
{
    QTest::addColumn<bool>("safeMode");
    QTest::addColumn<QString>("url");
    QTest::newRow("normal") << false << "qrc:/qml/win10/MainInterface.qml";
    QTest::newRow("SafeMode") << true << "qrc:/qml/win10/MainInterface-safe.qml";
}

void TestMainWindow::theLookFollowsSafeMode()
{
    QFETCH(bool, safeMode);
    QFETCH(QString, url);
    // Written to the default QSettings before the window is built, because the source is compared
    // right after construction.
    QSettings().setValue(QStringLiteral("SafeMode"), safeMode);
    MainWindow window(options(), SystrayPopover::TrayMode::Tray);
    QCOMPARE(window.source(), QUrl(url));
    QVERIFY(window.rootObject());
    // 300 x 366 at 96 dots per inch, scaled with the screen's density (Xvfb reports about 100).
    const double scale = std::min(window.dpiRatio(), 2.0);
    // At a ratio of 1.5 the expected size is 450 x 549. Ratios above 2.0 are capped, so the
    // largest expected size is 600 x 732.
    QCOMPARE(window.size(), QSize(int(std::lround(300 * scale)), int(std::lround(366 * scale))));
    // Equal minimum, maximum and current sizes fix the window's size.
    QCOMPARE(window.minimumSize(), window.size());
    QCOMPARE(window.maximumSize(), window.size());
    // QML reaches the controller under the name window, and the sorted list under appListModel.
    QCOMPARE(window.rootContext()->contextProperty(QStringLiteral("window")).value<QObject*>(),
             static_cast<QObject*>(window.controller()));
    QCOMPARE(window.rootContext()->contextProperty(QStringLiteral("appListModel")).value<QObject*>(),
             static_cast<QObject*>(window.controller()->sortProxy()));
    // The tray's menu opens the popover and quits.
    const QList<QAction*> entries = window.trayMenu()->actions();
    QVERIFY(entries.contains(window.quitAction()));
    QCOMPARE(window.quitAction()->text(), QStringLiteral("Quit"));
    // By data is the initial choice. Triggering by name checks it and unchecks by data, so the two
    // act as an exclusive pair.
    QCOMPARE(window.sortAppsByDataAction()->isChecked(), true);
    QCOMPARE(window.sortAppsByNameAction()->isChecked(), false);
    window.sortAppsByNameAction()->trigger();
    QCOMPARE(window.sortAppsByNameAction()->isChecked(), true);
    QCOMPARE(window.sortAppsByDataAction()->isChecked(), false);
}

void TestMainWindow::withoutTheServiceTheListIsCoveredAndTheSwitchOff()
{
    // No service is started here, so the client stays unconnected.
    MainWindow window(options(), SystrayPopover::TrayMode::Window);
    window.openPopover();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QQuickItem* overlay = itemNamed(window, QStringLiteral("overlayText"));
    QQuickItem* globalSwitch = itemNamed(window, QStringLiteral("globalSwitch"));
    QVERIFY(overlay && globalSwitch);
    // The overlay must fade fully in within two seconds.
    QTRY_COMPARE_WITH_TIMEOUT(overlay->opacity(), 1.0, 2000);
    QCOMPARE(overlay->property("text").toString(), notConnectedText);
    QCOMPARE(globalSwitch->state(), QStringLiteral("disabled"));
    // The tray shows the icon of the state the controller holds: off.
    QImage off(MainWindow::trayIconPath(0, true, window.dpiRatio() > 1.0));
    // Both sides are converted to ARGB32 before comparing, so only pixels count, not the formats
    // each loader chose.
    off.setDevicePixelRatio(1.0);
    QCOMPARE(window.trayIcon()->icon().pixmap(off.size()).toImage().convertToFormat(QImage::Format_ARGB32),
             off.convertToFormat(QImage::Format_ARGB32));
    // Gives the scene a moment to render before the grab.
    QTest::qWait(50);
    saveScreenshot(window.grabWindow(), QStringLiteral("mainwindow-not-connected"));
}

void TestMainWindow::theWholeRoadFromTheSwitchToTheList()
{
    QVERIFY(m_client.startService(scenarioFile));

    MainWindow window(options(), SystrayPopover::TrayMode::Window);
    // The retry interval is shortened to 200 before start() is called.
    window.controller()->filterController()->setRetryInterval(200);
    window.start();
    window.openPopover();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QQuickItem* overlay = itemNamed(window, QStringLiteral("overlayText"));
    QQuickItem* globalSwitch = itemNamed(window, QStringLiteral("globalSwitch"));

    // Logged in with the filter off: the switch may be used, the list waits behind the invitation to use it.
    QTRY_COMPARE_WITH_TIMEOUT(overlay->property("text").toString(), switchOnText, 15000);
    // The switch leaves the disabled state only after contact with the service, which is why the
    // text wait above allows 15 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(globalSwitch->state(), QStringLiteral("off"), 2000);

    // The user's click switches the filter on at the service, which confirms: the overlay leaves and the tray
    // shows the on icon.
    QTest::mouseClick(
        &window, Qt::LeftButton, Qt::NoModifier,
        globalSwitch->mapToScene(QPointF(globalSwitch->width() / 2, globalSwitch->height() / 2)).toPoint());
    // The click is checked in order: first the controller's filter flag, then the controller
    // hiding the overlay, then the QML item itself.
    QTRY_VERIFY_WITH_TIMEOUT(window.controller()->filterEnabled(), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(window.controller()->overlayVisible(), false, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(overlay->isVisible(), false, 2000);
    // On, or flashing the access image because a refused application tried the network.
    QVERIFY(window.controller()->trayIconState() == 1 || window.controller()->trayIconState() == 2);

    // The machine's applications reach the list as the service reports their traffic.
    QTRY_VERIFY_WITH_TIMEOUT(shownNames(window).size() >= 3, 15000);
    // The tray state may read 1 or 2 by now, and at least three names must be listed before this
    // wait. The screenshot is taken after it.
    QTest::qWait(300);
    saveScreenshot(window.grabWindow(), QStringLiteral("mainwindow-filter-on"));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
