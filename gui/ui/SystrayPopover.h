#pragma once

#include <QPoint>
#include <QQuickView>
#include <QRect>
#include <QSize>
#include <QSystemTrayIcon>
#include <QTimer>

class QAction;
class QMenu;
class UserExperience;

// The client's window: a small declarative view that pops up next to the notification-area icon and hides
// as soon as the application loses activation. Owns the tray icon and its menu, places itself for each
// taskbar edge and follows the screen's pixel density. Without a tray host (a bare X server, some desktops) it
// is an ordinary window instead, opened at start.
class SystrayPopover : public QQuickView
{
    Q_OBJECT
    Q_PROPERTY(double dpiRatio READ dpiRatio NOTIFY dpiRatioChanged)
public:
    enum class TaskbarEdge { Bottom, Top, Left, Right };
    // Detect: a popover when the desktop has a tray host, an ordinary window otherwise.
    enum class TrayMode { Detect, Tray, Window };

    explicit SystrayPopover(TrayMode mode = TrayMode::Detect, QWindow* parent = nullptr);
    ~SystrayPopover() override;

    double dpiRatio() const { return m_dpiRatio; }
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    // The tray icon's menu; its first entry opens the popover, the owner adds its own after it.
    QMenu* trayMenu() const { return m_trayMenu; }
    UserExperience* userExperience() const { return m_userExperience; }
    int margin() const { return m_margin; }
    // True when there is no tray host and the popover is an ordinary window.
    bool isStandalone() const { return m_standalone; }

    // Where the taskbar is, from the screen and its work area.
    static TaskbarEdge taskbarEdge(const QRect& screen, const QRect& workArea);
    // The window's top-left corner for an icon centred at iconCentre (a null icon rectangle: no position known,
    // the corner of the work area nearest the taskbar), as the other system's flyouts are placed.
    static QPoint placement(const QRect& screen, const QRect& workArea, const QRect& iconGeometry, const QSize& window,
                            int margin, int frame, bool windows10);
    // Places the window by the tray icon, shows it and asks for activation.
    void openPopover();

signals:
    void dpiRatioChanged();

public slots:
    virtual void iconActivated(QSystemTrayIcon::ActivationReason reason);
    virtual void appStateChanged(Qt::ApplicationState state);
    virtual void dpiChanged(qreal dpi);
    virtual void wmSettingsChanged();

protected:
    bool event(QEvent* event) override;

private slots:
    void contextCreated();
    void sgInitialized();
    void sgInvalidated();
    void sgError(QQuickWindow::SceneGraphError error, const QString& message);

private:
    void applyWindowFlags();
    void placeWindow();

    UserExperience* m_userExperience;
    QTimer m_reopenGuard;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QMenu* m_trayMenu = nullptr;
    QAction* m_openAction = nullptr;
    const int m_marginClassic = 11;
    const int m_marginWin10 = 0;
    int m_margin = 11;
    double m_dpiRatio = 1.0;
    bool m_windows10 = false;
    bool m_standalone = false;
};
