/*
 * Runs the client window's logic without the window: it builds the catalogue model and its sort
 * proxy, and moves the database and usage-statistics workers to threads of their own, which they
 * are driven across with queued signals. Start-up follows a fixed chain. start() opens the
 * database, InitializeFinished asks for the catalogue, LoadFinished connects to the service, and
 * the first login pushes the filter state and catalogue and begins statistics polling. The filter
 * switch changes on the user's request or on each new network, and every change opens or closes a
 * usage session recorded as samples. Catalogue edits are saved at a throttled rate, and the
 * destructor closes the session, saves synchronously, then ends both threads.
 */
#include "gui/MainWindowController.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include <algorithm>

#include "common/Clock.h"
#include "common/ProcessHandle.h"
#include "gui/catalogue/ApplicationTableModel.h"
#include "gui/catalogue/ApplicationTableSortProxy.h"
#include "gui/history/UsageStatistics.h"
#include "gui/network/NetworkConfiguration.h"
#include "gui/network/NetworkService.h"
#include "gui/ui/UserPreferences.h"
#include "logging/Logging.h"

namespace {
// Translation context under which translated() looks up every user-visible string of this
// controller.
const char* const context = "MainWindow";

QString translated(const char* text)
{
    return QCoreApplication::translate(context, text);
}

const char* stateText(bool enabled)
{
    return enabled ? "enabled" : "disabled";
}

// Maps the interface's counter index to a reset kind: 0 is session, 1 is today, and any other
// value, negatives included, is month; e.g. 5 gives monthReset.
Database::trafficResetType resetTypeFor(int counter)
{
    switch (counter) {
    case 0:
        return Database::sessionReset;
    case 1:
        return Database::todayReset;
    default:
        return Database::monthReset;
    }
}

// Workers are deleted on their own thread while it still runs (the thread's end processes the deferred delete);
// one whose thread never ran or has ended is deleted where it is released.
void deleteWorker(QObject* worker)
{
    if (worker->thread() == QThread::currentThread() || !worker->thread()->isRunning())
        delete worker;
    else
        worker->deleteLater();
}

double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    // An invalid start, meaning no session has begun yet, gives a zero duration; otherwise
    // milliseconds become seconds, e.g. 1500 ms apart gives 1.5.
    return from.isValid() ? from.msecsTo(to) / 1000.0 : 0.0;
}
} // namespace

// Null options are replaced by defaults, so m_options is never null when m_model reads its list
// file. The workers get no parent and are owned by shared pointers with deleteWorker as deleter,
// because start() moves them to other threads and a QObject with a parent cannot be moved.
MainWindowController::MainWindowController(const QSharedPointer<CommandLineOptions>& options, QObject* parent)
    : QObject(parent), m_options(options ? options : QSharedPointer<CommandLineOptions>::create()),
      m_notificationTimer(new QTimer(this)), m_accessTimer(new QTimer(this)), m_statisticsTimer(new QTimer(this)),
      m_saveTimer(new QTimer(this)), m_totalTimer(new QTimer(this)), m_filterController(new FilterController(this)),
      m_networkConfiguration(new NetworkConfiguration(this)), m_model(new ApplicationTableModel(m_options->listFile)),
      m_sortProxy(new ApplicationTableSortProxy(this)), m_database(new Database(), deleteWorker),
      m_usageStatistics(new UsageStatistics(), deleteWorker)
{
    // Types carried by queued signals across threads must be registered before any such signal is
    // delivered.
    Database::registerMetaTypes();
    qRegisterMetaType<FilterController::ConnectionState>();
    // The default application list reads this file when the catalogue is built.
    qCDebug(lcClient) << "Application list file" << m_options->listFile;
    // This identifier goes with every filter request; an empty one only produces a warning.
    m_requestingUser = ProcessHandle::current().userSid();
    if (m_requestingUser.isEmpty())
        qCWarning(lcClient) << "The account that runs the client is not known; the service will refuse its requests";
    // The restored counter reaches the database only in start(), once the database thread is
    // running.
    m_selectedCounter = UserPreferences::instance()->trafficCounterIndex();

    m_notificationTimer->setSingleShot(true);
    m_notificationTimer->setInterval(notificationDelay);
    m_accessTimer->setSingleShot(true);
    m_accessTimer->setInterval(accessFlashDuration);
    // Repeating timer, started only after the first synchronized login; setPopoverActive switches
    // its period.
    m_statisticsTimer->setInterval(statsIntervalInactive);
    // Single-shot with no fixed interval: catalogueChanged supplies the delay at each start.
    m_saveTimer->setSingleShot(true);

    // Connections are made while the workers still live on this thread; AutoConnection resolves to
    // queued delivery once start() has moved them.
    connectWorkers();

    m_sortProxy->setSourceModel(m_model.data());
    // A stored 1 means sort by name and anything else by data; both sort functions write the
    // preference back.
    if (UserPreferences::instance()->applicationSortOrder() == 1)
        sortAppsByName();
    else
        sortAppsByData();

    connect(m_networkConfiguration, &NetworkConfiguration::configurationChanged, this,
            &MainWindowController::networkConfigurationChanged);
    connect(m_model.data(), &ApplicationTableModel::appComponentStatusChanged, this,
            &MainWindowController::appComponentStatusChanged);
    // A statistics answer changes the total once per application: the interface hears of it once.
    m_totalTimer->setSingleShot(true);
    // A zero-interval single shot fires once control returns to the event loop, and restarts in
    // between are merged into that one timeout.
    m_totalTimer->setInterval(0);
    connect(m_model.data(), &ApplicationTableModel::totalDataSinceResetChanged, m_totalTimer,
            qOverload<>(&QTimer::start));
    connect(m_totalTimer, &QTimer::timeout, this, &MainWindowController::totalDataSinceResetChanged);
    connect(m_model.data(), &ApplicationTableModel::accessBlocked, this, &MainWindowController::accessBlocked);
    // Edits and inserted rows mark the catalogue for the throttled save.
    connect(m_model.data(), &ApplicationTableModel::dataChanged, this, &MainWindowController::catalogueChanged);
    connect(m_model.data(), &ApplicationTableModel::rowsInserted, this, &MainWindowController::catalogueChanged);
    connect(m_filterController, &FilterController::filterStateChanged, this,
            &MainWindowController::filterStatusChanged);
    connect(m_filterController, &FilterController::connectionStateChanged, this,
            &MainWindowController::connectionStateChanged);
    connect(m_filterController, &FilterController::applicationEvent, this, &MainWindowController::appEvent);
    connect(m_statisticsTimer, &QTimer::timeout, this, &MainWindowController::updateStatistics);
    connect(m_notificationTimer, &QTimer::timeout, this, &MainWindowController::notificationTimerFired);
    connect(m_accessTimer, &QTimer::timeout, this, &MainWindowController::accessTimerFired);
    connect(m_saveTimer, &QTimer::timeout, this, &MainWindowController::saveTimerFired);

    // m_connectionState starts as NotConnected, so the connection overlay shows and the switch is
    // disabled until a login arrives.
    updateOverlay();
}

void MainWindowController::connectWorkers()
{
    Database* database = m_database.data();
    UsageStatistics* statistics = m_usageStatistics.data();
    connect(database, qOverload<int, QVariant>(&Database::operationFinished), this,
            &MainWindowController::databaseOperationFinished);
    connect(this, &MainWindowController::initializeDatabase, database, &Database::initialize);
    connect(this, &MainWindowController::saveModel, database, &Database::saveModel);
    connect(this, &MainWindowController::loadModel, database, &Database::loadModel);
    connect(this, &MainWindowController::takeSample, database, &Database::takeSample);
    connect(this, &MainWindowController::resetTrafficCounter, database, &Database::resetTrafficCounter);

    connect(this, &MainWindowController::initializeUsageStatistics, statistics, &UsageStatistics::initialize);
    connect(this, &MainWindowController::stopUsageStatistics, statistics, &UsageStatistics::stop);
    connect(this, &MainWindowController::sendNetworkProbe, statistics, &UsageStatistics::sendNetworkProbe);
    connect(statistics, &UsageStatistics::takeSample, database, &Database::takeSample);
    connect(statistics, &UsageStatistics::prepareStatisticsSinceDate, database, &Database::prepareStatisticsSinceDate);
    connect(statistics, &UsageStatistics::deleteSamplesBeforeDate, database, &Database::deleteSamplesBeforeDate);
    connect(database, &Database::sendStats, statistics, &UsageStatistics::sendStats);
    // The catalogue then lives in memory only: the user is told once, in the tray.
    connect(database, &Database::databaseUnavailable, this, [this](const QString& reason) {
        qCWarning(lcUi).noquote() << "Tray message :" << reason;
        if (!m_popoverActive)
            emit trayMessage(QStringLiteral("Lorvanta"), reason);
    });
}

void MainWindowController::start()
{
    // A second call while the database thread runs does nothing.
    if (m_databaseThread.isRunning())
        return;
    m_databaseThread.setObjectName(QStringLiteral("Database"));
    m_statisticsThread.setObjectName(QStringLiteral("Statistics"));
    // Workers move before their threads start and before the initialize signals are emitted, so
    // those queued calls run on the worker threads.
    m_database->moveToThread(&m_databaseThread);
    m_usageStatistics->moveToThread(&m_statisticsThread);
    m_databaseThread.start();
    // Answered by InitializeFinished in databaseOperationFinished, which continues the start-up
    // chain.
    emit initializeDatabase(m_model);
    m_statisticsThread.start();
    emit initializeUsageStatistics();

    // announce forces the log line even though the state equals the initial TrayOff.
    updateTrayIcon(TrayOff, true);
    UserPreferences::instance()->setTrafficCounterIndex(m_selectedCounter);
    // Queued behind initializeDatabase to the same worker, so the reset runs after initialization.
    emit resetTrafficCounter(resetTypeFor(m_selectedCounter));
    emit selectedCounterChanged();
    updateOverlay();
}

MainWindowController::~MainWindowController()
{
    qCDebug(lcClient) << "Shutting down";
    qCDebug(lcClient) << "Will save model";
    // Timers stop first so no poll or throttled save is requested during teardown.
    m_statisticsTimer->stop();
    m_saveTimer->stop();
    emit stopUsageStatistics();
    if (m_filterEnabled) {
        // The session ends with the client, and the global filter never outlives it.
        m_filterEnabled = false;
        const double seconds = secondsBetween(m_sessionStart, Clock::currentDateTimeUtc());
        if (m_databaseThread.isRunning()) {
            Database* database = m_database.data();
            // A blocking call waits until the closing sample is written on the database thread,
            // before the final save and before that thread is asked to end.
            QMetaObject::invokeMethod(
                database, [database, seconds] { database->takeSample(Database::active, seconds); },
                Qt::BlockingQueuedConnection);
        }
        emit filterEnabledChanged();
        m_filterController->setFilter(m_requestingUser, false);
    }
    commitData();
    qCDebug(lcClient) << "Model saved";
    // From here the workers' signals no longer reach this object while it is being torn down.
    QObject::disconnect(m_usageStatistics.data(), nullptr, this, nullptr);
    QObject::disconnect(m_database.data(), nullptr, this, nullptr);
    // Released while their threads run, the workers are deleted there when the threads end.
    m_usageStatistics.reset();
    endThread(m_statisticsThread, "Statistics");
    m_database.reset();
    endThread(m_databaseThread, "Database");
    m_filterController->disconnectFromService();
}

void MainWindowController::endThread(QThread& thread, const char* name)
{
    // A thread that never started or has already ended needs nothing.
    if (!thread.isRunning())
        return;
    // The slot in progress finishes before the loop ends: a database write is never cut off.
    thread.quit();
    // Waits up to threadEndTimeout (10000 ms); after that the thread is terminated and the second
    // wait has no limit.
    if (!thread.wait(threadEndTimeout)) {
        qCWarning(lcClient) << name << "thread did not end in" << threadEndTimeout << "ms, terminated";
        thread.terminate();
        thread.wait();
    }
}

QString MainWindowController::totalDataSinceReset() const
{
    return m_model->totalDataSinceResetText();
}

int MainWindowController::statisticsInterval() const
{
    return m_statisticsTimer->interval();
}

QString MainWindowController::activationOverrideKey(const QString& networkHash)
{
    // e.g. hash "ab12" gives "ActivationOverride/ab12"; QSettings treats the slash as a group
    // separator.
    return QStringLiteral("ActivationOverride/") + networkHash;
}

void MainWindowController::databaseOperationFinished(int result, QVariant data)
{
    // Orders start-up: the catalogue is requested only after initialization, and the service is
    // contacted only after the catalogue has loaded, so the first synchronization pushes loaded
    // data. Results not listed are ignored.
    switch (result) {
    case Database::InitializeFinished:
        // Cleared so that the next login counts as the first: it resets the counter and starts
        // polling.
        m_synchronized = false;
        emit loadModel();
        break;
    case Database::LoadFinished:
        // From now on, catalogue changes are saved.
        m_catalogueLoaded = true;
        qCDebug(lcClient) << "Catalogue loaded :" << m_model->rowCount() << "applications";
        m_filterController->connectToService();
        break;
    case Database::ResetFinished:
        // The date the selected counter counts from, which the proxy receives before the view is
        // refreshed.
        m_sortProxy->setResetDate(data.toDateTime());
        m_model->resetView();
        break;
    default:
        break;
    }
}

void MainWindowController::connectionStateChanged(FilterController::ConnectionState state, QVariant data)
{
    // Repeated reports of the same state are dropped.
    if (int(state) == m_connectionState)
        return;
    m_connectionState = state;
    // States outside ConnectionRefused to LoggedIn are recorded but leave the overlay untouched.
    if (state < FilterController::ConnectionRefused || state > FilterController::LoggedIn)
        return;
    if (state == FilterController::LoggedIn) {
        qCDebug(lcClient) << "Service version =" << data.toString();
        // Every login finds a service that may have restarted and forgotten this client: it gets the filter
        // state, every component's rule and the current network again.
        m_filterController->setFilter(m_requestingUser, m_filterEnabled);
        qCDebug(lcClient) << "Synchronizing with backend";
        m_model->synchronize();
        // Only the first login after an initialization resets the counter; m_polling keeps the
        // timer from being started twice.
        if (!m_synchronized) {
            m_synchronized = true;
            if (!m_polling) {
                m_polling = true;
                m_statisticsTimer->start();
            }
            emit resetTrafficCounter(resetTypeFor(m_selectedCounter));
        }
        // networkConfigurationChanged ignores changes before login, so the current network is
        // requested again here.
        m_networkConfiguration->refresh();
    }
    updateOverlay();
}

void MainWindowController::updateOverlay()
{
    // Every change signal is emitted on each call, even for unchanged values. Logged in with the
    // filter on hides the overlay; logged in with it off asks for the switch; not logged in
    // reports the connection failure and disables the switch.
    if (m_connectionState == FilterController::LoggedIn) {
        m_switchEnabled = true;
        emit switchEnabledChanged();
        if (m_filterEnabled) {
            m_overlayVisible = false;
            emit overlayVisibleChanged();
        } else {
            m_overlayMessage = translated("Switch filter on to change applications settings");
            emit overlayMessageChanged();
            m_overlayVisible = true;
            emit overlayVisibleChanged();
        }
    } else {
        m_overlayMessage = translated("Unable to connect to Lorvanta filter service.");
        emit overlayMessageChanged();
        m_overlayVisible = true;
        emit overlayVisibleChanged();
        m_switchEnabled = false;
        emit switchEnabledChanged();
    }
}

void MainWindowController::setFilterEnabled(bool enabled)
{
    applyFilterChange(enabled, false);
}

void MainWindowController::setFilterEnabledAuto(bool enabled)
{
    applyFilterChange(enabled, true);
}

void MainWindowController::applyFilterChange(bool enabled, bool automatic)
{
    qCDebug(lcClient) << (automatic ? "Filter auto request :" : "Filter request :") << stateText(enabled);
    // Only a real change opens or closes a session, stores an override and sends a probe.
    if (enabled != m_filterEnabled) {
        m_filterEnabled = enabled;
        trackSession();
        if (!automatic) {
            // The user's own change is seen: no tray message for it.
            m_notifiedFilterState = m_filterEnabled;
            saveActivationOverride(enabled);
        }
        emit filterEnabledChanged();
        emit sendNetworkProbe(UserPreferences::instance()->machineId(), m_filterEnabled, m_networkExpensive,
                              m_networkConfiguration->hardwareId());
    }
    // The service is told every time, so an automatic choice equal to the current state still
    // reaches it.
    m_filterController->setFilter(m_requestingUser, enabled);
    // A burst of automatic changes yields one notification, after notificationDelay (2000 ms),
    // describing the state when it fires.
    if (automatic && !m_notificationTimer->isActive())
        m_notificationTimer->start();
    qCDebug(lcClient) << "Filter enabled =" << m_filterEnabled;
}

void MainWindowController::trackSession()
{
    const QDateTime now = Clock::currentDateTimeUtc();
    // Runs after m_filterEnabled has changed. Switching on opens a session with a zero-length
    // inactive sample and restarts the session counter; switching off writes the elapsed time,
    // e.g. on at 10:00:00 and off at 10:05:00 gives 300.0.
    if (m_filterEnabled) {
        m_sessionStart = now;
        emit takeSample(Database::inactive, 0.0);
        if (m_selectedCounter == 0)
            emit resetTrafficCounter(Database::sessionReset);
    } else {
        emit takeSample(Database::active, secondsBetween(m_sessionStart, now));
    }
}

void MainWindowController::saveActivationOverride(bool enabled)
{
    QSettings settings;
    const QString key = activationOverrideKey(m_networkHash);
    // A choice equal to the network's default removes the override. A differing one is stored only
    // while both the service list and NetworkConfiguration report the machine online. e.g. on an
    // expensive network, switching off stores false and switching back on removes the key.
    if (enabled == m_networkExpensive) {
        settings.remove(key);
    } else if (m_networkOnline && m_networkConfiguration->isOnline()) {
        settings.setValue(key, enabled);
    }
}

void MainWindowController::networkConfigurationChanged(QByteArray hash, bool defaultIsExpensive,
                                                       QList<QSharedPointer<NetworkService>> services)
{
    // Ignored until logged in, and ignored for the hash handled last.
    if (m_connectionState != FilterController::LoggedIn)
        return;
    const QString hex = QString::fromLatin1(hash.toHex());
    if (hex == m_networkHash)
        return;
    const QString cost = defaultIsExpensive ? QStringLiteral("EXPENSIVE") : QStringLiteral("UNRESTRICTED");
    qCDebug(lcNetwork) << "Network configuration changed" << hex << m_networkConfiguration->networkName()
                       << m_networkConfiguration->hardwareId() << cost;
    QString report = QStringLiteral("Network configuration changed %0 %1 %2 %4\n")
                         .arg(hex, m_networkConfiguration->networkName(), m_networkConfiguration->hardwareId(), cost);
    report += QStringLiteral("--------------------------------------\n");
    for (const QSharedPointer<NetworkService>& service : services)
        report += service->description() + QStringLiteral("\n\n");
    emit sendDebug(report);

    m_networkExpensive = defaultIsExpensive;
    // Without an active primary interface the machine is offline, whatever Qt's own view of the host is.
    m_networkOnline = std::any_of(services.cbegin(), services.cend(),
                                  [](const QSharedPointer<NetworkService>& s) { return s->primary && s->active; });
    const QString key = activationOverrideKey(hex);
    QSettings settings;
    // A stored override wins; without one, the filter goes on exactly on expensive networks.
    const bool wanted = settings.contains(key) ? settings.value(key, false).toBool() : defaultIsExpensive;
    setFilterEnabledAuto(wanted);
    // Stored after the automatic switch; later manual changes keep their override under this hash.
    m_networkHash = hex;
}

void MainWindowController::notificationTimerFired()
{
    // Nothing is shown when the state already announced equals the current one, e.g. on, off, on
    // within the delay.
    if (m_notifiedFilterState == m_filterEnabled)
        return;
    const QString name = m_networkConfiguration->networkName();
    QString title;
    if (name.isEmpty())
        title = m_filterEnabled ? translated("Enabled") : translated("Disabled");
    else
        title = (m_filterEnabled ? translated("Enabled (%1)") : translated("Disabled (%1)")).arg(name);
    const QString message = m_filterEnabled ? translated("Only selected apps will be able to access the internet")
                                            : translated("All apps can now access the internet");
    if (!m_popoverActive) {
        qCInfo(lcUi).noquote() << "Tray message :" << title << "-" << message;
        emit trayMessage(title, message);
    }
    // Marked as announced even when the popover suppresses the message.
    m_notifiedFilterState = m_filterEnabled;
}

void MainWindowController::updateTrayIcon(int state, bool announce)
{
    // Out-of-range states are dropped, which also keeps names[] in bounds.
    if (state < TrayOff || state > TrayAccess)
        return;
    // The log line needs a change or announce, but the signal below is emitted on every call.
    if (state != m_trayIconState || announce) {
        static const char* const names[] = {"off", "on", "access"};
        qCInfo(lcUi) << "Tray icon :" << names[state];
    }
    m_trayIconState = state;
    emit trayIconStateChanged(state);
}

void MainWindowController::filterStatusChanged(bool state)
{
    qCDebug(lcClient) << "Filter status changed" << state;
    if (state) {
        // What the user will find cut off, for anyone reading the log instead of the list.
        QStringList blocked;
        for (const auto& bundle : m_model->bundleList()) {
            // Each bundle is read under its own read lock, which is released before the next
            // bundle.
            bundle->lockForRead();
            if (!bundle->enabled() && !bundle->hidden())
                blocked.append(bundle->displayName());
            bundle->unlock();
        }
        qCInfo(lcUi).noquote() << "Blocked applications :"
                               << (blocked.isEmpty() ? QStringLiteral("none") : blocked.join(QStringLiteral(", ")));
    }
    updateTrayIcon(state ? TrayOn : TrayOff);
    updateOverlay();
}

void MainWindowController::accessTimerFired()
{
    updateTrayIcon(m_filterEnabled ? TrayOn : TrayOff);
}

void MainWindowController::accessBlocked(QString bundleName)
{
    Q_UNUSED(bundleName)
    if (!m_filterEnabled || !UserPreferences::instance()->flashIconOnAccess())
        return;
    if (!m_accessTimer->isActive()) {
        m_accessTimer->start();
        // accessTimerFired puts back the on/off icon after accessFlashDuration (2000 ms).
        updateTrayIcon(TrayAccess);
    } else {
        // The flash lasts from the last attempt.
        m_accessTimer->stop();
        m_accessTimer->start();
    }
}

void MainWindowController::setPopoverActive(bool active)
{
    m_popoverActive = active;
    if (active) {
        // Opening the popover queries at once, then every statsIntervalActive (1000 ms); closing
        // it returns to 30000 ms. setInterval restarts a running timer but does not start a
        // stopped one.
        updateStatistics();
        m_statisticsTimer->setInterval(statsIntervalActive);
    } else {
        m_statisticsTimer->setInterval(statsIntervalInactive);
    }
}

void MainWindowController::updateStatistics()
{
    // The service is queried on every tick, whatever the filter state.
    m_filterController->queryApplicationsStatistics();
    if (!m_filterEnabled || !m_sessionStart.isValid())
        return;
    // A session that crosses midnight is split: one part per local date.
    const QDateTime now = Clock::currentDateTimeUtc();
    // e.g. a session begun at 23:50:00 local and checked at 00:00:20 writes 620 seconds and
    // reopens at now.
    if (m_sessionStart.toLocalTime().date() != now.toLocalTime().date()) {
        emit takeSample(Database::active, secondsBetween(m_sessionStart, now));
        m_sessionStart = now;
        emit takeSample(Database::inactive, 0.0);
    }
}

void MainWindowController::appEvent(eventType type, AppStats stats)
{
    // Events that arrive before the first synchronization after a load are dropped.
    if (m_synchronized)
        m_model->appEvent(type, stats);
}

void MainWindowController::appComponentStatusChanged(appContainerType type, QString applicationId, QString module,
                                                     SecurityIdentifier user, SecurityIdentifier container, bool state)
{
    // Forwards a component's new rule to the service on behalf of the account running the client.
    m_filterController->setApplicationFilter(type, applicationId, module, user, container,
                                             SecurityIdentifier(m_requestingUser), state);
}

void MainWindowController::setSelectedCounter(int counter)
{
    // Any int is stored; resetTypeFor treats values above 1 as month.
    m_selectedCounter = counter;
    UserPreferences::instance()->setTrafficCounterIndex(counter);
    emit resetTrafficCounter(resetTypeFor(counter));
    emit selectedCounterChanged();
}

void MainWindowController::sortAppsByName()
{
    // Column 2 ascending; invalidate() makes the proxy recompute its filtering and sorting.
    m_sortProxy->sort(2, Qt::AscendingOrder);
    m_sortProxy->invalidate();
    m_sortedByName = true;
    UserPreferences::instance()->setApplicationSortOrder(1);
    emit sortOrderChanged();
}

void MainWindowController::sortAppsByData()
{
    // Column 4 descending.
    m_sortProxy->sort(4, Qt::DescendingOrder);
    m_sortProxy->invalidate();
    m_sortedByName = false;
    UserPreferences::instance()->setApplicationSortOrder(0);
    emit sortOrderChanged();
}

void MainWindowController::catalogueChanged()
{
    // Changes before LoadFinished, including the load's own inserts, are not saved.
    if (!m_catalogueLoaded)
        return;
    m_catalogueDirty = true;
    if (m_saveTimer->isActive())
        return;
    // Saves are kept at least m_saveInterval apart. e.g. 60000 with 15000 ms since the last save
    // waits 45000. With no earlier save, or more than 60000 ms elapsed, the wait is 0.
    const qint64 wait = m_sinceSave.isValid() ? std::max<qint64>(0, m_saveInterval - m_sinceSave.elapsed()) : 0;
    m_saveTimer->start(int(wait));
}

void MainWindowController::saveTimerFired()
{
    // A pending timer may find its work already done by commitData.
    if (!m_catalogueDirty)
        return;
    m_catalogueDirty = false;
    // The interval is measured from when the save is requested.
    m_sinceSave.restart();
    emit saveModel();
}

void MainWindowController::commitData()
{
    // Skipped once the database is released or its thread has stopped, as in the destructor after
    // reset.
    if (!m_databaseThread.isRunning() || !m_database)
        return;
    m_catalogueDirty = false;
    // The pending throttled save is cancelled, so no second write follows this one.
    m_saveTimer->stop();
    m_sinceSave.restart();
    // Called by name with a blocking queued call, which waits for the write on the database
    // thread.
    QMetaObject::invokeMethod(m_database.data(), "saveModel", Qt::BlockingQueuedConnection);
}

void MainWindowController::quit()
{
    qCDebug(lcClient) << "Quit requested";
    // Saved before quitting is requested, while the database thread still runs.
    commitData();
    emit quitRequested();
}
