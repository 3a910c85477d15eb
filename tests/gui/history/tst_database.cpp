/*
 * Drives Database against a real SQLite file in a temporary directory, with a TestClock that each
 * step sets and a time zone that has daylight saving. Tests build bundles with serviceBundle, load
 * them into a model, open the Database through openDatabase and move the clock with sampleAt
 * before each takeSample; results are read through an Inspector, a second connection on the same
 * file, and through the Database's signals. init and cleanup give every test function a fresh
 * machine fixture, directory, clock and model. The cases cover schema migration, files that must
 * not be overwritten, saving and loading, sampling, counter resets and rollover, deletion, number
 * bounds in storage and JSON, and use from a worker thread.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdlib>
#include <limits>
#include <ctime>

#include "common/Clock.h"
#include "gui/catalogue/ApplicationTableModel.h"
#include "gui/history/Database.h"
#include "gui/history/RecordQueries.h"
#include "gui/history/SampleRecord.h"
#include "gui/history/StatisticsFormat.h"
#include "tests/support/TestSupport.h"

namespace {
// Every component built here runs as this identifier with svchost as module; only the service name
// differs.
const SecurityIdentifier system(QStringLiteral("S-1-5-18"));
const QString svchost = QStringLiteral("C:\\Windows\\System32\\svchost.exe");
// 2026-12-12 13:04:05 UTC, 15:04:05 in Helsinki (+0200 in winter).
const QDateTime noon = QDateTime(QDate(2026, 12, 12), QTime(13, 4, 5), Qt::UTC);

// The displayName is the name plus " shown", and there is one ServiceApplication component per
// module, all stamped with lastUpdate; an empty list gives a bundle with no components.
QSharedPointer<ApplicationBundle> serviceBundle(const QString& name, const QStringList& modules,
                                                const QDateTime& lastUpdate = noon)
{
    auto b = QSharedPointer<ApplicationBundle>::create(name);
    b->setDisplayName(name + QStringLiteral(" shown"));
    b->setLastUpdate(lastUpdate);
    for (const QString& module : modules) {
        auto c = QSharedPointer<ApplicationComponent>::create(svchost, module, system, SecurityIdentifier(),
                                                              ServiceApplication);
        c->setLastUpdate(lastUpdate);
        // Links both ways, component to bundle and bundle to component.
        c->setBundle(b);
        b->addComponent(c);
    }
    return b;
}

// Adds to the four counters under the bundle's write lock, the way save_child also locks before
// its setters.
void addTraffic(const QSharedPointer<ApplicationBundle>& b, quint64 in, quint64 inFiltered, quint64 out,
                quint64 outFiltered)
{
    b->lockForWrite();
    b->addTraffic(in, inFiltered, out, outFiltered);
    b->unlock();
}

// A second connection on the same file, to look at what is committed.
class Inspector
{
public:
    // Registers under the fixed name "inspector", so only one Inspector may exist at a time;
    // emptyCatalogueWritesOnePlaceholder reaches the connection by that name. A failed open is not
    // checked here; later statements then warn and return nothing.
    explicit Inspector(const QString& path)
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspector"));
        m_db.setDatabaseName(path);
        m_db.open();
    }
    // m_db is emptied before removeDatabase so that no handle to the named connection is left when
    // it is removed.
    ~Inspector()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("inspector"));
    }
    // Returns the first column of every row; a failing statement is logged and gives an empty
    // list.
    QVariantList column(const QString& statement)
    {
        QSqlQuery q(m_db);
        QVariantList values;
        if (!q.exec(statement))
            qWarning() << statement << q.lastError();
        while (q.next())
            values.append(q.value(0));
        return values;
    }
    // The first row's first column, or an invalid QVariant when there are no rows.
    QVariant value(const QString& statement) { return column(statement).value(0); }
    // Reports only whether the statement ran and drops any result, so it suits table creation,
    // inserts and BEGIN/COMMIT.
    bool exec(const QString& statement)
    {
        QSqlQuery q(m_db);
        return q.exec(statement);
    }

private:
    QSqlDatabase m_db;
};
} // namespace

class tst_Database : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void schema_data();
    void schema();
    void unusableFileIsNeverOverwritten_data();
    void unusableFileIsNeverOverwritten();
    void saveLoadUpdateRemove();
    void saveOnlyMarksWhatWasCommitted();
    void samplesOfOneSecondShareASet();
    void emptyCatalogueWritesOnePlaceholder();
    void failedSampleKeepsTheDeltas();
    void reset_data();
    void reset();
    void countersRollOverAtMidnightAndMonthStart_data();
    void countersRollOverAtMidnightAndMonthStart();
    void deletionKeepsOtherKindsBetweenTheDates();
    void storedCountersReadBack_data();
    void storedCountersReadBack();
    void statisticsJson();
    void reportNumbersReadBackAsWritten_data();
    void reportNumbersReadBackAsWritten();
    void statisticsFollowTheSetsThroughARepeatedHour();
    void statisticsLeaveTheCurrentSecondForLater();
    void workerRunsOnItsOwnThread();

private:
    QSharedPointer<ApplicationTableModel> newModel(const QList<QSharedPointer<ApplicationBundle>>& bundles = {});
    void openDatabase();
    void sampleAt(const QDateTime& utc, Database::sampleKind kind, double duration = 0);

    QScopedPointer<testsupport::SimMachineFixture> m_machine;
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_path;
    QSharedPointer<TestClock> m_clock;
    QSharedPointer<ApplicationTableModel> m_model;
    QScopedPointer<Database> m_database;
};

// TZ is set and tzset called before any local conversion, so local times both here and in Database
// follow the same zone.
void tst_Database::initTestCase()
{
    // A zone with daylight saving, so that offsets and the repeated hour are real.
    qputenv("TZ", "Europe/Helsinki");
    tzset();
    // Test mode keeps QStandardPaths away from the user's real folders.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("tst_database"));
    Database::registerMetaTypes();
}

// The clock starts at noon for every test; the data subfolder of m_path does not exist yet, and
// tests that write the file before the Database does create it with mkpath.
void tst_Database::init()
{
    m_machine.reset(new testsupport::SimMachineFixture);
    m_dir.reset(new QTemporaryDir);
    m_path = m_dir->filePath(QStringLiteral("data/Lorvanta.sqlite"));
    m_clock = QSharedPointer<TestClock>::create(noon);
    // Makes the TestClock the time Database reads; sampleAt and m_clock->set move it.
    Clock::setInstance(m_clock);
}

// The Database goes before the model it was given and before the directory holding its file, and
// the clock instance is cleared so no later test sees this one's time.
void tst_Database::cleanup()
{
    m_database.reset();
    m_model.reset();
    Clock::setInstance({});
    m_dir.reset();
    m_machine.reset();
}

QSharedPointer<ApplicationTableModel> tst_Database::newModel(const QList<QSharedPointer<ApplicationBundle>>& bundles)
{
    auto model = QSharedPointer<ApplicationTableModel>::create(QString());
    // An empty list leaves the model empty instead of calling loadBundles with nothing.
    if (!bundles.isEmpty())
        model->loadBundles(bundles);
    return model;
}

// Reuses m_model when a test has already built one, so the bundles set up beforehand are what
// Database sees; a second call replaces the Database on the same file.
void tst_Database::openDatabase()
{
    if (!m_model)
        m_model = newModel();
    m_database.reset(new Database(m_path));
    m_database->initialize(m_model);
}

// The clock is set first, so the sample is stamped exactly at utc; noon.addMSecs(100) stamps 100
// ms after noon.
void tst_Database::sampleAt(const QDateTime& utc, Database::sampleKind kind, double duration)
{
    m_clock->set(utc);
    m_database->takeSample(kind, duration);
}

// Each row lists statements run on the file before Database opens it, followed by the bundle and
// component row counts and the component lastUpdate expected after opening.
void tst_Database::schema_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("bundleRows");
    QTest::addColumn<int>("componentRows");
    QTest::addColumn<QString>("componentLastUpdate");

    QTest::newRow("a new file") << QStringList() << 0 << 0 << QString();
    // Written before versioning: no userChanged, no component lastUpdate, version 0.
    QTest::newRow("a file from before versioning")
        << QStringList{QStringLiteral("CREATE TABLE bundle (id INTEGER UNIQUE PRIMARY KEY, name TEXT, displayName "
                                      "TEXT, icon TEXT, hidden BOOLEAN, enabled BOOLEAN, dataIn INTEGER, "
                                      "dataInFiltered INTEGER, dataOut INTEGER, dataOutFiltered INTEGER, lastUpdate "
                                      "TEXT)"),
                       QStringLiteral("CREATE TABLE component (id INTEGER UNIQUE PRIMARY KEY, bundleId INTEGER, "
                                      "applicationId TEXT, module TEXT, user TEXT, container TEXT, type INTEGER, "
                                      "privileged BOOLEAN, overridePrivileges BOOLEAN)"),
                       QStringLiteral("INSERT INTO bundle (name, enabled, dataIn) VALUES ('Old', 1, 42)"),
                       QStringLiteral("INSERT INTO component (bundleId, applicationId, type) VALUES (1, 'x', 1)")}
        << 1 << 1 << noon.toLocalTime().toString(Qt::ISODate);
    // A version 2 file already has userChanged and the component lastUpdate; its stored values
    // must come through unchanged.
    QTest::newRow("a version 2 file")
        << QStringList{QStringLiteral("CREATE TABLE bundle (id INTEGER UNIQUE PRIMARY KEY, name TEXT, displayName "
                                      "TEXT, icon TEXT, hidden BOOLEAN, enabled BOOLEAN, dataIn INTEGER, "
                                      "dataInFiltered INTEGER, dataOut INTEGER, dataOutFiltered INTEGER, lastUpdate "
                                      "TEXT, userChanged BOOLEAN)"),
                       QStringLiteral("CREATE TABLE component (id INTEGER UNIQUE PRIMARY KEY, bundleId INTEGER, "
                                      "applicationId TEXT, module TEXT, user TEXT, container TEXT, type INTEGER, "
                                      "privileged BOOLEAN, overridePrivileges BOOLEAN, lastUpdate TEXT)"),
                       QStringLiteral("INSERT INTO bundle (name, userChanged) VALUES ('Kept', 1)"),
                       QStringLiteral("INSERT INTO component (bundleId, applicationId, lastUpdate) VALUES (1, 'y', "
                                      "'2020-01-01T00:00:00')"),
                       QStringLiteral("PRAGMA user_version = 2")}
        << 1 << 1 << QStringLiteral("2020-01-01T00:00:00");
}

void tst_Database::schema()
{
    QFETCH(QStringList, before);
    QFETCH(int, bundleRows);
    QFETCH(int, componentRows);
    QFETCH(QString, componentLastUpdate);
    QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
    {
        // This Inspector is closed when the block ends, before Database opens the file and before
        // the second Inspector below takes the same connection name.
        Inspector old(m_path);
        for (const QString& statement : before)
            QVERIFY2(old.exec(statement), qPrintable(statement));
    }

    openDatabase();
    QVERIFY(m_database->isAvailable());
    Inspector db(m_path);
    // Whatever version the file had, it is 2 afterwards, with three tables and three indexes; sql
    // IS NOT NULL leaves out the indexes SQLite makes on its own for UNIQUE columns.
    QCOMPARE(db.value(QStringLiteral("PRAGMA user_version")).toInt(), 2);
    QCOMPARE(db.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")),
             QVariantList({QStringLiteral("bundle"), QStringLiteral("component"), QStringLiteral("history")}));
    QCOMPARE(db.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                                      "ORDER BY name"))
                 .size(),
             3);
    QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM bundle")).toInt(), bundleRows);
    QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM component")).toInt(), componentRows);
    if (bundleRows > 0) {
        // The migrated column reads as its default; a stored value stays.
        QCOMPARE(db.value(QStringLiteral("SELECT userChanged FROM bundle")).toInt(),
                 before.join(QString()).contains(QLatin1String("'Kept', 1")) ? 1 : 0);
        // The component written before versioning gets the clock's noon in local time; the version
        // 2 one keeps its stored text.
        QCOMPARE(db.value(QStringLiteral("SELECT lastUpdate FROM component")).toString(), componentLastUpdate);
    }

    // Opening again changes nothing.
    m_database.reset();
    openDatabase();
    // A second open is a no-op for the schema: the version stays 2 and no bundle rows are added.
    QCOMPARE(db.value(QStringLiteral("PRAGMA user_version")).toInt(), 2);
    QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM bundle")).toInt(), bundleRows);
}

void tst_Database::unusableFileIsNeverOverwritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a text file") << QStringLiteral("text");
    QTest::newRow("a symbolic link to a database") << QStringLiteral("link");
    QTest::newRow("a directory") << QStringLiteral("directory");
}

// Whatever the kind, Database must report unavailable once, still answer every call with
// operationFinished, leave the model and the bundle's unsaved state as they were, and leave the
// file's content untouched.
void tst_Database::unusableFileIsNeverOverwritten()
{
    QFETCH(QString, kind);
    QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
    const QString target = m_dir->filePath(QStringLiteral("elsewhere.sqlite"));
    const QByteArray text("bundle list kept by hand\n");
    if (kind == QLatin1String("text")) {
        QFile f(m_path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    } else if (kind == QLatin1String("link")) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Makes m_path a symbolic link to an empty file; that file still having size 0 at the end
        // shows nothing was written through the link.
        QVERIFY(QFile::link(target, m_path));
    } else {
        QVERIFY(QDir().mkpath(m_path));
    }

    auto bundle = serviceBundle(QStringLiteral("Kept in memory"), {QStringLiteral("Dnscache")});
    m_model = newModel({bundle});
    m_database.reset(new Database(m_path));
    // Both spies are attached before initialize, so the signal it sends on failure is caught.
    QSignalSpy unavailable(m_database.data(), &Database::databaseUnavailable);
    QSignalSpy finished(m_database.data(), qOverload<int, QVariant>(&Database::operationFinished));
    m_database->initialize(m_model);
    QVERIFY(!m_database->isAvailable());
    QCOMPARE(unavailable.size(), 1);

    addTraffic(bundle, 1, 2, 3, 4);
    m_database->loadModel();
    m_database->saveModel();
    m_database->takeSample(Database::timedActive, 0);
    m_database->resetTrafficCounter(Database::todayReset);
    // Five: initialize and the four calls above each report once even though nothing is written.
    QCOMPARE(finished.size(), 5);
    QCOMPARE(m_model->bundleList().size(), 1);
    QVERIFY(!bundle->isSaved());
    if (kind == QLatin1String("text")) {
        QFile f(m_path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), text);
    } else if (kind == QLatin1String("link")) {
        QCOMPARE(QFileInfo(target).size(), 0);
    }
}

void tst_Database::saveLoadUpdateRemove()
{
    auto mail = serviceBundle(QStringLiteral("Mail"), {QStringLiteral("MailSvc"), QStringLiteral("SyncSvc")});
    auto dns = serviceBundle(QStringLiteral("DNS"), {QStringLiteral("Dnscache")});
    mail->lockForWrite();
    mail->setEnabled(true);
    mail->setHidden(true);
    mail->setUserChanged(true);
    mail->setIcon(QStringLiteral("icon:mail"));
    mail->unlock();
    addTraffic(mail, 10, 20, 30, 40);
    m_model = newModel({mail, dns});
    openDatabase();

    m_database->saveModel();
    // saveModel gives each bundle a nonzero id of its own and marks bundles and components as
    // saved.
    QVERIFY(mail->isSaved() && dns->isSaved());
    QVERIFY(mail->id() > 0 && dns->id() > 0 && mail->id() != dns->id());
    for (const auto& c : mail->components())
        QVERIFY(c->id() > 0 && c->isSaved());

    // Changes of one bundle rewrite that row only.
    addTraffic(mail, 1, 1, 1, 1);
    // New traffic marks the bundle unsaved again until the next save.
    QVERIFY(!mail->isSaved());
    m_database->saveModel();
    QVERIFY(mail->isSaved());
    {
        Inspector db(m_path);
        // 20 + 1 gives 21; the component count stays 3 (two for Mail, one for DNS), so updating a
        // bundle doesn't insert its components again.
        QCOMPARE(db.value(QStringLiteral("SELECT dataInFiltered FROM bundle WHERE name = 'Mail'")).toInt(), 21);
        QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM component")).toInt(), 3);
    }

    // A fresh catalogue reads everything back.
    auto loaded = newModel();
    Database reader(m_path);
    m_database.reset();
    reader.initialize(loaded);
    reader.loadModel();
    const auto again = loaded->bundle(QStringLiteral("Mail"));
    QVERIFY(again);
    QCOMPARE(again->id(), mail->id());
    QCOMPARE(again->displayName(), QStringLiteral("Mail shown"));
    QCOMPARE(again->icon(), QStringLiteral("icon:mail"));
    QVERIFY(again->enabled() && again->hidden() && again->userChanged() && again->isSaved());
    // 40 from the first addTraffic plus 1 from the second gives 41.
    QCOMPARE(again->counters().dataOutFiltered, quint64(41));
    QCOMPARE(again->lastUpdate(), noon);
    QCOMPARE(again->components().size(), 2);
    QVERIFY(again->components().first()->enabled());
    QCOMPARE(again->components().first()->lastUpdate(), noon);

    // Removal: a stored bundle goes with its components; one never stored only says so.
    auto never = serviceBundle(QStringLiteral("Never"), {});
    {
        // removedBundles is changed under the model's mutex; never has id 0 because it was never
        // saved.
        QMutexLocker lock(&loaded->mutex());
        loaded->removedBundles().append(again);
        loaded->removedBundles().append(never);
    }
    // ignoreMessage makes this debug line expected: the test fails if it is not printed for the
    // bundle that was never stored.
    QTest::ignoreMessage(QtDebugMsg, "Component was not persisted, no need to remove from database");
    reader.saveModel();
    // The removal list is emptied whether or not its bundles had been stored.
    QVERIFY(loaded->removedBundles().isEmpty());
    Inspector db(m_path);
    QCOMPARE(db.column(QStringLiteral("SELECT name FROM bundle")), QVariantList{QStringLiteral("DNS")});
    QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM component")).toInt(), 1);
}

void tst_Database::saveOnlyMarksWhatWasCommitted()
{
    auto dns = serviceBundle(QStringLiteral("DNS"), {QStringLiteral("Dnscache")});
    m_model = newModel({dns});
    openDatabase();
    // The file is locked by another writer: the save cannot commit.
    Inspector other(m_path);
    // An exclusive transaction on another connection holds the file, so the save below cannot
    // commit.
    QVERIFY(other.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    m_database->saveModel();
    QVERIFY(!dns->isSaved());
    // The id stays 0: ids and the saved flag are kept only from a committed save.
    QCOMPARE(dns->id(), 0);
    QVERIFY(other.exec(QStringLiteral("COMMIT")));

    m_database->saveModel();
    QVERIFY(dns->isSaved());
    QVERIFY(dns->id() > 0);
    // Exactly one bundle and one component: the failed attempt left nothing behind.
    QCOMPARE(other.value(QStringLiteral("SELECT count(*) FROM bundle")).toInt(), 1);
    QCOMPARE(other.value(QStringLiteral("SELECT count(*) FROM component")).toInt(), 1);
}

void tst_Database::samplesOfOneSecondShareASet()
{
    auto mail = serviceBundle(QStringLiteral("Mail"), {QStringLiteral("MailSvc")});
    auto dns = serviceBundle(QStringLiteral("DNS"), {QStringLiteral("Dnscache")});
    m_model = newModel({mail, dns});
    openDatabase();
    addTraffic(mail, 100, 10, 200, 20);

    // Both samples fall within the same second, 800 ms apart.
    sampleAt(noon.addMSecs(100), Database::inactive);
    addTraffic(mail, 1, 0, 0, 0);
    sampleAt(noon.addMSecs(900), Database::timedActive);
    // After a committed sample the bundle's deltas are back to 0.
    QCOMPARE(mail->deltas().dataIn, quint64(0));

    Inspector db(m_path);
    // The set is the second since the epoch, shared by both samples.
    QCOMPARE(db.column(QStringLiteral("SELECT DISTINCT sampleSet FROM history")),
             QVariantList{noon.toSecsSinceEpoch()});
    QCOMPARE(db.column(QStringLiteral("SELECT dataInDelta FROM history WHERE bundleName = 'Mail' ORDER BY id")),
             QVariantList({100, 1}));
    // The second row's delta is only the byte added in between, and its running total is 100 + 1 =
    // 101.
    QCOMPARE(db.column(QStringLiteral("SELECT dataIn FROM history WHERE bundleName = 'Mail' ORDER BY id")),
             QVariantList({100, 101}));
    // The stored text is local time with its offset, not UTC.
    QCOMPARE(db.value(QStringLiteral("SELECT dateTime FROM history LIMIT 1")).toString(),
             QStringLiteral("2026-12-12T15:04:05+02:00"));
    // Two bundles times two samples gives four rows, all marked userSpace 1.
    QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM history WHERE userSpace = 1")).toInt(), 4);
}

void tst_Database::emptyCatalogueWritesOnePlaceholder()
{
    // No bundles are loaded, so the sample has nothing to record but still writes one row.
    openDatabase();
    sampleAt(noon, Database::active, 12.5);
    Inspector db(m_path);
    QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM history")).toInt(), 1);
    // Runs on the Inspector's connection, found by the name it registered.
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("inspector")));
    QVERIFY(q.exec(QStringLiteral("SELECT bundleName, dataIn + dataInDelta + dataInFiltered + dataInFilteredDelta + "
                                  "dataOut + dataOutDelta + dataOutFiltered + dataOutFilteredDelta, sessionDuration, "
                                  "type, enabled, userSpace FROM history")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("Lorvanta dummy bundle"));
    QCOMPARE(q.value(1).toInt(), 0);
    QCOMPARE(q.value(2).toDouble(), 12.5);
    // 2 is the kind of an active sample; in deletionKeepsOtherKindsBetweenTheDates inactive reads
    // 1 and timedActive 0.
    QCOMPARE(q.value(3).toInt(), 2);
    QCOMPARE(q.value(4).toInt(), 0);
    QCOMPARE(q.value(5).toInt(), 1);
}

void tst_Database::failedSampleKeepsTheDeltas()
{
    auto mail = serviceBundle(QStringLiteral("Mail"), {QStringLiteral("MailSvc")});
    m_model = newModel({mail});
    openDatabase();
    addTraffic(mail, 5, 6, 7, 8);
    {
        Inspector other(m_path);
        QVERIFY(other.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        // The sample fails while the lock is held, and the deltas 5 and 8 stay on the bundle for
        // the next try.
        sampleAt(noon, Database::timedActive);
        QCOMPARE(mail->deltas().dataIn, quint64(5));
        QCOMPARE(mail->deltas().dataOutFiltered, quint64(8));
        QVERIFY(other.exec(QStringLiteral("COMMIT")));
    }
    // One second later the lock is gone: this sample writes the kept deltas and clears them.
    sampleAt(noon.addSecs(1), Database::timedActive);
    QCOMPARE(mail->deltas().dataIn, quint64(0));
    Inspector db(m_path);
    // One row only: the failed sample left no row.
    QCOMPARE(db.column(QStringLiteral("SELECT dataInDelta FROM history")), QVariantList{5});
}

void tst_Database::reset_data()
{
    // Types: 0 this session, 1 today, 2 no reset, 3 this month; the bases are the mail and late
    // bundles' counters in the chosen set.
    QTest::addColumn<int>("type");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("expectedStart");
    QTest::addColumn<quint64>("mailBase");
    QTest::addColumn<quint64>("lateBase");

    // Sets (local Helsinki time): Dec 1 10:00 kind 1 (mail 100), Dec 12 08:00 kind 0 (mail 200),
    // Dec 12 14:00 kind 1 (mail 300, late bundle 7).
    const QDateTime dec1 = QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::LocalTime);
    const QDateTime dec12 = QDateTime(QDate(2026, 12, 12), QTime(8, 0), Qt::LocalTime);
    const QDateTime dec12b = QDateTime(QDate(2026, 12, 12), QTime(14, 0), Qt::LocalTime);
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    QTest::newRow("this session: the latest kind-1 set") << 0 << noon << dec12b << quint64(300) << quint64(7);
    QTest::newRow("today: the first set after midnight") << 1 << noon << dec12 << quint64(200) << quint64(0);
    QTest::newRow("no reset") << 2 << noon << epoch << quint64(0) << quint64(0);
    QTest::newRow("this month: a bundle created later starts at 0") << 3 << noon << dec1 << quint64(100) << quint64(0);
    // At 09:00 the next day no set exists since midnight, so the 14:00 set before it is chosen.
    QTest::newRow("today without a set since midnight: the latest before")
        << 1 << QDateTime(QDate(2026, 12, 13), QTime(9, 0), Qt::LocalTime) << dec12b << quint64(300) << quint64(7);
    // In the new month no set exists yet, so the 14:00 set is chosen again.
    QTest::newRow("a new month without a set yet: the latest before")
        << 3 << QDateTime(QDate(2027, 1, 2), QTime(9, 0), Qt::LocalTime) << dec12b << quint64(300) << quint64(7);
}

void tst_Database::reset()
{
    QFETCH(int, type);
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, expectedStart);
    QFETCH(quint64, mailBase);
    QFETCH(quint64, lateBase);

    auto mail = serviceBundle(QStringLiteral("Mail"), {QStringLiteral("MailSvc")});
    m_model = newModel({mail});
    openDatabase();
    addTraffic(mail, 100, 100, 0, 0);
    // Mail at 100 in the first set, an inactive one.
    sampleAt(QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::LocalTime), Database::inactive);
    addTraffic(mail, 100, 100, 0, 0);
    // Mail at 200 in the 08:00 set, a timedActive one.
    sampleAt(QDateTime(QDate(2026, 12, 12), QTime(8, 0), Qt::LocalTime), Database::timedActive);
    auto late = serviceBundle(QStringLiteral("Late"), {QStringLiteral("LateSvc")});
    addTraffic(late, 7, 7, 0, 0);
    // Late joins the model only now, so it is missing from the earlier sets and its base there is
    // 0.
    m_model->loadBundles({mail, late});
    addTraffic(mail, 100, 100, 0, 0);
    // Mail at 300 and Late at 7 in the 14:00 inactive set.
    sampleAt(QDateTime(QDate(2026, 12, 12), QTime(14, 0), Qt::LocalTime), Database::inactive);
    // After the last set: mail 1300, Late 8.
    addTraffic(mail, 1000, 1000, 0, 0);
    addTraffic(late, 1, 1, 0, 0);

    // Bases set earlier stay when nothing is chosen.
    mail->setDataInFilteredBase(0);
    QSignalSpy finished(m_database.data(), qOverload<int, QVariant>(&Database::operationFinished));
    m_clock->set(now);
    m_database->resetTrafficCounter(Database::trafficResetType(type));
    QCOMPARE(finished.size(), 1);
    // 8 is the reset's operation code; the second argument is the start chosen, the epoch when
    // there is none.
    QCOMPARE(finished.first().at(0).toInt(), 8);
    QCOMPARE(finished.first().at(1).toDateTime(), expectedStart);
    QCOMPARE(mail->bases().dataInFiltered, mailBase);
    QCOMPARE(mail->bases().dataIn, mailBase);
    QCOMPARE(late->bases().dataInFiltered, lateBase);
    if (type != Database::noReset)
        QCOMPARE(m_model->totalDataSinceReset(), (1300 - mailBase) + (8 - lateBase));
}

void tst_Database::countersRollOverAtMidnightAndMonthStart_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QDateTime>("later");
    QTest::addColumn<bool>("rolls");

    const QDateTime nextMorning = QDateTime(QDate(2026, 12, 13), QTime(1, 0), Qt::LocalTime);
    const QDateTime nextMonth = QDateTime(QDate(2027, 1, 1), QTime(0, 30), Qt::LocalTime);
    // The same day up to 23:59 doesn't roll a daily counter; 01:00 the next day does.
    QTest::newRow("today, same day") << 1 << QDateTime(QDate(2026, 12, 12), QTime(23, 59), Qt::LocalTime) << false;
    QTest::newRow("today, next day") << 1 << nextMorning << true;
    QTest::newRow("this month, next day") << 3 << nextMorning << false;
    QTest::newRow("this month, next month") << 3 << nextMonth << true;
    // A session counter is not tied to the calendar, so even a new month leaves it.
    QTest::newRow("this session never rolls") << 0 << nextMonth << false;
}

void tst_Database::countersRollOverAtMidnightAndMonthStart()
{
    QFETCH(int, type);
    QFETCH(QDateTime, later);
    QFETCH(bool, rolls);

    auto mail = serviceBundle(QStringLiteral("Mail"), {QStringLiteral("MailSvc")});
    m_model = newModel({mail});
    openDatabase();
    addTraffic(mail, 100, 100, 0, 0);
    sampleAt(QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::LocalTime), Database::inactive);
    addTraffic(mail, 100, 100, 0, 0);
    // Mail totals 100 in the first set and 200 in the 08:00 set; the reset at noon picks its base
    // from these.
    sampleAt(QDateTime(QDate(2026, 12, 12), QTime(8, 0), Qt::LocalTime), Database::inactive);
    m_clock->set(noon);
    m_database->resetTrafficCounter(Database::trafficResetType(type));
    const quint64 before = mail->bases().dataInFiltered;
    // The last sample of the day: where the next day (or month) starts when nothing was sampled since.
    addTraffic(mail, 100, 100, 0, 0);
    sampleAt(QDateTime(QDate(2026, 12, 12), QTime(22, 0), Qt::LocalTime), Database::active);

    QSignalSpy finished(m_database.data(), qOverload<int, QVariant>(&Database::operationFinished));
    m_clock->set(later);
    // When the clock has passed midnight or a month start for the chosen type, the base moves and
    // the operation reports once; otherwise nothing is sent.
    m_database->checkCounterRollover();
    QCOMPARE(finished.size(), rolls ? 1 : 0);
    // 300 is mail's total at the 22:00 sample, the last before the new period.
    QCOMPARE(mail->bases().dataInFiltered, rolls ? quint64(300) : before);
}

void tst_Database::deletionKeepsOtherKindsBetweenTheDates()
{
    auto mail = serviceBundle(QStringLiteral("Mail"), {QStringLiteral("MailSvc")});
    m_model = newModel({mail});
    openDatabase();
    const QDateTime t0 = noon.addDays(-50);
    sampleAt(t0, Database::inactive);                // older than the threshold: goes
    sampleAt(t0.addDays(20), Database::timedActive); // periodic, before the commit: goes
    sampleAt(t0.addDays(21), Database::inactive);    // other kinds between the dates stay
    sampleAt(t0.addDays(22), Database::active);
    sampleAt(t0.addDays(30), Database::timedActive); // periodic, after the commit: stays

    // The first date removes only sets before it; the second removes timedActive sets before it
    // and keeps the other kinds.
    m_database->deleteSamplesBeforeDate(t0.addDays(1), t0.addDays(25));
    Inspector db(m_path);
    // What stays, by set: inactive (1), active (2), timedActive (0).
    QCOMPARE(db.column(QStringLiteral("SELECT type FROM history ORDER BY sampleSet")), QVariantList({1, 2, 0}));
}

void tst_Database::storedCountersReadBack_data()
{
    // Each row is a value as SQLite might hold it and the count readCounter must give back.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<quint64>("read");
    QTest::newRow("a plain count") << QVariant(qint64(123456)) << quint64(123456);
    QTest::newRow("a negative number written by another tool reads as nothing") << QVariant(qint64(-5)) << quint64(0);
    QTest::newRow("a real is cut to whole bytes") << QVariant(1.5e6) << quint64(1500000);
    QTest::newRow("a negative real") << QVariant(-1.0) << quint64(0);
    QTest::newRow("text that is no number") << QVariant(QStringLiteral("lots")) << quint64(0);
    QTest::newRow("nothing stored") << QVariant() << quint64(0);
    QTest::newRow("a real beyond the signed range is held at its maximum") << QVariant(1e20) << quint64(INT64_MAX);
    // counterValue writes a quint64 above the signed range as INT64_MAX, so INT64_MAX + 10 reads
    // back as INT64_MAX.
    QTest::newRow("a counter beyond the signed range is written at the maximum")
        << RecordQueries::counterValue(quint64(INT64_MAX) + 10) << quint64(INT64_MAX);
}

void tst_Database::storedCountersReadBack()
{
    QFETCH(QVariant, stored);
    QFETCH(quint64, read);
    // Through SQLite itself, so that its column affinity turns the value into what a file really holds.
    {
        // The INTEGER column stores 1.5e6 and -1.0 as integers, keeps 1e20 as a real because it
        // does not fit, and keeps "lots" as text.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("counters"));
        db.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE t (dataIn INTEGER)")));
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO t VALUES (?)")));
        q.addBindValue(stored);
        QVERIFY(q.exec());
        QVERIFY(q.exec(QStringLiteral("SELECT dataIn FROM t")) && q.next());
        QCOMPARE(RecordQueries::readCounter(q.value(0)), read);
    }
    // Removed after the block, once the query and the connection handle are gone.
    QSqlDatabase::removeDatabase(QStringLiteral("counters"));
}

void tst_Database::statisticsJson()
{
    auto mail = serviceBundle(QStringLiteral("Mail"), {QStringLiteral("MailSvc")});
    m_model = newModel({mail});
    openDatabase();
    const quint64 big = 5000000001; // beyond 32 bits
    addTraffic(mail, big, 1, 2, 3);
    sampleAt(noon, Database::inactive);
    addTraffic(mail, 4, 0, 0, 0);
    // Mail adds 4 before the second sample, an active one with a duration of 3600.5 seconds.
    sampleAt(noon.addSecs(60), Database::active, 3600.5);

    QSignalSpy stats(m_database.data(), &Database::sendStats);
    m_clock->set(noon.addSecs(120));
    // With the start just before noon both samples are newer and within the limit of 100.
    m_database->prepareStatisticsSinceDate(noon.addSecs(-1), 100);
    QCOMPARE(stats.size(), 1);
    const auto array = stats.first().at(0).value<QSharedPointer<QJsonArray>>();
    // The date given back is the last sample reported, for the next call to start from.
    QCOMPARE(stats.first().at(1).toDateTime(), noon.addSecs(60));
    QCOMPARE(array->size(), 2);
    const QByteArray json = QJsonDocument(*array).toJson(QJsonDocument::Compact);
    // Counters beyond 32 bits keep every digit; flags are numbers, not booleans.
    QVERIFY2(json.contains("\"in\":5000000001"), json.constData());
    const QJsonObject first = array->at(0).toObject();
    QCOMPARE(first.value(QStringLiteral("type")).toString(), QStringLiteral("inactive"));
    // Local time with its offset, in "yyyy-MM-dd HH:mm:ss +hhmm" form.
    QCOMPARE(first.value(QStringLiteral("date")).toString(), QStringLiteral("2026-12-12 15:04:05 +0200"));
    QCOMPARE(first.value(QStringLiteral("bundle")).toString(), QStringLiteral("Mail"));
    QVERIFY(first.value(QStringLiteral("enabled")).isDouble());
    // The default -1 makes a missing key or a boolean fail, since toInt gives the default for
    // anything but a number.
    QCOMPARE(first.value(QStringLiteral("enabled")).toInt(-1), 0);
    QCOMPARE(first.value(QStringLiteral("userSpace")).toInt(-1), 1);
    // The delta of the first sample: the 3 added before it.
    QCOMPARE(first.value(QStringLiteral("outputFilteredD")).toInt(), 3);
    QVERIFY(!first.contains(QStringLiteral("sessionDuration")));
    const QJsonObject second = array->at(1).toObject();
    QCOMPARE(second.value(QStringLiteral("type")).toString(), QStringLiteral("active"));
    QCOMPARE(second.value(QStringLiteral("inD")).toInt(), 4);
    QCOMPARE(second.value(QStringLiteral("sessionDuration")).toDouble(), 3600.5);
    // Only the active sample carries sessionDuration, which brings it to 14 keys.
    QCOMPARE(second.keys().size(), 14);

    // Nothing newer: an empty array and the start given back.
    stats.clear();
    // A start equal to the last sample's date gives nothing, so the start bound is exclusive.
    m_database->prepareStatisticsSinceDate(noon.addSecs(60), 100);
    QCOMPARE(stats.first().at(0).value<QSharedPointer<QJsonArray>>()->size(), 0);
    QCOMPARE(stats.first().at(1).toDateTime(), noon.addSecs(60));
}

void tst_Database::reportNumbersReadBackAsWritten_data()
{
    QTest::addColumn<quint64>("count");
    QTest::addColumn<double>("duration");
    QTest::addColumn<qint64>("reportedCount");
    QTest::addColumn<double>("reportedDuration");
    // 2^53 - 1 = 9007199254740991, the largest integer a double holds exactly; larger counts and
    // durations are written as this bound.
    const qint64 exact = (qint64(1) << 53) - 1;
    QTest::newRow("the largest exact JSON integer") << quint64(exact) << 1.0 << exact << 1.0;
    QTest::newRow("one beyond it is held at the bound") << quint64(exact) + 2 << 1.0 << exact << 1.0;
    QTest::newRow("a count beyond the signed range") << quint64(UINT64_MAX) << 1.0 << exact << 1.0;
    // A duration that is not finite is written as 0.
    QTest::newRow("an infinite duration from a foreign file")
        << quint64(7) << std::numeric_limits<double>::infinity() << qint64(7) << 0.0;
    QTest::newRow("a fractional duration stays") << quint64(7) << 0.1 << qint64(7) << 0.1;
    QTest::newRow("a duration beyond the exact integers is held at the bound")
        << quint64(7) << 5.240317608437605e18 << qint64(7) << double(exact);
}

// What the backend reads from the report text is what the database held (or its bound), never a rounded neighbour
// or a null.
void tst_Database::reportNumbersReadBackAsWritten()
{
    QFETCH(quint64, count);
    QFETCH(double, duration);
    QFETCH(qint64, reportedCount);
    QFETCH(double, reportedDuration);
    SampleRecord s = SampleRecord::dummy(noon, 2, duration);
    s.dataIn = count;
    s.dataOutFilteredDelta = count;
    const QJsonObject written = StatisticsFormat::sampleObject(s);
    // A round trip through JSON text; equality shows that printing and parsing changed no value.
    const QJsonObject read = QJsonDocument::fromJson(QJsonDocument(written).toJson()).object();
    QCOMPARE(read, written);
    for (const char* key : {"in", "outputFilteredD"}) {
        const QByteArray text = QJsonDocument(read).toJson(QJsonDocument::Compact);
        // The compact text must hold exact digits, e.g. "in":9007199254740991 for the rows that
        // are held at the bound.
        QVERIFY2(text.contains(QByteArray("\"") + key + "\":" + QByteArray::number(reportedCount)), text.constData());
    }
    QVERIFY(read.value(QStringLiteral("sessionDuration")).isDouble());
    QCOMPARE(read.value(QStringLiteral("sessionDuration")).toDouble(), reportedDuration);
}

void tst_Database::statisticsFollowTheSetsThroughARepeatedHour()
{
    openDatabase();
    // 2026-10-25: Helsinki turns 04:00 summer time back to 03:00; both samples read 03:30 local.
    const QDateTime first = QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC);
    // Both instants read 03:30 local, the first at +0300 and the second at +0200; only their UTC
    // seconds tell them apart.
    const QDateTime second = first.addSecs(3600);
    sampleAt(first, Database::timedActive);
    sampleAt(second, Database::timedActive);
    QSignalSpy stats(m_database.data(), &Database::sendStats);
    m_clock->set(second.addSecs(60));
    // Starting from the first sample returns only the second, so sets are ordered by their instant
    // and not by local clock text.
    m_database->prepareStatisticsSinceDate(first, 100);
    const auto array = stats.first().at(0).value<QSharedPointer<QJsonArray>>();
    QCOMPARE(array->size(), 1);
    QCOMPARE(array->at(0).toObject().value(QStringLiteral("date")).toString(),
             QStringLiteral("2026-10-25 03:30:00 +0200"));
    // The date given back is the second sample's instant.
    QCOMPARE(stats.first().at(1).toDateTime(), second);
}

void tst_Database::statisticsLeaveTheCurrentSecondForLater()
{
    auto mail = serviceBundle(QStringLiteral("Mail"), {QStringLiteral("MailSvc")});
    m_model = newModel({mail});
    openDatabase();
    sampleAt(noon, Database::timedActive);
    QSignalSpy stats(m_database.data(), &Database::sendStats);
    // The clock is still at the sample's own second, so nothing is reported yet.
    m_database->prepareStatisticsSinceDate(noon.addSecs(-10), 100);
    QCOMPARE(stats.last().at(0).value<QSharedPointer<QJsonArray>>()->size(), 0);
    // A second sample in the same second joins the set; once the second is over, both are reported.
    sampleAt(noon.addMSecs(500), Database::timedActive);
    m_clock->set(noon.addSecs(1));
    m_database->prepareStatisticsSinceDate(noon.addSecs(-10), 100);
    // Both samples of the now-finished second come at once.
    QCOMPARE(stats.last().at(0).value<QSharedPointer<QJsonArray>>()->size(), 2);
}

void tst_Database::workerRunsOnItsOwnThread()
{
    auto mail = serviceBundle(QStringLiteral("Mail"), {QStringLiteral("MailSvc")});
    m_model = newModel({mail});
    QThread thread;
    auto* worker = new Database(m_path);
    worker->moveToThread(&thread);
    // The worker is deleted on its own thread once the thread's loop ends.
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    // Collected on this thread: a spy on the worker would be filled from the worker thread while read here.
    QObject receiver;
    QList<QPair<int, QVariant>> finished;
    // Queued to an object on this thread, so finished is only touched here.
    connect(worker, qOverload<int, QVariant>(&Database::operationFinished), &receiver,
            [&finished](int op, const QVariant& result) { finished.append({op, result}); }, Qt::QueuedConnection);
    // Calls are queued in order and run one by one on the worker thread.
    thread.start();
    QMetaObject::invokeMethod(worker, "initialize", Qt::QueuedConnection,
                              Q_ARG(QSharedPointer<ApplicationTableModel>, m_model));
    QMetaObject::invokeMethod(worker, "saveModel", Qt::QueuedConnection);
    QMetaObject::invokeMethod(worker, "takeSample", Qt::QueuedConnection,
                              Q_ARG(Database::sampleKind, Database::inactive), Q_ARG(double, 0.0));
    QMetaObject::invokeMethod(worker, "resetTrafficCounter", Qt::QueuedConnection,
                              QArgument<Database::trafficResetType>("trafficResetType", Database::sessionReset));
    // Processes events for up to 5 s so the queued signals can arrive.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, 5000);
    // Operation codes in call order: 0 initialize, 2 save, 6 sample, 8 reset.
    QCOMPARE(finished.at(0).first, 0);
    QCOMPARE(finished.at(1).first, 2);
    QCOMPARE(finished.at(2).first, 6);
    QCOMPARE(finished.at(3).first, 8);
    // The inactive sample taken at noon is the latest inactive set, so the session starts there.
    QCOMPARE(finished.at(3).second.toDateTime(), noon);
    QVERIFY(mail->isSaved());
    // quit and then wait, so the worker's deleteLater runs on its thread before the QThread is
    // destroyed.
    thread.quit();
    QVERIFY(thread.wait(10000));
}

// A QCoreApplication without a GUI is enough for these tests.
QTEST_GUILESS_MAIN(tst_Database)
#include "tst_database.moc"
