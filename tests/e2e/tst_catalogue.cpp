/*
 * Runs the built service as a child process on a simulated machine read from a scenario file,
 * links a controller and catalogue model to it, and checks the catalogue against the service's
 * published state. The client reads the same scenario into its own fixture machine, while the
 * service's machine comes from the environment and its state is read back from JSON files the
 * service writes. A statistics query every 200 ms fills the model, whose bundles are then switched
 * through setData, and each switch is checked as filter actions and firewall rule counts in those
 * files. cleanup stops the service and removes its state files so the next run starts empty.
 */
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

#include "gui/FilterController.h"
#include "gui/catalogue/ApplicationTableModel.h"
#include "gui/catalogue/CatalogueServiceLink.h"
#include "platform/sim/Machine.h"
#include "platform/sim/MachineActivity.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/ScenarioPlayback.h"
#include "platform/sim/SimFilterEngine.h"
#include "platform/sim/SimFirewallRules.h"
#include "tests/support/TestSupport.h"

namespace {
// Given to the service through LORVANTA_SIM_SCENARIO and read by the client fixture, so both sides
// see the same applications.
const QString scenarioFile = QStringLiteral(LORVANTA_FIXTURES "/catalogue-scenario.json");
// User for whom the link sends requests and the filter is switched on and off.
const SecurityIdentifier alice(QStringLiteral("S-1-5-21-1-2-3-1001"));
const QString svchost = QStringLiteral("C:\\Windows\\System32\\svchost.exe");
const QString chrome = QStringLiteral("C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe");
const QString edge = QStringLiteral("C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe");
const QString teams = QStringLiteral("C:\\Program Files\\Microsoft\\Teams\\teams.exe");
const QString syncTool = QStringLiteral("D:\\Tools\\sync.exe");
const QString weather = QStringLiteral("contoso.weather_8wekyb3d8bbwe");

// The machine of the service's environment, for its published state.
const platform::sim::Machine& serviceMachine()
{
    // Built once on first call and reused, so every state path below comes from one machine
    // instance.
    static const auto instance = platform::sim::Machine::fromEnvironment();
    return *instance;
}

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty object, so callers see no filters and zero
    // rules, and the timed waits just keep polling.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The engine's text form of an application's identifier.
QString appIdText(const QString& path)
{
    const QByteArray id = platform::sim::SimFilterEngine::appIdOf(path);
    // The engine gives the id as raw UTF-16 bytes; halving the size gives code units, and the last
    // one is left out, so 12 bytes make 5 characters.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(id.constData()), id.size() / 2 - 1);
}

// Actions ("block", "permit") of the filters the service installed for an application.
QStringList filterActions(const QString& path)
{
    QStringList actions;
    const QJsonObject engine = readJson(platform::sim::SimFilterEngine::statePath(serviceMachine()));
    // A filter counts when any of its conditions is an appId equal to this application's id; its
    // action is added once per matching condition, and duplicates are dropped at the end, so a
    // block and a permit for one application both show.
    for (const QJsonValue& f : engine.value(QStringLiteral("filters")).toArray()) {
        for (const QJsonValue& c : f.toObject().value(QStringLiteral("conditions")).toArray()) {
            if (c.toObject().value(QStringLiteral("field")).toString() == QLatin1String("appId") &&
                c.toObject().value(QStringLiteral("value")).toString() == appIdText(path))
                actions.append(f.toObject().value(QStringLiteral("action")).toString());
        }
    }
    actions.removeDuplicates();
    return actions;
}

int serviceRestrictionRules()
{
    // Counts the entries of serviceRestrictionRules in the firewall state file; an absent file or
    // key counts as 0.
    return readJson(platform::sim::SimFirewallRules::statePath(serviceMachine()))
        .value(QStringLiteral("serviceRestrictionRules"))
        .toArray()
        .size();
}

int rowOf(const ApplicationTableModel& model, const QString& name)
{
    const auto bundle = model.bundle(name);
    // -1 when no bundle has this name.
    return bundle ? bundle->row() : -1;
}
} // namespace

class tst_Catalogue : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void catalogueFollowsTheServiceAndSwitchesBundles();

private:
    // The service under test, started by the test case and stopped in cleanup.
    QProcess m_service;
};

void tst_Catalogue::initTestCase()
{
    QVERIFY2(QFile::exists(testsupport::serviceBinary()), "LORVANTA_SERVICE_BINARY must name the built program");
    QVERIFY(QFile::exists(scenarioFile));
    // Test mode keeps the client's standard paths apart from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("tst_catalogue"));
    // Registered so QSignalSpy and queued connections can carry the connection state enum.
    qRegisterMetaType<FilterController::ConnectionState>();
}

void tst_Catalogue::cleanup()
{
    // SIGINT first gives the service a chance to shut down on its own; after 10 s it is killed.
    if (m_service.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_service.processId()), SIGINT);
        if (!m_service.waitForFinished(10000))
            m_service.kill();
        m_service.waitForFinished();
    }
    // Removing the published state keeps a stale file from satisfying the next run's polls.
    QFile::remove(platform::sim::SimFilterEngine::statePath(serviceMachine()));
    QFile::remove(platform::sim::SimFirewallRules::statePath(serviceMachine()));
    QFile::remove(platform::sim::ScenarioPlayback::activityLogPath(serviceMachine()));
}

void tst_Catalogue::catalogueFollowsTheServiceAndSwitchesBundles()
{
    // The client's side of the machine: the same scenario, for names, files and registrations.
    testsupport::SimMachineFixture client;
    platform::sim::Scenario scenario;
    QString error;
    QVERIFY2(scenario.read(scenarioFile, &error), qPrintable(error));
    platform::sim::MachineActivity activity(client.machine);
    scenario.install(activity);

    // The shipped list lets the Microsoft bundle through; everything else starts blocked.
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("applist.xml"));
    QFile listFile(list);
    QVERIFY(listFile.open(QIODevice::WriteOnly));
    // The id is an anchored pattern, so only a bundle with exactly that name is allowed; every
    // other bundle starts blocked.
    listFile.write("<applist><application><id>^Microsoft$</id><action>allow</action></application></applist>");
    listFile.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LORVANTA_SIM_SCENARIO"), scenarioFile);
    m_service.setProcessEnvironment(environment);
    m_service.start(testsupport::serviceBinary(), {QStringLiteral("-exec")});

    FilterController controller;
    // The service is started without waiting, so the controller retries every 200 ms until it can
    // log in within the 10 s wait below.
    controller.setRetryInterval(200);
    ApplicationTableModel model(list);
    CatalogueServiceLink link(&model, &controller, alice);
    controller.connectToService();
    QTRY_COMPARE_WITH_TIMEOUT(controller.connectionState(), FilterController::LoggedIn, 10000);
    QTimer poll;
    // The model learns of applications and their counters from the service's statistics replies,
    // so this poll is what fills and updates it.
    connect(&poll, &QTimer::timeout, &controller, &FilterController::queryApplicationsStatistics);
    poll.start(200);

    // The reports make the expected bundles with their names, icons and default states.
    const QString wuauserv = svchost + QStringLiteral("!wuauserv");
    const QString dnscache = svchost + QStringLiteral("!Dnscache");
    // Comparing lists checks the model's bundle order as well as its content; service bundles are
    // named by the host path and the service name after '!'.
    const QStringList expected{QStringLiteral("Acme Sync"), dnscache, wuauserv, QStringLiteral("Google Chrome"),
                               QStringLiteral("Microsoft"), weather};
    const auto present = [&] {
        QStringList names;
        for (const auto& b : model.bundleList())
            names.append(b->name());
        return names;
    };
    QTRY_COMPARE_WITH_TIMEOUT(present(), expected, 10000);
    // The allowed bundle gathers two components, which later shows as two requests per switch and
    // as the two executables edge and teams.
    QTRY_COMPARE_WITH_TIMEOUT(model.bundle(QStringLiteral("Microsoft"))->components().size(), 2, 5000);
    QCOMPARE(model.rowCount(), expected.size());

    QCOMPARE(model.bundle(QStringLiteral("Acme Sync"))->displayName(), QStringLiteral("Acme Sync"));
    QCOMPARE(model.bundle(wuauserv)->displayName(), QStringLiteral("Windows Update"));
    QCOMPARE(model.bundle(weather)->displayName(), QStringLiteral("Weather"));
    QCOMPARE(model.bundle(wuauserv)->defaultIcon(), QStringLiteral("rsc!C:\\Windows\\system32\\shell32.dll,153"));
    QCOMPARE(model.bundle(weather)->defaultIcon(),
             QStringLiteral("image!C:\\Program Files\\WindowsApps\\Contoso.Weather\\Assets\\Splash.png!#0078d7"));
    QCOMPARE(model.bundle(QStringLiteral("Google Chrome"))->defaultIcon(), chrome);
    QVERIFY(model.bundle(dnscache)->enabled());
    // This service bundle is on by default yet hidden.
    QVERIFY(model.bundle(dnscache)->hidden());
    QVERIFY(model.bundle(QStringLiteral("Microsoft"))->enabled());
    // All bundles the list does not allow start blocked.
    for (const QString& blocked : {QStringLiteral("Acme Sync"), wuauserv, QStringLiteral("Google Chrome"), weather})
        QVERIFY2(!model.bundle(blocked)->enabled(), qPrintable(blocked));
    QTRY_VERIFY_WITH_TIMEOUT(model.bundle(QStringLiteral("Google Chrome"))->counters().dataIn > 0, 5000);

    // With the filter on, the service installs what the catalogue asked for.
    QSignalSpy filterState(&controller, &FilterController::filterStateChanged);
    // With the filter on, the service applies the catalogue's per-bundle states: blocked bundles
    // get block filters, the allowed bundle's components get permits.
    controller.setFilter(alice.text(), true);
    QTRY_COMPARE_WITH_TIMEOUT(filterState.count(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(filterActions(chrome), QStringList{QStringLiteral("block")}, 5000);
    QCOMPARE(filterActions(syncTool), QStringList{QStringLiteral("block")});
    QCOMPARE(filterActions(edge), QStringList{QStringLiteral("permit")});
    QCOMPARE(filterActions(teams), QStringList{QStringLiteral("permit")});
    // Two restriction rules while no service-host bundle has been switched on; 0 is awaited after
    // one is.
    QCOMPARE(serviceRestrictionRules(), 2);

    // Switching the Microsoft bundle off sends one request per component; the service blocks both.
    QSignalSpy requests(&model, &ApplicationTableModel::appComponentStatusChanged);
    const QModelIndex microsoft = model.index(rowOf(model, QStringLiteral("Microsoft")), 0);
    // setData on EnabledRole emits appComponentStatusChanged once per component, and before it
    // returns, so the spy count is exact at once.
    QVERIFY(model.setData(microsoft, false, ApplicationTableModel::EnabledRole));
    QCOMPARE(requests.count(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(filterActions(edge), QStringList{QStringLiteral("block")}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(filterActions(teams), QStringList{QStringLiteral("block")}, 5000);
    // Switching another bundle leaves this block in place.
    QCOMPARE(filterActions(chrome), QStringList{QStringLiteral("block")});

    // Switched on again, the blocks go.
    QVERIFY(model.setData(microsoft, true, ApplicationTableModel::EnabledRole));
    // The spy counts cumulatively: two more requests for switching back, four in all.
    QCOMPARE(requests.count(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(filterActions(edge), QStringList{QStringLiteral("permit")}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(filterActions(teams), QStringList{QStringLiteral("permit")}, 5000);

    // The service-host bundle switched on loses its firewall rules.
    QVERIFY(model.setData(model.index(rowOf(model, wuauserv), 0), true, ApplicationTableModel::EnabledRole));
    QTRY_COMPARE_WITH_TIMEOUT(serviceRestrictionRules(), 0, 5000);

    // The spy counts every filterStateChanged since it was made, so switching off is the second.
    controller.setFilter(alice.text(), false);
    QTRY_COMPARE_WITH_TIMEOUT(filterState.count(), 2, 5000);
    controller.disconnectFromService();
}

// Generates main, which runs initTestCase first, then each test slot followed by cleanup.
QTEST_MAIN(tst_Catalogue)
#include "tst_catalogue.moc"
