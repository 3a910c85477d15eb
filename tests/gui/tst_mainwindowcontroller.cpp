/*
 * Runs MainWindowController against a simulated client machine and a service started by the
 * fixture. It checks the automatic and manual filter switch for each network, tray messages and
 * icon states, the history database, catalogue saving, and stored preferences. ClientFixture owns
 * the client machine and the service; init sets up the scenario as one user on wired Ethernet, and
 * cleanup tears it down and resets the Clock. Helpers read the filter engine's published JSON,
 * build adapter and WLAN state for three kinds of network, and read history rows straight from
 * SQLite. Most checks wait with QTRY macros, because the controller reaches the service and the
 * database asynchronously.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>


#include "common/Clock.h"
#include "gui/MainWindowController.h"
#include "gui/catalogue/ApplicationTableModel.h"
#include "gui/catalogue/ApplicationTableSortProxy.h"
#include "gui/history/DatabaseFile.h"
#include "gui/network/NetworkConfiguration.h"
#include "platform/NetworkAdapters.h"
#include "platform/NetworkCost.h"
#include "platform/Wlan.h"
#include "platform/sim/Machine.h"
#include "platform/sim/SimFilterEngine.h"
#include "platform/sim/SimNetworkAdapters.h"
#include "platform/sim/SimNetworkCost.h"
#include "platform/sim/SimWlan.h"
#include "tests/support/ClientFixture.h"
#include "tests/support/TestSupport.h"

using namespace platform;

namespace {
// Catalogue scenario given to both the client and the service; the directory comes from a
// compile-time macro.
const QString scenarioFile = QStringLiteral(LORVANTA_FIXTURES "/catalogue-scenario.json");
// Security identifier the client runs as; requestingUser must report it.
const QString alice = QStringLiteral("S-1-5-21-1-2-3-1001");
const QString chrome = QStringLiteral("C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe");
const QString ethernetGuid = QStringLiteral("{0b7a5e10-8a43-4c1e-9d7a-1f2e3d4c5b6a}");
// The Wi-Fi GUID also keys the WLAN connection in joinNetwork, so the adapter and the connection
// must use the same value.
const QString wifiGuid = QStringLiteral("{5c2e9f31-7d18-4b6a-8e0c-3a9b2d1e4f70}");
// Overlay texts, compared word for word with what the controller shows.
const QString switchOnText = QStringLiteral("Switch filter on to change applications settings");
const QString notConnectedText = QStringLiteral("Unable to connect to Lorvanta filter service.");

const sim::Machine& serviceMachine()
{
    return testsupport::ClientFixture::serviceMachine();
}

// Actions of the filters the service installed for an application, from its published engine state.
QStringList filterActions(const QString& path)
{
    QStringList actions;
    // Reads the state the simulated engine writes for the service's machine, not the client's.
    const QJsonObject engine = testsupport::readJson(sim::SimFilterEngine::statePath(serviceMachine()));
    for (const QJsonValue& f : engine.value(QStringLiteral("filters")).toArray()) {
        for (const QJsonValue& c : f.toObject().value(QStringLiteral("conditions")).toArray()) {
            // A filter counts when any of its conditions matches the application id derived from
            // the path.
            if (c.toObject().value(QStringLiteral("field")).toString() == QLatin1String("appId") &&
                c.toObject().value(QStringLiteral("value")).toString() == testsupport::appIdText(path))
                actions.append(f.toObject().value(QStringLiteral("action")).toString());
        }
    }
    // Several matching filters may share an action; duplicates go so a test can compare against a
    // single action.
    actions.removeDuplicates();
    return actions;
}

AdapterAddress adapter(const QString& guid, const QString& friendly, quint32 type, bool up)
{
    AdapterAddress a;
    a.adapterName = guid;
    a.friendlyName = friendly;
    a.interfaceType = type;
    a.operStatus = up ? OperationalStatusUp : OperationalStatusDown;
    // The wireless adapter gets a different hardware address from the wired one.
    a.physicalAddress = QByteArray::fromHex(type == InterfaceTypeWireless ? "00aabbccdd02" : "001122334455");
    return a;
}

enum class Network { Ethernet, Hotspot, Offline };

// Puts the client's machine on a network: wired and unrestricted, a phone's hotspot (expensive by its locally
// administered access point), or nothing up.
void joinNetwork(sim::Machine& machine, Network network)
{
    // Both adapters are always present; only the one for the requested network is up, and neither
    // is for Offline.
    sim::SimNetworkAdapters::setAdapters(
        machine,
        {adapter(ethernetGuid, QStringLiteral("Ethernet"), InterfaceTypeEthernet, network == Network::Ethernet),
         adapter(wifiGuid, QStringLiteral("Wi-Fi"), InterfaceTypeWireless, network == Network::Hotspot)});
    // Cost is unrestricted in every case, so the hotspot's expense can only come from its WLAN
    // connection.
    sim::SimNetworkCost::setCost(machine, CostUnrestricted);
    WlanConnection c;
    // The connection is set on every call, disconnected for Ethernet and Offline, so an earlier
    // hotspot is dropped.
    c.state = network == Network::Hotspot ? WlanConnected : WlanDisconnected;
    c.ssid = "PhoneHotspot";
    c.bssid = QByteArray::fromHex("02aabbccddee");
    c.bssType = BssInfrastructure;
    sim::SimWlan::setConnection(machine, QUuid(wifiGuid), c);
}

// The history rows (type, sessionDuration) in the order they were written.
QList<QPair<int, double>> historyRows(const QString& path)
{
    QList<QPair<int, double>> rows;
    {
        // A named connection, so it cannot clash with the default one; the inner block ends the
        // database and query objects before removeDatabase, as Qt requires.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspector"));
        db.setDatabaseName(path);
        // A file that cannot be opened gives an empty list.
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT type, sessionDuration FROM history ORDER BY id"));
            while (q.next())
                rows.append(qMakePair(q.value(0).toInt(), q.value(1).toDouble()));
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspector"));
    return rows;
}
} // namespace

// Each test function gets a fresh client from init; a service runs only when a test starts it.
class TestMainWindowController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void expensiveNetworkSwitchesFilterOnAndAnnouncesIt();
    void manualChoiceIsRememberedPerNetwork();
    void reloginAfterServiceRestartRestoresFilterAndRules();
    void sessionIsSplitAtTheChangeOfDate_data();
    void sessionIsSplitAtTheChangeOfDate();
    void changedCatalogueIsSavedAtMostOncePerInterval();
    void counterSelectionAndSortOrderAreStored();
    void accessFlashLastsFromTheLastAttempt_data();
    void unusableDatabaseIsToldAndKept();
    void trayMessageOnlyForAnUnseenChange_data();
    void trayMessageOnlyForAnUnseenChange();
    void accessFlashLastsFromTheLastAttempt();

private:
    void startService();
    void stopService();
    QSharedPointer<MainWindowController> makeController();
    // The client's machine, where joinNetwork changes adapters and WLAN state.
    sim::Machine& machine() { return m_client.machine(); }

    testsupport::ClientFixture m_client;
};

void TestMainWindowController::initTestCase()
{
    // Every test that starts the service depends on this binary existing.
    QVERIFY(QFile::exists(testsupport::serviceBinary()));
    QVERIFY(m_client.setUpApplication(QStringLiteral("tst_mainwindowcontroller")));
}

void TestMainWindowController::init()
{
    // The client runs as alice.
    QVERIFY(m_client.setUp(scenarioFile, alice));
    joinNetwork(machine(), Network::Ethernet);
}

void TestMainWindowController::cleanup()
{
    m_client.tearDown();
    // Resets the clock instance, which sessionIsSplitAtTheChangeOfDate replaces with a TestClock.
    Clock::setInstance({});
}

void TestMainWindowController::startService()
{
    QVERIFY(m_client.startService(scenarioFile));
}

void TestMainWindowController::stopService()
{
    m_client.stopService();
}

QSharedPointer<MainWindowController> TestMainWindowController::makeController()
{
    // Points each controller at the fixture's list file, so successive controllers in one test
    // share one catalogue file.
    auto options = QSharedPointer<CommandLineOptions>::create();
    options->listFile = m_client.listFile();
    auto controller = QSharedPointer<MainWindowController>::create(options);
    // A 200 ms retry interval makes the repeated connection attempts awaited below come quickly.
    controller->filterController()->setRetryInterval(200);
    return controller;
}

void TestMainWindowController::expensiveNetworkSwitchesFilterOnAndAnnouncesIt()
{
    auto controller = makeController();
    QCOMPARE(controller->requestingUser(), alice);
    // Spies are made before start so the first emissions are caught.
    QSignalSpy messages(controller.data(), &MainWindowController::trayMessage);
    QSignalSpy icons(controller.data(), &MainWindowController::trayIconStateChanged);
    QSignalSpy attempts(controller->filterController(), &FilterController::connectionStateChanged);
    controller->start();

    // No service yet: the list is covered and the switch cannot be used.
    QTRY_VERIFY_WITH_TIMEOUT(attempts.count() >= 2, 5000);
    QCOMPARE(controller->overlayMessage(), notConnectedText);
    QVERIFY(controller->overlayVisible());
    QVERIFY(!controller->switchEnabled());
    // In these tests icon state 0 is seen with the filter off or no service, 1 with the filter on,
    // 2 while flashing after a blocked access.
    QCOMPARE(icons.value(0).value(0).toInt(), 0);

    startService();
    QTRY_COMPARE_WITH_TIMEOUT(controller->connectionState(), int(FilterController::LoggedIn), 10000);
    // Logged in on the unrestricted network: the filter stays off, the overlay invites to switch it on.
    QTRY_VERIFY_WITH_TIMEOUT(!controller->networkHash().isEmpty(), 5000);
    // The automatic choice started the message's delay (a message for no change is never shown).
    QElapsedTimer sinceFirstChoice;
    // Started once a network hash is known, so it begins no earlier than the automatic choice it
    // measures from.
    sinceFirstChoice.start();
    QVERIFY(!controller->filterEnabled());
    QVERIFY(controller->switchEnabled());
    QVERIFY(controller->overlayVisible());
    QCOMPARE(controller->overlayMessage(), switchOnText);
    QTRY_VERIFY_WITH_TIMEOUT(controller->model()->bundle(QStringLiteral("Google Chrome")), 10000);
    QVERIFY(!controller->model()->bundle(QStringLiteral("Google Chrome"))->enabled());
    // With the filter off, the service may hold no filter for the application or only a permit.
    QVERIFY(filterActions(chrome).isEmpty() || filterActions(chrome) == QStringList{QStringLiteral("permit")});

    // The phone's hotspot: the filter goes on by itself, the service blocks the blocked bundle.
    const QString ethernetHash = controller->networkHash();
    joinNetwork(machine(), Network::Hotspot);
    controller->networkConfiguration()->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(controller->networkHash() != ethernetHash, 5000);
    QVERIFY(controller->networkExpensive());
    QVERIFY(controller->filterEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(filterActions(chrome), QStringList{QStringLiteral("block")}, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!controller->overlayVisible(), 5000);
    QVERIFY(icons.contains(QVariantList{1}));
    // An automatic change is remembered for no network.
    QVERIFY(!QSettings().contains(MainWindowController::activationOverrideKey(controller->networkHash())));

    // The tray message follows two seconds after the first automatic choice, once, with the state then.
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 5000);
    // Allows for early timers: with a two-second delay, at least 2000 * 9 / 10 - 100 = 1700 ms.
    QVERIFY(sinceFirstChoice.elapsed() >= MainWindowController::notificationDelay * 9 / 10 - 100);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Enabled (Wi-Fi - PhoneHotspot)"));
    QCOMPARE(messages.at(0).at(1).toString(), QStringLiteral("Only selected apps will be able to access the internet"));

    // Quitting with the filter on closes the session in the database and switches the filter off at the service.
    controller.reset();
    const auto rows = historyRows(DatabaseFile::defaultPath());
    QVERIFY(!rows.isEmpty());
    // The last row is the session closed at shutdown, of type active and with a positive duration.
    QCOMPARE(rows.last().first, int(Database::active));
    QVERIFY(rows.last().second > 0);
    // Waited for, because the service removes the block asynchronously after the client goes.
    QTRY_VERIFY_WITH_TIMEOUT(!filterActions(chrome).contains(QStringLiteral("block")), 5000);
}

void TestMainWindowController::manualChoiceIsRememberedPerNetwork()
{
    startService();
    joinNetwork(machine(), Network::Hotspot);
    // Carried from the first client's scope into the second's.
    QString hotspotHash;
    {
        auto controller = makeController();
        controller->start();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->networkHash().isEmpty(), 10000);
        QVERIFY(controller->filterEnabled());
        hotspotHash = controller->networkHash();

        // Off by hand on the expensive network: remembered against the automatic choice.
        controller->setFilterEnabled(false);
        // The override is stored under a key derived from the network hash, with the manual value
        // false.
        QCOMPARE(QSettings().value(MainWindowController::activationOverrideKey(hotspotHash)), QVariant(false));
    }
    {
        // The next client on the same network keeps the user's choice.
        auto controller = makeController();
        QSignalSpy messages(controller.data(), &MainWindowController::trayMessage);
        controller->start();
        // The same hash as before shows that the network's identity is stable across clients.
        QTRY_COMPARE_WITH_TIMEOUT(controller->networkHash(), hotspotHash, 10000);
        QVERIFY(!controller->filterEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(controller->overlayVisible(), 5000);

        // On by hand agrees with the automatic choice: the override goes.
        controller->setFilterEnabled(true);
        QVERIFY(!QSettings().contains(MainWindowController::activationOverrideKey(hotspotHash)));
        QCOMPARE(messages.count(), 0);

        // Offline, a choice against the automatic one is not remembered.
        joinNetwork(machine(), Network::Offline);
        controller->networkConfiguration()->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(controller->networkHash() != hotspotHash, 5000);
        // Offline the automatic choice is off; the hash has changed, yet turning the filter on by
        // hand writes no key for it.
        QVERIFY(!controller->filterEnabled());
        controller->setFilterEnabled(true);
        QVERIFY(controller->filterEnabled());
        QVERIFY(!QSettings().contains(MainWindowController::activationOverrideKey(controller->networkHash())));
    }
}

void TestMainWindowController::reloginAfterServiceRestartRestoresFilterAndRules()
{
    startService();
    joinNetwork(machine(), Network::Hotspot);
    // The flash is disabled so the icon state is steady at 1 for the final check.
    QSettings().setValue(QStringLiteral("FlashIconOnAccess"), false);
    auto controller = makeController();
    controller->start();
    QTRY_VERIFY_WITH_TIMEOUT(controller->filterEnabled(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(filterActions(chrome), QStringList{QStringLiteral("block")}, 10000);

    // The service goes away: the overlay comes back and the switch is disabled.
    stopService();
    QTRY_COMPARE_WITH_TIMEOUT(controller->overlayMessage(), notConnectedText, 5000);
    QVERIFY(controller->overlayVisible());
    QVERIFY(!controller->switchEnabled());

    // A fresh service knows nothing; the next login gives it the filter and every rule again.
    startService();
    QTRY_COMPARE_WITH_TIMEOUT(controller->connectionState(), int(FilterController::LoggedIn), 10000);
    // The block reappears only after the relogin sends the fresh service the rules again.
    QTRY_COMPARE_WITH_TIMEOUT(filterActions(chrome), QStringList{QStringLiteral("block")}, 10000);
    QVERIFY(controller->filterEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!controller->overlayVisible(), 5000);
    // The icon follows the service's state; without the flash it stays on.
    QCOMPARE(controller->trayIconState(), 1);
}

void TestMainWindowController::sessionIsSplitAtTheChangeOfDate_data()
{
    QTest::addColumn<QDateTime>("on");
    QTest::addColumn<QDateTime>("poll");
    QTest::addColumn<QDateTime>("off");
    // Expected types of the history rows in write order; each session gives a pair.
    QTest::addColumn<QList<int>>("kinds");

    // Any fixed day works; the outcome depends only on whether on, poll and off fall on one date.
    const QDate day(2026, 12, 12);
    const auto at = [](const QDate& date, int hour, int minute) {
        return QDateTime(date, QTime(hour, minute), Qt::LocalTime);
    };
    QTest::newRow("23:00 to 01:00 is split after midnight")
        << at(day, 23, 0) << at(day.addDays(1), 0, 1) << at(day.addDays(1), 1, 0) << QList<int>{1, 2, 1, 2};
    QTest::newRow("01:00 to 23:00 on one date is one session")
        << at(day, 1, 0) << at(day, 12, 0) << at(day, 23, 0) << QList<int>{1, 2};
    // The same day a year later still splits, so whole dates are compared, not the day of the
    // year.
    QTest::newRow("a year later on the same day of the year is another date")
        << at(day, 10, 0) << at(day.addYears(1), 10, 30) << at(day.addYears(1), 11, 0) << QList<int>{1, 2, 1, 2};
}

void TestMainWindowController::sessionIsSplitAtTheChangeOfDate()
{
    QFETCH(QDateTime, on);
    QFETCH(QDateTime, poll);
    QFETCH(QDateTime, off);
    QFETCH(QList<int>, kinds);

    // The TestClock starts at the session start and is moved by hand, so no real time passes
    // between on, poll and off.
    auto clock = QSharedPointer<TestClock>::create(on);
    Clock::setInstance(clock);
    const QString path = DatabaseFile::defaultPath();
    {
        auto controller = makeController();
        QSignalSpy samples(controller.data(), &MainWindowController::takeSample);
        controller->start();
        controller->setFilterEnabled(true);
        clock->set(poll);
        // An active popover polls at once.
        controller->setPopoverActive(true);
        QCOMPARE(controller->statisticsInterval(), MainWindowController::statsIntervalActive);
        clock->set(off);
        controller->setFilterEnabled(false);
        // One sample per history row; a split gives four, closing the first session at the poll
        // and opening a new one.
        QCOMPARE(samples.count(), kinds.size());
        if (kinds.size() == 4) {
            // In the first row, 23:00 to 00:01 is 3660 s and 00:01 to 01:00 is 3540 s.
            QCOMPARE(samples.at(1).at(1).toDouble(), double(on.secsTo(poll)));
            QCOMPARE(samples.at(3).at(1).toDouble(), double(poll.secsTo(off)));
        }
    }
    // What the database thread wrote before the controller ended it.
    QList<int> written;
    for (const auto& row : historyRows(path))
        written.append(row.first);
    QCOMPARE(written, kinds);
}

void TestMainWindowController::changedCatalogueIsSavedAtMostOncePerInterval()
{
    startService();
    auto controller = makeController();
    // Set before start, so even the first save follows the 1500 ms interval.
    controller->setSaveInterval(1500);
    QSignalSpy saves(controller.data(), &MainWindowController::saveModel);
    controller->start();
    QTRY_VERIFY_WITH_TIMEOUT(controller->model()->bundle(QStringLiteral("Google Chrome")), 10000);
    // The first change is written at once, the many that follow within the interval in one save after it.
    QTRY_VERIFY_WITH_TIMEOUT(saves.count() >= 1, 5000);
    QElapsedTimer elapsed;
    elapsed.start();
    const int first = saves.count();
    QTRY_VERIFY_WITH_TIMEOUT(saves.count() > first, 5000);
    // The batched save comes one interval after the immediate one; 1000 ms leaves room for QTRY
    // polling after the first save.
    QVERIFY(elapsed.elapsed() >= 1000);
    // Many changes while the catalogue loads must still give only a few saves.
    QVERIFY(saves.count() <= 3);

    // The saved catalogue is what a new client loads.
    const int rows = controller->model()->rowCount();
    // Writes what is pending now; the spy made after it must see no save when the controller ends.
    controller->commitData();
    QSignalSpy afterCommit(controller.data(), &MainWindowController::saveModel);
    controller.reset();
    QCOMPARE(afterCommit.count(), 0);
    // With the service stopped, the next client's rows can only come from the saved list file.
    stopService();
    auto next = makeController();
    next->start();
    QTRY_COMPARE_WITH_TIMEOUT(next->model()->rowCount(), rows, 5000);
    QVERIFY(next->model()->bundle(QStringLiteral("Google Chrome")));
}

void TestMainWindowController::counterSelectionAndSortOrderAreStored()
{
    auto controller = makeController();
    QSignalSpy resets(controller.data(), &MainWindowController::resetTrafficCounter);
    QSignalSpy selected(controller.data(), &MainWindowController::selectedCounterChanged);
    // Index 2 resets the monthly counter and index 1 today's, as the emitted reset types show.
    controller->setSelectedCounter(2);
    QCOMPARE(resets.takeFirst().at(0).value<Database::trafficResetType>(), Database::monthReset);
    controller->setSelectedCounter(1);
    QCOMPARE(resets.takeFirst().at(0).value<Database::trafficResetType>(), Database::todayReset);
    QCOMPARE(controller->selectedCounter(), 1);
    QCOMPARE(selected.count(), 2);
    QCOMPARE(QSettings().value(QStringLiteral("TrafficCounterIndex")).toInt(), 1);

    controller->sortAppsByName();
    QVERIFY(controller->sortedByName());
    QCOMPARE(QSettings().value(QStringLiteral("ApplicationsSortOrder")).toInt(), 1);
    // By name sorts column 2 and stores order 1; by data sorts column 4 descending and stores 0.
    QCOMPARE(controller->sortProxy()->sortColumn(), 2);
    controller.reset();
    // The next client starts with the stored counter and order.
    controller = makeController();
    QVERIFY(controller->sortedByName());
    QCOMPARE(controller->selectedCounter(), 1);
    controller->sortAppsByData();
    QCOMPARE(controller->sortProxy()->sortColumn(), 4);
    QCOMPARE(controller->sortProxy()->sortOrder(), Qt::DescendingOrder);
    QCOMPARE(QSettings().value(QStringLiteral("ApplicationsSortOrder")).toInt(), 0);
}

void TestMainWindowController::accessFlashLastsFromTheLastAttempt_data()
{
    QTest::addColumn<bool>("filterOn");
    QTest::addColumn<bool>("flashPreference");
    QTest::addColumn<bool>("flashes");
    QTest::newRow("filter on, flash wanted") << true << true << true;
    QTest::newRow("filter on, flash not wanted") << true << false << false;
    QTest::newRow("filter off") << false << true << false;
}

void TestMainWindowController::accessFlashLastsFromTheLastAttempt()
{
    QFETCH(bool, filterOn);
    QFETCH(bool, flashPreference);
    QFETCH(bool, flashes);
    QSettings().setValue(QStringLiteral("FlashIconOnAccess"), flashPreference);
    auto controller = makeController();
    controller->setFilterEnabled(filterOn);
    controller->accessBlocked(QStringLiteral("Google Chrome"));
    // No service runs here, so without a flash the icon stays at 0 even with the filter on.
    QCOMPARE(controller->trayIconState(), flashes ? 2 : 0);
    if (!flashes)
        return;
    QElapsedTimer sinceLast;
    // A second attempt a second later restarts the flash; state 1 may return only a full
    // accessFlashDuration after it.
    QTest::qWait(1000);
    controller->accessBlocked(QStringLiteral("Google Chrome"));
    sinceLast.start();
    QTRY_COMPARE_WITH_TIMEOUT(controller->trayIconState(), 1, 5000);
    // Coarse timers may fire up to 5 % early; from the first attempt it would have been half as long.
    QVERIFY(sinceLast.elapsed() >= MainWindowController::accessFlashDuration * 9 / 10);
}

void TestMainWindowController::unusableDatabaseIsToldAndKept()
{
    const QString path = DatabaseFile::defaultPath();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Arbitrary bytes at the database path, which the controller must refuse and leave unchanged.
    file.write("not a database, but someone's data");
    file.close();
    {
        auto controller = makeController();
        QSignalSpy messages(controller.data(), &MainWindowController::trayMessage);
        controller->start();
        QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 5000);
        // The tray message's text names the file.
        QVERIFY(messages.at(0).at(1).toString().contains(path));
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Read after the controller has ended, so its shutdown did not overwrite the file either.
    QCOMPARE(file.readAll(), QByteArray("not a database, but someone's data"));
}

void TestMainWindowController::trayMessageOnlyForAnUnseenChange_data()
{
    QTest::addColumn<bool>("popoverActive");
    QTest::addColumn<bool>("backBeforeTheDelay");
    QTest::addColumn<int>("messages");
    QTest::newRow("popover closed: one message") << false << false << 1;
    QTest::newRow("popover open: none") << true << false << 0;
    QTest::newRow("back on the first network before the delay: none") << false << true << 0;
}

void TestMainWindowController::trayMessageOnlyForAnUnseenChange()
{
    QFETCH(bool, popoverActive);
    QFETCH(bool, backBeforeTheDelay);
    QFETCH(int, messages);

    startService();
    auto controller = makeController();
    QSignalSpy shown(controller.data(), &MainWindowController::trayMessage);
    controller->start();
    // The first network is settled before the popover state is set, so the hotspot is the only
    // change that follows.
    QTRY_VERIFY_WITH_TIMEOUT(!controller->networkHash().isEmpty(), 10000);
    controller->setPopoverActive(popoverActive);

    joinNetwork(machine(), Network::Hotspot);
    controller->networkConfiguration()->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(controller->filterEnabled(), 5000);
    // Back on Ethernet the automatic choice turns the filter off again, so the state matches what
    // was last announced.
    if (backBeforeTheDelay) {
        joinNetwork(machine(), Network::Ethernet);
        controller->networkConfiguration()->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->filterEnabled(), 5000);
    }
    // Past the delay, with room for a late timer.
    QTest::qWait(MainWindowController::notificationDelay + 1000);
    QCOMPARE(shown.count(), messages);
}

QTEST_GUILESS_MAIN(TestMainWindowController)
#include "tst_mainwindowcontroller.moc"
