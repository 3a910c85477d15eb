/*
 * Builds the tray popover around a MainWindowController that it owns. The constructor creates the
 * menu actions and publishes the sorted catalogue, the controller, the popover and the actions to
 * the QML context. It then wires the controller's signals to the tray icon, tray messages, sort
 * checkmarks and quit, and loads the interface chosen by family and safe mode. Menu handlers
 * create their windows once and reuse them. The destructor's order keeps the interface from
 * reading a destroyed controller.
 */
#include "gui/MainWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>

#include <cmath>

#include "gui/MainWindowController.h"
#include "gui/catalogue/ApplicationTableImageProvider.h"
#include "gui/catalogue/ApplicationTableSortProxy.h"
#include "gui/ui/AboutDialog.h"
#include "gui/ui/DebugWindow.h"
#include "gui/ui/DesktopNotifications.h"
#include "gui/ui/PreferencesDialog.h"
#include "gui/ui/UserExperience.h"
#include "gui/ui/UserPreferences.h"
#include "gui/ui/WindowsVersion.h"
#include "logging/Logging.h"

MainWindow::MainWindow(const QSharedPointer<CommandLineOptions>& options, TrayMode mode)
    : SystrayPopover(mode), m_controller(new MainWindowController(options)),
      m_windows10(WindowsVersion::versionClass() == 3)
{
    m_notifications = new DesktopNotifications(QDBusConnection::sessionBus(), this);
    setResizeMode(QQuickView::SizeRootObjectToView);
    applyPopoverSize();

    // Actions are parented to the controller, not the window, so they are destroyed with the
    // controller at the end of the destructor.
    m_aboutAction = createAction(tr("About..."), false, &MainWindow::aboutActionTriggered);
    m_settingsAction = createAction(tr("Settings..."), false, &MainWindow::settingsActionTriggerd);
    m_sortAppsByNameAction = createAction(tr("Name"), true, &MainWindow::sortAppsByNameActionTriggered);
    m_sortAppsByDataAction = createAction(tr("Data usage"), true, &MainWindow::sortAppsByDataActionTriggered);
    m_supportAction = createAction(tr("Support"), false, &MainWindow::supportActionTriggered);
    m_quitAction = createAction(tr("Quit"), false, &MainWindow::quitActionTriggered);
    m_debugAction = createAction(tr("Report info..."), false, &MainWindow::debugActionTriggered);
    // Sets both sort checkmarks from the controller's current order before any signal arrives.
    sortOrderChanged();
    // Only quit goes into the tray menu, after a separator; the other actions reach the interface
    // through the context.
    trayMenu()->addSeparator();
    trayMenu()->addAction(m_quitAction);

    QQmlContext* context = rootContext();
    context->setContextProperty(QStringLiteral("appListModel"), m_controller->sortProxy());
    context->setContextProperty(QStringLiteral("userExperience"), userExperience());
    context->setContextProperty(QStringLiteral("window"), m_controller.get());
    context->setContextProperty(QStringLiteral("popover"), this);
    context->setContextProperty(QStringLiteral("_aboutAction"), m_aboutAction);
    context->setContextProperty(QStringLiteral("_settingsAction"), m_settingsAction);
    context->setContextProperty(QStringLiteral("_sortAppsByNameAction"), m_sortAppsByNameAction);
    context->setContextProperty(QStringLiteral("_sortAppsByDataAction"), m_sortAppsByDataAction);
    context->setContextProperty(QStringLiteral("_supportAction"), m_supportAction);
    context->setContextProperty(QStringLiteral("_quitAction"), m_quitAction);
    context->setContextProperty(QStringLiteral("_debugAction"), m_debugAction);
    // The provider receives the ratio once, here; dpiChanged does not replace it.
    engine()->addImageProvider(QStringLiteral("appIcon"), new ApplicationTableImageProvider(dpiRatio()));

    // The icon is set for the current state before connecting, so it is right even if the state
    // never changes.
    updateTrayIcon(m_controller->trayIconState());
    connect(m_controller.get(), &MainWindowController::trayIconStateChanged, this, &MainWindow::updateTrayIcon);
    connect(m_controller.get(), &MainWindowController::trayMessage, this, &MainWindow::showTrayMessage);
    connect(m_controller.get(), &MainWindowController::sortOrderChanged, this, &MainWindow::sortOrderChanged);
    // Queued, so quit runs from the event loop after the emitting call has returned, not in the
    // middle of it.
    connect(m_controller.get(), &MainWindowController::quitRequested, qApp, &QCoreApplication::quit,
            Qt::QueuedConnection);

    if (m_windows10)
        setColor(userExperience()->startMenuColor());
    const QString url = interfaceUrl(m_windows10, UserPreferences::instance()->safeMode());
    setSource(QUrl(url));
    // A failed load is only logged, and construction still completes.
    if (status() != QQuickView::Ready) {
        for (const QQmlError& error : errors())
            qCWarning(lcUi) << "Interface" << url << error.toString();
    }
}

MainWindow::~MainWindow()
{
    // The interface's bindings read the controller: it goes first, and the dialogs that hold the model with it.
    setSource(QUrl());
    m_debugWindow.reset();
    m_aboutDialog.reset();
    m_preferencesDialog.reset();
    m_controller.reset();
}

void MainWindow::start()
{
    m_controller->start();
}

QString MainWindow::trayIconPath(int state, bool windows10, bool highDpi)
{
    static const char* const names[] = {"Disabled", "", "Access"};
    if (state < 0 || state > 2)
        return QString();
    return QStringLiteral(":images/systrayIcon%1%2%3.png")
        .arg(windows10 ? QStringLiteral("Win10") : QStringLiteral("Win7"), QString::fromLatin1(names[state]),
             highDpi ? QStringLiteral("@2x") : QString());
}

QString MainWindow::interfaceUrl(bool windows10, bool safeMode)
{
    // Example: windows10 false and safe mode give "qrc:/qml/win7/MainInterface-safe.qml".
    return QStringLiteral("qrc:/qml/%1/MainInterface%2.qml")
        .arg(windows10 ? QStringLiteral("win10") : QStringLiteral("win7"),
             safeMode ? QStringLiteral("-safe") : QString());
}

QAction* MainWindow::createAction(const QString& text, bool checkable, void (MainWindow::*slot)(bool))
{
    auto* action = new QAction(text, m_controller.get());
    action->setCheckable(checkable);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

void MainWindow::applyPopoverSize()
{
    // The ratio is capped at 2. At 1.5 the popover is 450 by 549 pixels, and at 3 it stays 600 by
    // 732. Equal minimum and maximum fix the size. The top-left is saved and restored so that the
    // resize does not move the window.
    const double scale = std::min(dpiRatio(), 2.0);
    const QSize size(int(std::lround(300 * scale)), int(std::lround(366 * scale)));
    const QPoint topLeft = position();
    resize(size);
    setMinimumSize(size);
    setMaximumSize(size);
    setPosition(topLeft);
}

void MainWindow::updateTrayIcon(int state)
{
    // An out-of-range state gives an empty path, which leaves the current icon in place.
    const QString path = trayIconPath(state, m_windows10, dpiRatio() > 1.0);
    if (!path.isEmpty())
        trayIcon()->setIcon(QIcon(path));
}

void MainWindow::showTrayMessage(const QString& title, const QString& message)
{
    // Without a tray host (or one that shows no messages) the tray icon's message would be lost: the desktop's
    // notification server shows it instead.
    if (isStandalone() || !QSystemTrayIcon::supportsMessages()) {
        m_notifications->notify(title, message, MainWindowController::trayMessageDuration);
        return;
    }
    trayIcon()->showMessage(title, message, QSystemTrayIcon::Information, MainWindowController::trayMessageDuration);
}

void MainWindow::sortOrderChanged()
{
    // The two checkmarks are always opposite, so exactly one is set.
    m_sortAppsByNameAction->setChecked(m_controller->sortedByName());
    m_sortAppsByDataAction->setChecked(!m_controller->sortedByName());
}

void MainWindow::appStateChanged(Qt::ApplicationState state)
{
    SystrayPopover::appStateChanged(state);
    // The controller learns whether the application is active each time the popover's state
    // changes.
    m_controller->setPopoverActive(state == Qt::ApplicationActive);
}

void MainWindow::wmSettingsChanged()
{
    SystrayPopover::wmSettingsChanged();
    // The Windows 10 look follows the start-menu colour, so it is read again when the window
    // manager's settings change.
    if (m_windows10)
        setColor(userExperience()->startMenuColor());
}

void MainWindow::dpiChanged(qreal dpi)
{
    SystrayPopover::dpiChanged(dpi);
}

void MainWindow::aboutActionTriggered(bool)
{
    // Created on first use and kept; later triggers show and raise the same dialog. The popover
    // hides so that the dialog stays in front, and the settings handler below does the same.
    if (!m_aboutDialog)
        m_aboutDialog.reset(new AboutDialog(dpiRatio()));
    m_aboutDialog->show();
    m_aboutDialog->raise();
    hide();
}

void MainWindow::settingsActionTriggerd(bool)
{
    if (!m_preferencesDialog)
        m_preferencesDialog.reset(new PreferencesDialog(dpiRatio()));
    m_preferencesDialog->show();
    m_preferencesDialog->raise();
    hide();
}

void MainWindow::sortAppsByNameActionTriggered(bool)
{
    m_controller->sortAppsByName();
    // Refreshes the checkmarks directly after the controller changes its order.
    sortOrderChanged();
}

void MainWindow::sortAppsByDataActionTriggered(bool)
{
    m_controller->sortAppsByData();
    sortOrderChanged();
}

void MainWindow::supportActionTriggered(bool)
{
    QDesktopServices::openUrl(QUrl(AboutDialog::vendorSite() + QStringLiteral("/support")));
}

void MainWindow::quitActionTriggered(bool)
{
    m_controller->quit();
}

void MainWindow::debugActionTriggered(bool)
{
    // Created once with the controller's model and network configuration. sendDebug is connected
    // only at creation, so the connection is never duplicated. Unlike the dialogs, opening it
    // leaves the popover visible.
    if (!m_debugWindow) {
        m_debugWindow.reset(new DebugWindow(m_controller->model(), m_controller->networkConfiguration()));
        connect(m_controller.get(), &MainWindowController::sendDebug, m_debugWindow.data(), &DebugWindow::appendDebug);
    }
    m_debugWindow->show();
    m_debugWindow->raise();
}
