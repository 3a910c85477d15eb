// The usage database's hot paths: saving a changed catalogue, sampling it, and resets and reports over a year
// of history.
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "common/Clock.h"
#include "gui/catalogue/ApplicationTableModel.h"
#include "gui/history/Database.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"

namespace {
// The user of every component the catalogue builds.
const SecurityIdentifier systemSid(QStringLiteral("S-1-5-18"));
// The last update of every bundle and component, and the starting time of the sampling clock.
const QDateTime seen = QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);

// count bundles named "Bundle i", each with two service components that share an image path and
// differ only in their service names (Svc i_0 and Svc i_1), so 10,000 bundles give 20,000
// components. Each component points to its bundle and is added to it.
QList<QSharedPointer<ApplicationBundle>> catalogue(int count)
{
    QList<QSharedPointer<ApplicationBundle>> bundles;
    for (int i = 0; i < count; ++i) {
        auto b = QSharedPointer<ApplicationBundle>::create(QStringLiteral("Bundle %1").arg(i));
        b->setLastUpdate(seen);
        for (int j = 0; j < 2; ++j) {
            auto c = QSharedPointer<ApplicationComponent>::create(QStringLiteral("C:\\Windows\\System32\\svchost.exe"),
                                                                  QStringLiteral("Svc%1_%2").arg(i).arg(j), systemSid,
                                                                  SecurityIdentifier(), ServiceApplication);
            c->setLastUpdate(seen);
            c->setBundle(b);
            b->addComponent(c);
        }
        bundles.append(b);
    }
    return bundles;
}

struct Fixture
{
    explicit Fixture(int bundles)
    {
        // The order matters: the model takes the bundles, the database is created over it, and one
        // first save stores every bundle, so the benchmarks' saves start from a full database.
        model = QSharedPointer<ApplicationTableModel>::create(QString());
        list = catalogue(bundles);
        model->loadBundles(list);
        // The file lives in dir; since database is the last member declared, it is destroyed
        // before the directory is removed.
        database.reset(new Database(dir.filePath(QStringLiteral("Lorvanta.sqlite"))));
        database->initialize(model);
        database->saveModel();
    }
    QTemporaryDir dir;
    QSharedPointer<ApplicationTableModel> model;
    QList<QSharedPointer<ApplicationBundle>> list;
    QScopedPointer<Database> database;
};

void BM_SaveChangedBundles(benchmark::State& state)
{
    Fixture f(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& b : qAsConst(f.list)) {
            // Untimed: one byte on each of the four counters, taken under the bundle's write lock,
            // so every bundle has changed before each timed save.
            b->lockForWrite();
            b->addTraffic(1, 1, 1, 1);
            b->unlock();
        }
        state.ResumeTiming();
        f.database->saveModel();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveChangedBundles)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SampleBundles(benchmark::State& state)
{
    Fixture f(int(state.range(0)));
    // The test clock replaces the global one; advancing it 1,000 ms before each sample gives every
    // sample its own time.
    auto clock = QSharedPointer<TestClock>::create(seen);
    Clock::setInstance(clock);
    for (auto _ : state) {
        clock->advanceMSecs(1000);
        f.database->takeSample(Database::timedActive, 0);
    }
    // Restored to empty so no later benchmark sees this clock.
    Clock::setInstance({});
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SampleBundles)->Arg(10000)->Unit(benchmark::kMillisecond);

// One year of history: 10 bundles every 30 minutes and three sessions a day, about 197,000 rows.
struct YearFixture : Fixture
{
    // Only 10 bundles; the year of history is written straight into the history table through Qt's
    // default connection, all in one transaction.
    YearFixture() : Fixture(10)
    {
        QSqlDatabase db = QSqlDatabase::database();
        db.transaction();
        QSqlQuery q(db);
        // Eight values are bound per row: bundle, date string, sample set, the four totals and
        // type. Every delta is 1, the session duration 0, and enabled and userSpace 1.
        q.prepare(QStringLiteral("INSERT INTO history (bundleName, dateTime, sampleSet, dataIn, dataInDelta, "
                                 "dataInFiltered, dataInFilteredDelta, dataOut, dataOutDelta, dataOutFiltered, "
                                 "dataOutFilteredDelta, sessionDuration, type, enabled, userSpace) VALUES (?, ?, ?, ?, "
                                 "1, ?, 1, ?, 1, ?, 1, 0, ?, 1, 1)"));
        const qint64 start = end.addDays(-365).toSecsSinceEpoch();
        quint64 counter = 0;
        // counter goes up once per set, so the ten rows of a set share their totals and the totals
        // rise by exactly one per set, which matches the deltas of 1.
        const auto insertSet = [&](qint64 t, int type) {
            ++counter;
            for (int i = 0; i < 10; ++i) {
                q.addBindValue(QStringLiteral("Bundle %1").arg(i));
                // The date string is the ISO form of t in local time; the sampleSet column gets t
                // itself.
                q.addBindValue(QDateTime::fromSecsSinceEpoch(t).toString(Qt::ISODate));
                q.addBindValue(t);
                for (int k = 0; k < 4; ++k)
                    q.addBindValue(counter);
                q.addBindValue(type);
                q.exec();
                ++rows;
            }
        };
        // A periodic set every 30 minutes, and three sessions a day: a switch-on (kind 1) and a switch-off
        // (kind 2) set each, a minute past the periodic ones. About 197,000 rows.
        for (qint64 t = start; t < end.toSecsSinceEpoch(); t += 1800) {
            insertSet(t, 0);
            // inDay counts from start, not from midnight. Because 86,400 is a multiple of 1,800,
            // each of the six offsets is hit once a day: 365 × 48 periodic sets plus 365 × 6
            // session sets give 19,710 sets, or 197,100 rows.
            const qint64 inDay = (t - start) % 86400;
            if (inDay == 8 * 3600 || inDay == 13 * 3600 || inDay == 19 * 3600)
                insertSet(t + 60, 1);
            else if (inDay == 12 * 3600 || inDay == 17 * 3600 || inDay == 23 * 3600)
                insertSet(t + 60, 2);
        }
        // The rows become visible only with this commit.
        db.commit();
    }
    // Initialised before the constructor body runs, so start can be taken from it there.
    const QDateTime end = QDateTime(QDate(2026, 12, 12), QTime(12, 0), Qt::LocalTime);
    // Counts the rows the constructor bound and executed.
    int rows = 0;
};

void BM_ResetToThisMonth(benchmark::State& state)
{
    YearFixture f;
    auto clock = QSharedPointer<TestClock>::create(f.end);
    // The clock stands at end for every reset.
    Clock::setInstance(clock);
    for (auto _ : state)
        f.database->resetTrafficCounter(Database::monthReset);
    Clock::setInstance({});
    // Reported so results show the size of the history they ran over.
    state.counters["rows"] = f.rows;
}
BENCHMARK(BM_ResetToThisMonth)->Unit(benchmark::kMillisecond);

void BM_Prepare100SampleSets(benchmark::State& state)
{
    YearFixture f;
    auto clock = QSharedPointer<TestClock>::create(f.end);
    Clock::setInstance(clock);
    int samples = 0;
    QObject::connect(f.database.data(), &Database::sendStats,
                     [&samples](QSharedPointer<QJsonArray> data, QDateTime) { samples = data->size(); });
    for (auto _ : state)
        f.database->prepareStatisticsSinceDate(f.end.addDays(-200), 100);
    Clock::setInstance({});
    state.counters["rows"] = f.rows;
    state.counters["samples"] = samples;
}
BENCHMARK(BM_Prepare100SampleSets)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // A fresh simulated machine: the catalogue asks the platform for files and app containers.
    QTemporaryDir machineDir;
    platform::sim::installMachine(machineDir.path());
    QLoggingCategory::setFilterRules(QStringLiteral("lorvanta.*.debug=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
