/*
 * Tests SystrayPopover's placement arithmetic and its open and close rules on a simulated machine.
 * The static taskbarEdge and placement get a fixed 1920 x 1080 screen and a 300 x 366 window; each
 * result must match the row and fit inside the work area. The other tests call iconActivated and
 * appStateChanged directly, in the order the desktop would send them, and read isVisible after
 * each call. Each test gets a new SimMachineFixture.
 */
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "gui/ui/SystrayPopover.h"
#include "tests/support/TestSupport.h"

using Edge = SystrayPopover::TaskbarEdge;

namespace {
// A tray icon centred on (x, y).
QRect iconAt(int x, int y)
{
    // 21 pixels square, spanning x-10 to x+10, so (x, y) is the exact centre pixel.
    return QRect(x - 10, y - 10, 21, 21);
}
} // namespace

class TestSystrayPopover : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_fixture.reset(new testsupport::SimMachineFixture); }
    void cleanup() { m_fixture.reset(); }

    void placementByTaskbarEdge_data();
    void placementByTaskbarEdge();
    void aClickThatClosesDoesNotReopen();
    void theTrayMenuOpensThePopover();
    void withoutATrayTheWindowOpensAndStays();

private:
    QScopedPointer<testsupport::SimMachineFixture> m_fixture;
};

void TestSystrayPopover::placementByTaskbarEdge_data()
{
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QRect>("icon");
    QTest::addColumn<bool>("windows10");
    QTest::addColumn<int>("edge");
    QTest::addColumn<QPoint>("topLeft");

    // A 1920 x 1080 screen, a 300 x 366 window; margins 0 (Windows 10) and 11 with a sizing frame of 4 before.
    const QRect bottomBar(0, 0, 1920, 1040);
    // A 40-pixel panel at the top leaves the work area from y 40 to 1080.
    const QRect topBar(0, 40, 1920, 1040);
    const QRect rightBar(0, 0, 1860, 1080);
    const QRect leftBar(60, 0, 1860, 1080);
    // 1920-300 = 1620 and 1040-366 = 674: right and bottom edges flush with the work area.
    QTest::newRow("bottom, Windows 10: bottom-right at the work area's corner")
        << bottomBar << iconAt(1800, 1060) << true << int(Edge::Bottom) << QPoint(1620, 674);
    // x = 1000-150 centres on the icon; y = 1040-366-11-4 = 659.
    QTest::newRow("bottom, earlier: centred on the icon")
        << bottomBar << iconAt(1000, 1060) << false << int(Edge::Bottom) << QPoint(850, 659);
    // 1920-300-15 = 1605, where 15 is the margin of 11 plus the frame of 4.
    QTest::newRow("bottom, earlier: an icon near the right edge pushes the window left to R - m - f")
        << bottomBar << iconAt(1900, 1060) << false << int(Edge::Bottom) << QPoint(1605, 659);
    QTest::newRow("top, Windows 10") << topBar << iconAt(1800, 20) << true << int(Edge::Top) << QPoint(1620, 40);
    // y = 40+15 = 55 below the top panel.
    QTest::newRow("top, earlier") << topBar << iconAt(1000, 20) << false << int(Edge::Top) << QPoint(850, 55);
    QTest::newRow("right, Windows 10") << rightBar << iconAt(1890, 900) << true << int(Edge::Right)
                                       << QPoint(1560, 714);
    // y = 500-183 = 317 centres on the icon, and x = 1860-300-15 = 1545.
    QTest::newRow("right, earlier: centred on the icon vertically")
        << rightBar << iconAt(1890, 500) << false << int(Edge::Right) << QPoint(1545, 317);
    QTest::newRow("left, Windows 10: bottom-left at the work area's left edge")
        << leftBar << iconAt(30, 900) << true << int(Edge::Left) << QPoint(60, 714);
    // Centring on y 1000 would give 817, whose bottom at 1183 is off screen, so y falls back to
    // 1080-366-15 = 699.
    QTest::newRow("left, earlier: left edge plus margin and frame")
        << leftBar << iconAt(30, 1000) << false << int(Edge::Left) << QPoint(75, 699);
    // Centring would give 20-183 = -163; the result is held at 0, with no margin added at the top.
    QTest::newRow("left, earlier: an icon at the top never puts the window off screen")
        << leftBar << iconAt(30, 20) << false << int(Edge::Left) << QPoint(75, 0);
    QTest::newRow("no icon geometry, bottom panel: the corner nearest the panel")
        << bottomBar << QRect() << false << int(Edge::Bottom) << QPoint(1605, 659);
    // 27+15 = 42 below a 27-pixel panel.
    QTest::newRow("no icon geometry, top panel: the top-right corner")
        << QRect(0, 27, 1920, 1053) << QRect() << false << int(Edge::Top) << QPoint(1605, 42);
    // A work area equal to the screen must report Right, and the window takes the bottom-right
    // corner at 1620, 714.
    QTest::newRow("no icon geometry, no panel at all: bottom-right")
        << QRect(0, 0, 1920, 1080) << QRect() << true << int(Edge::Right) << QPoint(1620, 714);
}

void TestSystrayPopover::placementByTaskbarEdge()
{
    QFETCH(QRect, workArea);
    QFETCH(QRect, icon);
    QFETCH(bool, windows10);
    QFETCH(int, edge);
    QFETCH(QPoint, topLeft);
    const QRect screen(0, 0, 1920, 1080);
    QCOMPARE(int(SystrayPopover::taskbarEdge(screen, workArea)), edge);
    // The margin follows the row's style; the sizing frame is always 4.
    const int margin = windows10 ? 0 : 11;
    const QPoint placed = SystrayPopover::placement(screen, workArea, icon, QSize(300, 366), margin, 4, windows10);
    QCOMPARE(placed, topLeft);
    // Every row must also keep the whole window inside the work area.
    QVERIFY(workArea.contains(QRect(placed, QSize(300, 366))));
}

void TestSystrayPopover::aClickThatClosesDoesNotReopen()
{
    SystrayPopover popover(SystrayPopover::TrayMode::Tray);
    popover.resize(300, 366);
    QCOMPARE(popover.margin(), 0); // the simulated system is Windows 10

    // A context activation leaves the window closed; only Trigger opens it.
    popover.iconActivated(QSystemTrayIcon::Context);
    QVERIFY(!popover.isVisible());
    popover.iconActivated(QSystemTrayIcon::Trigger);
    QVERIFY(popover.isVisible());

    // The click on the icon first takes the activation away, which hides the window and arms the guard: the
    // click itself then leaves the window closed.
    popover.appStateChanged(Qt::ApplicationInactive);
    QVERIFY(!popover.isVisible());
    popover.iconActivated(QSystemTrayIcon::Trigger);
    QVERIFY(!popover.isVisible());

    // A later click opens it again.
    QTest::qWait(150);
    popover.iconActivated(QSystemTrayIcon::Trigger);
    QVERIFY(popover.isVisible());
}

void TestSystrayPopover::theTrayMenuOpensThePopover()
{
    SystrayPopover popover(SystrayPopover::TrayMode::Tray);
    popover.resize(300, 366);
    // The icon's context menu is the popover's own menu.
    QCOMPARE(popover.trayIcon()->contextMenu(), popover.trayMenu());
    const QList<QAction*> entries = popover.trayMenu()->actions();
    QVERIFY(!entries.isEmpty());
    entries.first()->trigger();
    QVERIFY(popover.isVisible());
    // Even right after the window was hidden (the menu took the activation), the menu's entry opens it.
    popover.appStateChanged(Qt::ApplicationInactive);
    // The menu entry is not held back by the guard that stops an icon click right after an
    // inactivation.
    entries.first()->trigger();
    QVERIFY(popover.isVisible());
}

void TestSystrayPopover::withoutATrayTheWindowOpensAndStays()
{
    SystrayPopover popover(SystrayPopover::TrayMode::Detect);
    // The test only makes sense when no system tray exists.
    QVERIFY2(!QSystemTrayIcon::isSystemTrayAvailable(), "this test runs on a bare X server");
    QVERIFY(popover.isStandalone());
    popover.resize(300, 366);
    // In standalone mode the window shows by itself and does not hide on inactivation.
    QTRY_VERIFY_WITH_TIMEOUT(popover.isVisible(), 2000);
    popover.appStateChanged(Qt::ApplicationInactive);
    QVERIFY(popover.isVisible());
}

QTEST_MAIN(TestSystrayPopover)
#include "tst_systraypopover.moc"
