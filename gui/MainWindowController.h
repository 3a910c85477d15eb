#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QThread>
#include <QVariant>

#include "common/AppStats.h"
#include "common/SecurityIdentifier.h"
#include "gui/CommandLineOptions.h"
#include "gui/FilterController.h"
#include "gui/history/Database.h"

class ApplicationTableModel;
class ApplicationTableSortProxy;
class NetworkConfiguration;
class NetworkService;
class QTimer;
class UsageStatistics;

// The state of the client's main window without the window: owns and wires the service client, the network
// monitor, the catalogue and its sorted view, the usage database and the usage reporter (each of the last two on a
// thread of its own). Holds what the user sees: the filter switch, the chosen traffic counter, the overlay over
// the list and the tray icon's state; switches the filter by itself on expensive networks, remembering per network
// when the user chose otherwise. The window (and the QML through the context property "window") drives it.
class MainWindowController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool filterEnabled READ filterEnabled WRITE setFilterEnabled NOTIFY filterEnabledChanged)
    Q_PROPERTY(int selectedCounter READ selectedCounter NOTIFY selectedCounterChanged)
    Q_PROPERTY(int requestedCounter READ requestedCounter WRITE setSelectedCounter)
    Q_PROPERTY(QString totalDataSinceReset READ totalDataSinceReset NOTIFY totalDataSinceResetChanged)
    Q_PROPERTY(bool overlayVisible READ overlayVisible NOTIFY overlayVisibleChanged)
    Q_PROPERTY(bool switchEnabled READ switchEnabled NOTIFY switchEnabledChanged)
    Q_PROPERTY(QString overlayMessage READ overlayMessage NOTIFY overlayMessageChanged)
    Q_PROPERTY(bool sortedByName READ sortedByName NOTIFY sortOrderChanged)
public:
    static constexpr int statsIntervalInactive = 30000;
    static constexpr int statsIntervalActive = 1000;
    static constexpr int notificationDelay = 2000;
    static constexpr int accessFlashDuration = 2000;
    static constexpr int trayMessageDuration = 4000;
    // A changed catalogue is written at most this often, so that a killed client loses at most this much.
    static constexpr int defaultSaveInterval = 60000;
    // How long each worker thread may take to end at shutdown.
    static constexpr int threadEndTimeout = 10000;
    enum TrayIconState { TrayOff = 0, TrayOn = 1, TrayAccess = 2 };

    explicit MainWindowController(const QSharedPointer<CommandLineOptions>& options, QObject* parent = nullptr);
    // Saves the catalogue, switches the filter off at the service (closing the session first), ends the threads.
    ~MainWindowController() override;

    // Begins the start-up road: database opened, catalogue loaded, service connected and logged in, catalogue
    // pushed, statistics polled.
    void start();

    QSharedPointer<ApplicationTableModel> model() const { return m_model; }
    ApplicationTableSortProxy* sortProxy() const { return m_sortProxy; }
    FilterController* filterController() const { return m_filterController; }
    NetworkConfiguration* networkConfiguration() const { return m_networkConfiguration; }
    int trayIconState() const { return m_trayIconState; }

    bool filterEnabled() const { return m_filterEnabled; }
    int selectedCounter() const { return m_selectedCounter; }
    int requestedCounter() const { return 0; }
    QString totalDataSinceReset() const;
    bool overlayVisible() const { return m_overlayVisible; }
    bool switchEnabled() const { return m_switchEnabled; }
    QString overlayMessage() const { return m_overlayMessage; }
    bool sortedByName() const { return m_sortedByName; }

    // For the diagnostic window and tests.
    int connectionState() const { return m_connectionState; }
    QString networkHash() const { return m_networkHash; }
    bool networkExpensive() const { return m_networkExpensive; }
    QString requestingUser() const { return m_requestingUser; }
    bool popoverActive() const { return m_popoverActive; }
    int statisticsInterval() const;
    QDateTime sessionStart() const { return m_sessionStart; }
    // The settings key of a network's override of the automatic choice.
    static QString activationOverrideKey(const QString& networkHash);
    // Shorter in tests; takes effect at the next change.
    void setSaveInterval(int milliseconds) { m_saveInterval = milliseconds; }

public slots:
    void setFilterEnabled(bool enabled);
    // 0 "This session", 1 "Today", anything else "This month".
    void setSelectedCounter(int counter);
    void sortAppsByName();
    void sortAppsByData();
    void setPopoverActive(bool active);
    // Writes the catalogue now, waiting for the database thread.
    void commitData();
    void accessBlocked(QString bundleName);
    // The Quit action: saves and asks the program to end.
    void quit();

signals:
    void filterEnabledChanged();
    void selectedCounterChanged();
    void totalDataSinceResetChanged();
    void overlayVisibleChanged();
    void switchEnabledChanged();
    void overlayMessageChanged();
    void sortOrderChanged();
    void trayIconStateChanged(int state);
    // Not emitted while the popover is active.
    void trayMessage(QString title, QString message);
    void sendDebug(QString text);
    void quitRequested();

    // To the workers, delivered queued.
    void initializeDatabase(QSharedPointer<ApplicationTableModel> model);
    void saveModel();
    void loadModel();
    void takeSample(Database::sampleKind kind, double sessionDuration);
    void resetTrafficCounter(Database::trafficResetType type);
    void initializeUsageStatistics();
    void stopUsageStatistics();
    void sendNetworkProbe(QString hostId, bool enabled, bool expensive, QString hw);

protected slots:
    void networkConfigurationChanged(QByteArray hash, bool defaultIsExpensive,
                                     QList<QSharedPointer<NetworkService>> services);
    void notificationTimerFired();
    void accessTimerFired();
    void setFilterEnabledAuto(bool enabled);
    void filterStatusChanged(bool state);
    void connectionStateChanged(FilterController::ConnectionState state, QVariant data);
    void appEvent(eventType type, AppStats stats);
    void updateStatistics();
    void appComponentStatusChanged(appContainerType type, QString applicationId, QString module,
                                   SecurityIdentifier user, SecurityIdentifier container, bool state);
    void databaseOperationFinished(int result, QVariant data);
    void catalogueChanged();
    void saveTimerFired();

private:
    void connectWorkers();
    void applyFilterChange(bool enabled, bool automatic);
    void trackSession();
    void saveActivationOverride(bool enabled);
    void updateOverlay();
    void updateTrayIcon(int state, bool announce = false);
    void endThread(QThread& thread, const char* name);

    QSharedPointer<CommandLineOptions> m_options;
    bool m_filterEnabled = false;
    bool m_networkExpensive = false;
    bool m_networkOnline = false;
    int m_selectedCounter = 0;
    QTimer* m_notificationTimer;
    QTimer* m_accessTimer;
    QTimer* m_statisticsTimer;
    QTimer* m_saveTimer;
    QTimer* m_totalTimer;
    bool m_notifiedFilterState = false;
    int m_connectionState = FilterController::NotConnected;
    FilterController* m_filterController;
    NetworkConfiguration* m_networkConfiguration;
    QString m_networkHash;
    QSharedPointer<ApplicationTableModel> m_model;
    ApplicationTableSortProxy* m_sortProxy;
    QSharedPointer<Database> m_database;
    QSharedPointer<UsageStatistics> m_usageStatistics;
    QThread m_databaseThread;
    QThread m_statisticsThread;
    QString m_requestingUser;
    bool m_synchronized = false;
    bool m_polling = false;
    bool m_catalogueLoaded = false;
    QDateTime m_sessionStart;
    bool m_switchEnabled = false;
    bool m_overlayVisible = false;
    bool m_popoverActive = false;
    QString m_overlayMessage;
    bool m_sortedByName = false;
    int m_trayIconState = TrayOff;
    bool m_catalogueDirty = false;
    int m_saveInterval = defaultSaveInterval;
    QElapsedTimer m_sinceSave;
};
