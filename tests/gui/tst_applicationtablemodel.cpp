/*
 * Tests ApplicationTableModel on a simulated machine. Covered: how events turn AppStats into
 * bundles, components, rows and signals; how setData switches whole bundles; how loading stored
 * bundles filters and merges them; and list replacement, synchronization, dump text and sampling
 * while events arrive. init builds a fresh SimMachineFixture and MachineActivity for each test,
 * registering three executables and the Dnscache service, and removes any whitelist file a
 * previous test left. The bundle names and display names the tests expect come from what that
 * activity knows about each path or service.
 */
#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QMutexLocker>

#include "gui/catalogue/ApplicationTableModel.h"
#include "platform/sim/MachineActivity.h"
#include "tests/support/TestSupport.h"

using platform::sim::MachineActivity;

namespace {
// User of every executable and stored component; the service helper replaces it.
const SecurityIdentifier alice(QStringLiteral("S-1-5-21-1-2-3-1001"));
const QString svchost = QStringLiteral("C:\\Windows\\System32\\svchost.exe");
const QString firefox = QStringLiteral("C:\\Program Files\\Mozilla Firefox\\firefox.exe");
const QString updater = QStringLiteral("C:\\Program Files\\Mozilla Firefox\\updater.exe");
const QString tool = QStringLiteral("D:\\Tools\\tool.exe");
const QDateTime noon = QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00Z"), Qt::ISODate);

// Name, id and image path are all the path. in and inFiltered fill dataIn and dataInFiltered, the
// other counters keep their defaults, and the activity time defaults to noon.
AppStats executable(const QString& path, qint64 in = 0, qint64 inFiltered = 0, const QDateTime& at = noon)
{
    AppStats s;
    s.applicationName = path;
    s.applicationId = path;
    s.imagePath = path;
    s.user = alice;
    s.dataIn = in;
    s.dataInFiltered = inFiltered;
    s.lastActivity = at;
    return s;
}

// Stats of a service in svchost with 10 bytes in, a separate user, the flag marking a process that
// hosts services, and the service container type. The module decides which bundle it joins.
AppStats service(const QString& module)
{
    AppStats s = executable(svchost, 10);
    s.module = module;
    s.user = SecurityIdentifier(QStringLiteral("S-1-5-18"));
    s.processFlags = BundleNamer::hostsServicesFlag;
    s.appContainerType = ServiceApplication;
    return s;
}

// A component as it would come from storage: no module or container, with a preset last update.
QSharedPointer<ApplicationComponent> stored(const QString& path, const QDateTime& lastUpdate,
                                            qint32 type = NormalApplication)
{
    auto c = QSharedPointer<ApplicationComponent>::create(path, QString(), alice, SecurityIdentifier(), type);
    c->setLastUpdate(lastUpdate);
    return c;
}

// A bundle as it would come from storage. Each component is pointed back at the bundle before it
// joins.
QSharedPointer<ApplicationBundle> storedBundle(const QString& name, const QDateTime& lastUpdate,
                                               const QList<QSharedPointer<ApplicationComponent>>& components,
                                               quint64 dataInFiltered = 0)
{
    auto b = QSharedPointer<ApplicationBundle>::create(name);
    b->setLastUpdate(lastUpdate);
    b->setDataInFiltered(dataInFiltered);
    for (const auto& c : components) {
        c->setBundle(b);
        b->addComponent(c);
    }
    return b;
}

// Keeps list order, so comparisons of these lists check order as well as content.
QStringList names(const QList<QSharedPointer<ApplicationBundle>>& bundles)
{
    QStringList result;
    for (const auto& b : bundles)
        result.append(b->name());
    return result;
}
} // namespace

class tst_ApplicationTableModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstEventReportsTheStateBeforeCountingTraffic();
    void identitiesJoinTheirBundles();
    void idleEventChangesNoRowButReportsBlockedAccess();
    void negativeCountersCountAsNothing();
    void switchingARowReportsEveryComponent();
    void rolesAndColumns();
    void trafficText_data();
    void trafficText();
    void loadDropsStaleAndMisplacedComponents();
    void loadMergesBundlesOfTheSameName();
    void loadFromTheDatabaseThreadResetsOnTheModelThread();
    void newListAppliesToEveryBundle();
    void synchronizeRepeatsEveryComponent();
    void dumpListsBundlesByName();
    void samplingWhileEventsArriveLosesNoByte();

private:
    QScopedPointer<testsupport::SimMachineFixture> m_machine;
    QScopedPointer<MachineActivity> m_activity;
    QTemporaryDir m_dir;
};

void tst_ApplicationTableModel::initTestCase()
{
    // Test mode sends standard paths, and so the default list path, to a test location instead of
    // the user's data.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("tst_applicationtablemodel"));
}

void tst_ApplicationTableModel::init()
{
    m_machine.reset(new testsupport::SimMachineFixture);
    m_activity.reset(new MachineActivity(m_machine->machine));
    m_activity->addFile(firefox);
    m_activity->addFile(updater);
    m_activity->addFile(tool);
    m_activity->addService(QStringLiteral("Dnscache"), QStringLiteral("DNS Client"));
    // A manager built with an empty argument is used here only to learn the default list path.
    QFile::remove(WhitelistManager(QString()).defaultListPath());
}

void tst_ApplicationTableModel::cleanup()
{
    // The activity was built on the fixture's machine, so it is destroyed first.
    m_activity.reset();
    m_machine.reset();
}

void tst_ApplicationTableModel::firstEventReportsTheStateBeforeCountingTraffic()
{
    ApplicationTableModel model{QString()};
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy blocked(&model, &ApplicationTableModel::accessBlocked);
    QList<quint64> countedWhenReported;
    // The lambda records the bundle's counted dataIn at the moment of the report, to prove the
    // report comes first.
    connect(&model, &ApplicationTableModel::appComponentStatusChanged, this,
            [&](appContainerType type, QString applicationId, QString, SecurityIdentifier user, SecurityIdentifier,
                bool enabled) {
                QCOMPARE(type, NormalApplication);
                QCOMPARE(applicationId, firefox);
                QCOMPARE(user, alice);
                QCOMPARE(enabled, false);
                countedWhenReported.append(model.bundle(QStringLiteral("Mozilla Firefox"))->counters().dataIn);
            });

    // The first connect of an unknown identity reports its disabled state with nothing counted
    // yet, then inserts one row. The total since reset takes only the filtered 200 bytes, and
    // accessBlocked carries the bundle's name.
    model.appEvent(AppConnect, executable(firefox, 500, 200));
    QCOMPARE(countedWhenReported, QList<quint64>{0});
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.rowCount(), 1);
    const auto bundle = model.bundle(QStringLiteral("Mozilla Firefox"));
    QCOMPARE(bundle->displayName(), QStringLiteral("Mozilla Firefox"));
    QCOMPARE(bundle->row(), 0);
    QCOMPARE(bundle->counters().dataIn, quint64(500));
    QCOMPARE(bundle->lastUpdate(), noon);
    QCOMPARE(model.totalDataSinceReset(), quint64(200));
    QCOMPARE(blocked.count(), 1);
    QCOMPARE(blocked.at(0).at(0).toString(), QStringLiteral("Mozilla Firefox"));
}

void tst_ApplicationTableModel::identitiesJoinTheirBundles()
{
    ApplicationTableModel model{QString()};
    // Six events give five components in three rows. Firefox and its updater share one bundle, the
    // two CDPUserSvc modules share one named by svchost plus the module without its suffix, and
    // Dnscache has its own. The service with no module adds neither row nor component.
    model.appEvent(AppStatistics, executable(firefox, 1));
    model.appEvent(AppStatistics, executable(updater, 1));
    model.appEvent(AppStatistics, service(QStringLiteral("CDPUserSvc_1a2b3")));
    model.appEvent(AppStatistics, service(QStringLiteral("CDPUserSvc_9f8e7")));
    model.appEvent(AppStatistics, service(QString()));
    model.appEvent(AppStatistics, service(QStringLiteral("Dnscache")));

    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.components().size(), 5);
    QCOMPARE(model.bundle(QStringLiteral("Mozilla Firefox"))->components().size(), 2);
    QCOMPARE(model.bundle(svchost + QStringLiteral("!CDPUserSvc"))->components().size(), 2);
    // The essential service is allowed, hidden and shows the services icon.
    const auto dns = model.bundle(svchost + QStringLiteral("!Dnscache"));
    QVERIFY(dns->enabled());
    QVERIFY(dns->hidden());
    QCOMPARE(dns->displayName(), QStringLiteral("DNS Client"));
    QCOMPARE(dns->defaultIcon(), QStringLiteral("rsc!C:\\Windows\\system32\\shell32.dll,153"));
    // Bundles not covered by the essential-service rule start disabled.
    QVERIFY(!model.bundle(QStringLiteral("Mozilla Firefox"))->enabled());
}

void tst_ApplicationTableModel::idleEventChangesNoRowButReportsBlockedAccess()
{
    ApplicationTableModel model{QString()};
    model.appEvent(AppConnect, executable(tool, 10, 10));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy total(&model, &ApplicationTableModel::totalDataSinceResetChanged);
    QSignalSpy blocked(&model, &ApplicationTableModel::accessBlocked);
    // An event with no traffic and an activity time older than the stored one changes no row and
    // no total. It still emits accessBlocked, and lastUpdate stays at noon.
    model.appEvent(AppDisconnect, executable(tool, 0, 0, noon.addSecs(-60)));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(total.count(), 0);
    QCOMPARE(blocked.count(), 1);
    QCOMPARE(model.bundle(QStringLiteral("tool.exe"))->lastUpdate(), noon);

    // A later time moves lastUpdate and gives one dataChanged spanning columns 0 to 6.
    model.appEvent(AppDisconnect, executable(tool, 0, 0, noon.addSecs(60)));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().column(), 0);
    QCOMPARE(changed.at(0).at(1).toModelIndex().column(), 6);
}

void tst_ApplicationTableModel::negativeCountersCountAsNothing()
{
    ApplicationTableModel model{QString()};
    AppStats s = executable(tool, 100, 100);
    model.appEvent(AppStatistics, s);
    // Negative counts add nothing, even a huge one. dataIn stays 100, filtered stays 100 and the
    // total is unchanged, while dataOut 7 is counted.
    s.dataIn = -50;
    s.dataInFiltered = -(qint64(1) << 62);
    s.dataOut = 7;
    model.appEvent(AppStatistics, s);
    const TrafficCounters c = model.bundle(QStringLiteral("tool.exe"))->counters();
    QCOMPARE(c.dataIn, quint64(100));
    QCOMPARE(c.dataInFiltered, quint64(100));
    QCOMPARE(c.dataOut, quint64(7));
    QCOMPARE(model.totalDataSinceReset(), quint64(100));
}

void tst_ApplicationTableModel::switchingARowReportsEveryComponent()
{
    ApplicationTableModel model{QString()};
    model.appEvent(AppStatistics, executable(firefox, 1));
    model.appEvent(AppStatistics, executable(updater, 1));
    QSignalSpy reported(&model, &ApplicationTableModel::appComponentStatusChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Enabling row 0 reports each of its two components in member order, emits one dataChanged and
    // marks the bundle as changed by the user.
    QVERIFY(model.setData(model.index(0, 3), true, ApplicationTableModel::EnabledRole));
    QCOMPARE(reported.count(), 2);
    QCOMPARE(reported.at(0).at(1).toString(), firefox);
    QCOMPARE(reported.at(1).at(1).toString(), updater);
    QVERIFY(reported.at(1).at(5).toBool());
    QCOMPARE(changed.count(), 1);
    const auto bundle = model.bundle(QStringLiteral("Mozilla Firefox"));
    QVERIFY(bundle->enabled());
    QVERIFY(bundle->userChanged());
    for (const auto& c : bundle->components())
        QVERIFY(c->enabled());

    // These are rejected: a non-editable role, a row past the end and an invalid index. None of
    // them emits a report.
    QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("x"), ApplicationTableModel::NameRole));
    QVERIFY(!model.setData(model.index(5, 0), true, ApplicationTableModel::EnabledRole));
    QVERIFY(!model.setData(QModelIndex(), true, ApplicationTableModel::EnabledRole));
    QCOMPARE(reported.count(), 2);
}

void tst_ApplicationTableModel::rolesAndColumns()
{
    ApplicationTableModel model{QString()};
    model.appEvent(AppStatistics, executable(tool, 3 * 1024 * 1024, 3 * 1024 * 1024));
    // Seven columns in a flat table, with no children and no parent. Roles 257 and 260 are
    // Qt::UserRole + 1 and + 4.
    QCOMPARE(model.columnCount(), 7);
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QVERIFY(!model.index(1, 0).isValid());
    QVERIFY(!model.parent(model.index(0, 0)).isValid());
    const QHash<int, QByteArray> roles = model.roleNames();
    QCOMPARE(roles.value(257), QByteArray("enabled"));
    QCOMPARE(roles.value(260), QByteArray("traffic"));
    QCOMPARE(model.data(model.index(0, 0), ApplicationTableModel::EnabledRole), QVariant(false));
    QCOMPARE(model.data(model.index(0, 0), ApplicationTableModel::NameRole), QVariant(QStringLiteral("tool.exe")));
    QCOMPARE(model.data(model.index(0, 0), ApplicationTableModel::IconRole), QVariant(tool));
    // 3 * 1024 * 1024 bytes show as 3.0 MB, so a megabyte here is 1048576 bytes.
    QCOMPARE(model.data(model.index(0, 0), ApplicationTableModel::TrafficRole), QVariant(QStringLiteral("3.0 MB")));
    QCOMPARE(model.data(model.index(0, 2), Qt::DisplayRole), QVariant(QStringLiteral("tool.exe")));
    QCOMPARE(model.data(model.index(0, 4), Qt::DisplayRole), QVariant(qulonglong(3 * 1024 * 1024)));
    QCOMPARE(model.data(model.index(0, 5), Qt::DisplayRole), QVariant(false));
    QCOMPARE(model.data(model.index(0, 6), Qt::DisplayRole), QVariant(noon));
    // Column 1 has no display data; column 3 answers the size hint with 50 by 50.
    QCOMPARE(model.data(model.index(0, 1), Qt::DisplayRole), QVariant());
    QCOMPARE(model.data(model.index(0, 3), Qt::SizeHintRole), QVariant(QSize(50, 50)));
    QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
}

void tst_ApplicationTableModel::trafficText_data()
{
    // Values up to 999.9 MiB (1048471142.4 bytes) show in MB with one decimal. 1048471142 bytes
    // rounds to 999.9, while one byte more switches to GB with two decimals: 1048471143 /
    // 1073741824 ≈ 0.98. The largest count is just below 2^34 GiB and rounds to 17,179,869,184.00.
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << quint64(0) << "0.0 MB";
    QTest::newRow("just below the switch") << quint64(1048471142) << "999.9 MB";
    QTest::newRow("one byte more") << quint64(1048471143) << "0.98 GB";
    QTest::newRow("1000 MiB") << quint64(1048576000) << "0.98 GB";
    QTest::newRow("the largest count") << ~quint64(0) << "17,179,869,184.00 GB";
}

void tst_ApplicationTableModel::trafficText()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    // Fixes group separators to commas and the decimal point to a dot for the expected texts.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(ApplicationTableModel::formatTraffic(bytes), text);
}

void tst_ApplicationTableModel::loadDropsStaleAndMisplacedComponents()
{
    const QString weatherName = QStringLiteral("contoso.weather_8wekyb3d8bbwe");
    m_activity->describeAppContainer(QStringLiteral("S-1-15-2-11-22-33-44-55-66-77"), weatherName,
                                     QStringLiteral("Weather"));
    ApplicationTableModel model{QString()};
    // After the load, this event-made row is no longer listed.
    model.appEvent(AppStatistics, executable(tool, 1)); // replaced by the load

    // A component 30 days older than noon survives and one 31 days older is dropped. gone has no
    // file registered in the activity and is dropped too. elsewhere now maps to another bundle
    // name and is dropped from this bundle.
    const auto fresh = stored(firefox, noon.addDays(-30));
    const auto stale = stored(updater, noon.addDays(-31));
    const auto gone = stored(QStringLiteral("C:\\Program Files\\Mozilla Firefox\\removed.exe"), noon);
    const auto elsewhere = stored(tool, noon); // now named "tool.exe"
    // weather survives because its bundle name matches a container described to the activity
    // above; vanished has no such description.
    const auto weather = stored(QStringLiteral("C:\\Apps\\Weather.exe"), noon, ContainerApplication);
    const auto vanished = stored(QStringLiteral("C:\\Apps\\Old.exe"), noon, ContainerApplication);
    const QList<QSharedPointer<ApplicationBundle>> list{
        storedBundle(QStringLiteral("Mozilla Firefox"), noon, {fresh, stale, gone, elsewhere}, 1000),
        storedBundle(svchost + QStringLiteral("!oneSYNCsvc_12345"), noon, {stored(svchost, noon, 1)}),
        storedBundle(weatherName, noon, {weather}, 24),
        storedBundle(QStringLiteral("fabrikam.old_1234"), noon, {vanished}),
        storedBundle(QStringLiteral("Empty"), noon, {}),
    };
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // One reset follows. Only Firefox with fresh and the weather bundle remain. Dropped components
    // and bundles are listed in their list order, including the svchost bundle and the bundle with
    // no members.
    model.loadBundles(list);

    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(names(model.bundleList()), (QStringList{QStringLiteral("Mozilla Firefox"), weatherName}));
    QCOMPARE(model.bundle(QStringLiteral("Mozilla Firefox"))->components(),
             QList<QSharedPointer<ApplicationComponent>>{fresh});
    QCOMPARE(model.components().size(), 2);
    QCOMPARE(model.removedComponents(),
             (QList<QSharedPointer<ApplicationComponent>>{stale, gone, elsewhere, vanished}));
    QCOMPARE(names(model.removedBundles()),
             (QStringList{svchost + QStringLiteral("!oneSYNCsvc_12345"), QStringLiteral("fabrikam.old_1234"),
                          QStringLiteral("Empty")}));
    // 1000 + 24: the filtered bytes of the two bundles that remain.
    QCOMPARE(model.totalDataSinceReset(), quint64(1024));
    QCOMPARE(model.bundle(QStringLiteral("Mozilla Firefox"))->row(), 0);
    QCOMPARE(model.bundle(weatherName)->row(), 1);
}

void tst_ApplicationTableModel::loadMergesBundlesOfTheSameName()
{
    ApplicationTableModel model{QString()};
    const auto first = stored(firefox, noon);
    const auto second = stored(updater, noon.addDays(1));
    const auto a = storedBundle(QStringLiteral("Mozilla Firefox"), noon, {first}, 100);
    const auto b = storedBundle(QStringLiteral("Mozilla Firefox"), noon.addDays(1), {second}, 50);
    // The second bundle of the same name folds into the first. Its component is appended and
    // pointed at a, filtered traffic adds up to 100 + 50 = 150, and the later last update is kept.
    model.loadBundles({a, b});

    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.bundle(QStringLiteral("Mozilla Firefox")), a);
    QCOMPARE(a->components(), (QList<QSharedPointer<ApplicationComponent>>{first, second}));
    QCOMPARE(second->bundle(), a);
    QCOMPARE(a->counters().dataInFiltered, quint64(150));
    QCOMPARE(a->lastUpdate(), noon.addDays(1));
    // The duplicate goes without the components it handed over.
    QCOMPARE(model.removedBundles(), QList<QSharedPointer<ApplicationBundle>>{b});
    QVERIFY(b->components().isEmpty());
    QVERIFY(model.removedComponents().isEmpty());

    // Events of the moved component reach the one row.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The moved component's 5 filtered bytes reach a: 150 + 5 = 155, with one dataChanged.
    model.appEvent(AppStatistics, executable(updater, 5, 5, noon.addDays(2)));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(a->counters().dataInFiltered, quint64(155));
}

void tst_ApplicationTableModel::loadFromTheDatabaseThreadResetsOnTheModelThread()
{
    ApplicationTableModel model{QString()};
    QThread* resetThread = nullptr;
    // A direct connection runs the lambda on the emitting thread, so it records where the reset
    // really happens.
    connect(
        &model, &QAbstractItemModel::modelAboutToBeReset, this, [&] { resetThread = QThread::currentThread(); },
        Qt::DirectConnection);
    QThread database;
    database.start();
    QObject worker;
    worker.moveToThread(&database);
    // loadBundles is called on the database thread with bundles made there.
    QMetaObject::invokeMethod(&worker, [&] {
        // As the database worker does it: the records are made on its thread and handed over.
        model.loadBundles({storedBundle(QStringLiteral("Mozilla Firefox"), noon, {stored(firefox, noon)})});
    });
    // Waits up to 2000 ms while running this thread's event loop, which the reset needs since it
    // happens on this thread. The loaded bundle also ends up living on the model's thread.
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 1, 2000);
    QCOMPARE(resetThread, QThread::currentThread());
    QCOMPARE(model.bundle(QStringLiteral("Mozilla Firefox"))->thread(), model.thread());
    // The thread is stopped and joined before it goes out of scope.
    database.quit();
    database.wait();
}

void tst_ApplicationTableModel::newListAppliesToEveryBundle()
{
    ApplicationTableModel model{QString()};
    model.appEvent(AppStatistics, executable(tool, 1));
    model.appEvent(AppStatistics, executable(firefox, 1));
    QVERIFY(!model.bundle(QStringLiteral("tool.exe"))->enabled());
    const QString path = m_dir.filePath(QStringLiteral("new.xml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // tool is listed by its exact id with hidden set; Firefox by an anchored pattern on its bundle
    // name.
    file.write("<applist><application><id>D:\\Tools\\tool.exe</id><hidden>true</hidden></application>"
               "<application><id>^Mozilla Firefox$</id></application></applist>");
    file.close();
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy reported(&model, &ApplicationTableModel::appComponentStatusChanged);
    // Replacing the list resets the model once and enables both bundles, with one report per
    // component switched: two here.
    model.whitelistManager()->replaceList(path);
    QCOMPARE(reset.count(), 1);
    QVERIFY(model.bundle(QStringLiteral("tool.exe"))->enabled());
    QVERIFY(model.bundle(QStringLiteral("tool.exe"))->hidden());
    QVERIFY(model.bundle(QStringLiteral("Mozilla Firefox"))->enabled());
    QCOMPARE(reported.count(), 2);
}

void tst_ApplicationTableModel::synchronizeRepeatsEveryComponent()
{
    ApplicationTableModel model{QString()};
    model.appEvent(AppStatistics, executable(tool, 1));
    model.appEvent(AppStatistics, executable(firefox, 1));
    model.appEvent(AppStatistics, executable(updater, 1));
    QSignalSpy reported(&model, &ApplicationTableModel::appComponentStatusChanged);
    // One report per component: three, with firefox first and tool last.
    model.synchronize();
    QCOMPARE(reported.count(), 3);
    QCOMPARE(reported.at(0).at(1).toString(), firefox); // bundles in name order
    QCOMPARE(reported.at(2).at(1).toString(), tool);
}

void tst_ApplicationTableModel::dumpListsBundlesByName()
{
    ApplicationTableModel model{QString()};
    model.appEvent(AppStatistics, executable(tool, 1));
    model.appEvent(AppStatistics, executable(firefox, 1));
    // The dump has a header, one line per bundle giving name, display name, hidden, enabled and
    // icon, then each component's key and its details indented below, and a closing rule.
    const QString dump = model.dumpText();
    QVERIFY(dump.startsWith(QStringLiteral("==== Application bundles ====\nMozilla Firefox (Mozilla Firefox) hidden:0 "
                                           "enabled:0 icon:")));
    QVERIFY(dump.indexOf(QStringLiteral("tool.exe (tool.exe)")) > dump.indexOf(QStringLiteral("Mozilla Firefox")));
    // The component line holds the id|module|user|container key with empty module and container,
    // followed by its last update in ISO form.
    QVERIFY(dump.contains(QStringLiteral("  EXE:D:\\Tools\\tool.exe||S-1-5-21-1-2-3-1001|\n    priv:0 ovr:0 enabled:0 "
                                         "lastUpdate:2026-03-10T12:00:00Z\n")));
    QVERIFY(dump.endsWith(QStringLiteral("=============================\n\n")));
}

void tst_ApplicationTableModel::samplingWhileEventsArriveLosesNoByte()
{
    ApplicationTableModel model{QString()};
    const QList<AppStats> identities{executable(firefox, 1, 1), executable(updater, 2, 0), executable(tool, 3, 3)};
    for (const AppStats& s : identities)
        model.appEvent(AppStatistics, s);
    // Clears the deltas the registering events left, so only the loop's events are sampled.
    for (const auto& bundle : model.bundleList())
        bundle->takeSample();

    // The database thread's sampling: every millisecond, each bundle's deltas read and cleared.
    QAtomicInt stop(0);
    quint64 sampledIn = 0, sampledInFiltered = 0;
    int samples = 0;
    // The model mutex is held only while the bundle map is copied. Each bundle's deltas are then
    // read and cleared outside it, while the main thread keeps sending events.
    const auto sample = [&] {
        QList<QSharedPointer<ApplicationBundle>> bundles;
        {
            QMutexLocker lock(&model.mutex());
            bundles = model.bundles().values();
        }
        for (const auto& bundle : bundles) {
            const TrafficCounters deltas = bundle->takeSample().second;
            sampledIn += deltas.dataIn;
            sampledInFiltered += deltas.dataInFiltered;
        }
        ++samples;
    };
    QThread* sampler = QThread::create([&] {
        while (!stop.loadAcquire()) {
            sample();
            QThread::msleep(1);
        }
    });
    sampler->start();
    constexpr int events = 1000000;
    // Events cycle through the three identities, so i % 3 == 0 comes first and gets the extra
    // event.
    for (int i = 0; i < events; ++i)
        model.appEvent(AppStatistics, identities.at(i % 3));
    stop.storeRelease(1);
    sampler->wait();
    delete sampler;
    // This final sample collects what arrived after the sampler's last pass.
    sample();

    QVERIFY2(samples > 2, "the sampler never overlapped the events");
    // 333,334 events of 1 byte, 333,333 of 2 and 333,333 of 3; filtered: 1 and 3.
    QCOMPARE(sampledIn, quint64(333334 + 2 * 333333 + 3 * 333333));
    QCOMPARE(sampledInFiltered, quint64(333334 + 3 * 333333));
    // The registering events added 1 + 0 + 3 filtered bytes before the first clear. Sampling does
    // not lower the total, so the total is those 4 plus everything sampled.
    QCOMPARE(model.totalDataSinceReset(), quint64(1 + 3) + sampledInFiltered);
}

QTEST_GUILESS_MAIN(tst_ApplicationTableModel)
#include "tst_applicationtablemodel.moc"
