#pragma once

#include <QSharedPointer>
#include <QString>

#include <memory>

#include "gui/ui/SystrayPopover.h"

class AboutDialog;
class DebugWindow;
class DesktopNotifications;
class MainWindowController;
class PreferencesDialog;
class QAction;
struct CommandLineOptions;

// The client's window: the popover with the declarative interface over the main window's controller. Creates
// the menu actions and the tray menu, publishes the controller, the sorted catalogue, the look and the actions to
// the interface, shows the tray icon of the controller's state and its messages, and opens the dialogs.
class MainWindow : public SystrayPopover
{
    Q_OBJECT
public:
    explicit MainWindow(const QSharedPointer<CommandLineOptions>& options, TrayMode mode = TrayMode::Detect);
    // Drops the interface before the controller it binds to, then the controller (which saves and ends its work).
    ~MainWindow() override;

    // Begins the controller's start-up road (database, catalogue, service).
    void start();
    MainWindowController* controller() const { return m_controller.get(); }

    // The tray icon's image for a state (0 off, 1 on, 2 access) in one family, "@2x" above a ratio of 1.0;
    // empty for any other state.
    static QString trayIconPath(int state, bool windows10, bool highDpi);
    // "qrc:/qml/win10/MainInterface.qml" and its siblings.
    static QString interfaceUrl(bool windows10, bool safeMode);

    QAction* aboutAction() const { return m_aboutAction; }
    QAction* settingsAction() const { return m_settingsAction; }
    QAction* sortAppsByNameAction() const { return m_sortAppsByNameAction; }
    QAction* sortAppsByDataAction() const { return m_sortAppsByDataAction; }
    QAction* supportAction() const { return m_supportAction; }
    QAction* quitAction() const { return m_quitAction; }
    QAction* debugAction() const { return m_debugAction; }
    DebugWindow* debugWindow() const { return m_debugWindow.data(); }

public slots:
    void appStateChanged(Qt::ApplicationState state) override;
    void wmSettingsChanged() override;
    void dpiChanged(qreal dpi) override;

protected slots:
    void updateTrayIcon(int state);
    void showTrayMessage(const QString& title, const QString& message);
    void sortOrderChanged();
    void aboutActionTriggered(bool state);
    void settingsActionTriggerd(bool state);
    void sortAppsByNameActionTriggered(bool state);
    void sortAppsByDataActionTriggered(bool state);
    void supportActionTriggered(bool state);
    void quitActionTriggered(bool state);
    void debugActionTriggered(bool state);

private:
    QAction* createAction(const QString& text, bool checkable, void (MainWindow::*slot)(bool));
    void applyPopoverSize();

    std::unique_ptr<MainWindowController> m_controller;
    bool m_windows10 = false;
    QAction* m_aboutAction = nullptr;
    QAction* m_settingsAction = nullptr;
    QAction* m_sortAppsByNameAction = nullptr;
    QAction* m_sortAppsByDataAction = nullptr;
    QAction* m_supportAction = nullptr;
    QAction* m_quitAction = nullptr;
    QAction* m_debugAction = nullptr;
    QSharedPointer<AboutDialog> m_aboutDialog;
    QSharedPointer<PreferencesDialog> m_preferencesDialog;
    QSharedPointer<DebugWindow> m_debugWindow;
    DesktopNotifications* m_notifications = nullptr;
};
