#include "gui/ui/SystrayPopover.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QOpenGLContext>
#include <QQmlEngine>
#include <QScreen>

#include <algorithm>

#include "gui/ui/QuickItems.h"
#include "gui/ui/UserExperience.h"
#include "gui/ui/WindowsVersion.h"
#include "logging/Logging.h"

namespace {
// Width of a window's sizing frame at 96 dots per inch, as the other system reports it.
const int sizingFrame = 4;
const int reopenGuardMs = 100;
} // namespace

SystrayPopover::SystrayPopover(TrayMode mode, QWindow* parent)
    : QQuickView(parent), m_userExperience(UserExperience::instance())
{
    registerQuickItems();
    m_reopenGuard.setSingleShot(true);
    m_reopenGuard.setInterval(reopenGuardMs);
    m_dpiRatio = 1.0;
    m_windows10 = WindowsVersion::versionClass() == 3;
    m_standalone = mode == TrayMode::Window || (mode == TrayMode::Detect && !QSystemTrayIcon::isSystemTrayAvailable());
    setTitle(QStringLiteral("Lorvanta"));
    applyWindowFlags();

    connect(m_userExperience, &UserExperience::windowManagerSettingsChanged, this, &SystrayPopover::wmSettingsChanged);
    connect(this, &QQuickWindow::openglContextCreated, this, &SystrayPopover::contextCreated);
    connect(this, &QQuickWindow::sceneGraphInitialized, this, &SystrayPopover::sgInitialized);
    connect(this, &QQuickWindow::sceneGraphInvalidated, this, &SystrayPopover::sgInvalidated);
    connect(this, &QQuickWindow::sceneGraphError, this, &SystrayPopover::sgError);

    // Some trays never deliver a plain click to the icon: the menu opens the popover as well.
    m_trayMenu = new QMenu;
    m_openAction = m_trayMenu->addAction(tr("Open Lorvanta"));
    connect(m_openAction, &QAction::triggered, this, &SystrayPopover::openPopover);
    m_trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":images/systrayIconWin7.png")), this);
    m_trayIcon->setContextMenu(m_trayMenu);
    m_trayIcon->show();
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &SystrayPopover::appStateChanged);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &SystrayPopover::iconActivated);

    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, &SystrayPopover::dpiChanged);
        m_dpiRatio = screen->logicalDotsPerInch() / 96.0;
        qCDebug(lcUi) << "Dpi ratio =" << m_dpiRatio;
        qCDebug(lcUi) << "Screen physical dots per inch =" << screen->physicalDotsPerInch();
        qCDebug(lcUi) << "Screen logical dots per inch =" << screen->logicalDotsPerInch();
        qCDebug(lcUi) << "Screen device pixel ratio =" << screen->devicePixelRatio();
    }

    if (m_standalone) {
        // Nobody could click an icon: the window opens by itself once its owner has loaded the interface.
        qCDebug(lcUi) << "No system tray available: the popover opens as a window";
        QTimer::singleShot(0, this, &SystrayPopover::openPopover);
    }
}

SystrayPopover::~SystrayPopover()
{
    delete m_trayMenu;
}

void SystrayPopover::applyWindowFlags()
{
    if (m_standalone) {
        setFlags(Qt::Window);
        m_margin = m_windows10 ? m_marginWin10 : m_marginClassic;
        return;
    }
    // A tool window without a caption: nothing to drag it by, and it never shows in the task list.
    Qt::WindowFlags flags = Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint;
    if (m_windows10) {
        flags |= Qt::FramelessWindowHint;
        m_margin = m_marginWin10;
        if (m_userExperience->isSystrayTransparent())
            m_userExperience->applyBlur(this, true);
    } else {
        m_margin = m_marginClassic;
    }
    setFlags(flags);
}

SystrayPopover::TaskbarEdge SystrayPopover::taskbarEdge(const QRect& screen, const QRect& workArea)
{
    if (workArea.height() == screen.height())
        return workArea.left() > screen.left() ? TaskbarEdge::Left : TaskbarEdge::Right;
    return workArea.top() > screen.top() ? TaskbarEdge::Top : TaskbarEdge::Bottom;
}

QPoint SystrayPopover::placement(const QRect& screen, const QRect& workArea, const QRect& iconGeometry,
                                 const QSize& window, int margin, int frame, bool windows10)
{
    // Edges as the other system gives them: right and bottom lie just past the last pixel.
    const int left = workArea.left();
    const int top = workArea.top();
    const int right = workArea.left() + workArea.width();
    const int bottom = workArea.top() + workArea.height();
    const int width = window.width();
    const int height = window.height();
    // An icon whose place the tray does not tell: the corner of the work area nearest the taskbar.
    const QPoint centre = iconGeometry.isNull() ? QPoint(right, bottom) : iconGeometry.center();
    const int f = windows10 ? 0 : frame;

    QPoint topLeft;
    switch (taskbarEdge(screen, workArea)) {
    case TaskbarEdge::Bottom: {
        const int x = windows10 ? right - margin : std::min(centre.x() + width / 2, right - margin - f);
        topLeft = QPoint(x - width, bottom - margin - f - height);
        break;
    }
    case TaskbarEdge::Top: {
        const int x = windows10 ? right - margin : std::min(centre.x() + width / 2, right - margin - f);
        topLeft = QPoint(x - width, top + margin + f);
        break;
    }
    case TaskbarEdge::Right: {
        const int y = windows10 ? bottom - margin : std::min(centre.y() + height / 2, bottom - margin - f);
        topLeft = QPoint(right - margin - f - width, y - height);
        break;
    }
    case TaskbarEdge::Left: {
        const int y = windows10 ? bottom - margin : std::min(centre.y() + height / 2, bottom - margin - f);
        topLeft = QPoint(left + margin + f, y - height);
        break;
    }
    }
    // An icon near the far end of the taskbar never pushes the window off the work area.
    topLeft.setX(std::max(topLeft.x(), left));
    topLeft.setY(std::max(topLeft.y(), top));
    return topLeft;
}

void SystrayPopover::placeWindow()
{
    const QRect icon = m_trayIcon ? m_trayIcon->geometry() : QRect();
    QScreen* screen = icon.isNull() ? nullptr : QGuiApplication::screenAt(icon.center());
    if (!screen)
        screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const int frame = qRound(sizingFrame * m_dpiRatio);
    setPosition(placement(screen->geometry(), screen->availableGeometry(), icon, size(), m_margin, frame, m_windows10));
}

void SystrayPopover::openPopover()
{
    placeWindow();
    show();
    raise();
    requestActivate();
}

void SystrayPopover::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger || m_reopenGuard.isActive())
        return;
    openPopover();
}

void SystrayPopover::appStateChanged(Qt::ApplicationState state)
{
    // An ordinary window stays open: without a tray nothing could bring it back.
    if (state != Qt::ApplicationInactive || m_standalone)
        return;
    hide();
    m_reopenGuard.start();
}

void SystrayPopover::dpiChanged(qreal dpi)
{
    m_dpiRatio = dpi / 96.0;
    qCDebug(lcUi) << "New dpi ratio =" << m_dpiRatio;
    emit dpiRatioChanged();
}

void SystrayPopover::wmSettingsChanged()
{
    applyWindowFlags();
}

bool SystrayPopover::event(QEvent* event)
{
    // Closing the ordinary window ends the client, as the menu's Quit does; the tray popover only hides.
    if (event->type() == QEvent::Close && m_standalone)
        QCoreApplication::quit();
    return QQuickView::event(event);
}

void SystrayPopover::contextCreated()
{
    qCDebug(lcUi) << "======= context created";
}

void SystrayPopover::sgInitialized()
{
    qCDebug(lcUi) << "======= Scene graph initialized";
}

void SystrayPopover::sgInvalidated()
{
    qCDebug(lcUi) << "======= Scene graph invalidated";
}

void SystrayPopover::sgError(QQuickWindow::SceneGraphError error, const QString& message)
{
    qCWarning(lcUi) << "SG ERROR" << error << message;
}
