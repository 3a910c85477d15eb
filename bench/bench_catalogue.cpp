// The catalogue's hot paths: merging a statistics report of 10,000 identities into a model that knows them,
// single application events into an existing model, and naming 10,000 executables from scratch.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVector>

#include "gui/catalogue/ApplicationTableModel.h"
#include "gui/catalogue/BundleNamer.h"
#include "platform/sim/MachineActivity.h"
#include "platform/sim/SimPlatform.h"

namespace {
// The size of every set in this file: the model must end with exactly this many rows, and the
// items-processed counts multiply by it.
constexpr int identityCount = 10000;
// Every record carries this same user, so the identities differ only by their path.
const SecurityIdentifier user(QStringLiteral("S-1-5-21-3623811015-3361044348-30300820-1013"));

// One machine for the whole run: 10,000 executables under Program Files, and 10,000 outside it with a
// version resource each.
struct Machine
{
    // Logging is cut to below debug and QStandardPaths is put in test mode before anything touches
    // the simulated machine. Each index i adds two files and their records in step, so
    // reports.at(i) and tools.at(i) name the files added for i.
    Machine()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("lorvanta.*.debug=false"));
        QStandardPaths::setTestModeEnabled(true);
        // dir is a member and is constructed before this body runs, so its path is already valid
        // here.
        auto machine = platform::sim::installMachine(dir.path());
        platform::sim::MachineActivity activity(machine);
        for (int i = 0; i < identityCount; ++i) {
            const QString programFile =
                QStringLiteral("C:\\Program Files\\Vendor Software %1\\Application Folder\\program%1.exe").arg(i);
            activity.addFile(programFile);
            reports.append(stats(programFile, i));
            const QString tool = QStringLiteral("D:\\Tools\\Suite %1\\tool%1.exe").arg(i);
            // Only these files get a description and product string; BM_NameExecutablesCold names
            // them from scratch.
            activity.addVersionedFile(tool, QStringLiteral("Tool number %1").arg(i), QStringLiteral("Suite"));
            tools.append(stats(tool, i));
        }
    }

    // The path serves as name, id and image path alike. dataIn cycles through 1400 to 1406 (i = 9
    // gives 1402), and lastActivity is one fixed instant plus i milliseconds, so no two identities
    // share a time.
    static AppStats stats(const QString& path, int i)
    {
        AppStats s;
        s.applicationName = path;
        s.applicationId = path;
        s.imagePath = path;
        s.user = user;
        s.dataIn = 1400 + i % 7;
        s.dataInFiltered = 700;
        s.dataOut = 300;
        s.dataOutFiltered = 150;
        s.lastActivity = QDateTime::fromMSecsSinceEpoch(1770000000000 + i, Qt::UTC);
        return s;
    }

    // Declared first so it exists for the constructor; removing it when the Machine is destroyed
    // takes the simulated machine's files with it.
    QTemporaryDir dir;
    QVector<AppStats> reports;
    QVector<AppStats> tools;
};

// Built on the first call; main makes that call before any benchmark, so the 20,000 files and
// records are never timed.
Machine& machine()
{
    static Machine instance;
    return instance;
}

// A model that already holds every identity of the reports.
ApplicationTableModel* filledModel()
{
    // The caller owns the returned model; both benchmarks hold it in a QScopedPointer.
    auto* model = new ApplicationTableModel(QString());
    for (const AppStats& s : machine().reports)
        model->appEvent(AppStatistics, s);
    return model;
}

void BM_MergeStatisticsReport(benchmark::State& state)
{
    QScopedPointer<ApplicationTableModel> model(filledModel());
    QVector<AppStats> report = machine().reports;
    qint64 tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++tick;
        // Every identity moved more bytes since the last report, as on a busy machine: each merge updates the
        // counters and the totals, not only the time.
        for (AppStats& s : report) {
            // tick grows every iteration and the offsets add up, so after three iterations a
            // record is 1 + 2 + 3 = 6 ms past its start and each merge sees a newer time.
            s.lastActivity = s.lastActivity.addMSecs(tick);
            s.dataIn += 1500;
            s.dataOut += 200;
        }
        state.ResumeTiming();
        for (const AppStats& s : qAsConst(report))
            model->appEvent(AppStatistics, s);
    }
    state.SetItemsProcessed(state.iterations() * identityCount);
    // One row per identity; more rows would mean a merge created a second bundle for an identity
    // it already knew.
    if (model->rowCount() != identityCount)
        state.SkipWithError("the identities did not land in their own bundles");
}
BENCHMARK(BM_MergeStatisticsReport)->Unit(benchmark::kMillisecond);

void BM_ApplicationEvent(benchmark::State& state)
{
    QScopedPointer<ApplicationTableModel> model(filledModel());
    const QVector<AppStats>& events = machine().reports;
    int i = 0;
    for (auto _ : state) {
        // Odd i connects and even i disconnects. Because identityCount is even, the wrap at 10,000
        // keeps that pairing, so identity 0 always gets AppDisconnect and identity 1 always
        // AppConnect.
        model->appEvent(i % 2 ? AppConnect : AppDisconnect, events.at(i));
        i = (i + 1) % identityCount;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplicationEvent);

void BM_NameExecutablesCold(benchmark::State& state)
{
    const QVector<AppStats>& tools = machine().tools;
    // One empty whitelist shared by every namer.
    const auto list = QSharedPointer<Whitelist>::create();
    int named = 0;
    for (auto _ : state) {
        // A new namer each iteration, so nothing named in an earlier pass carries over.
        BundleNamer namer(list);
        for (const AppStats& s : tools)
            named += !namer.bundleNameFor(s).isEmpty();
    }
    state.SetItemsProcessed(state.iterations() * identityCount);
    // Every one of the 10,000 tools has a version resource, so each of them in every iteration
    // must get a non-empty name.
    if (named != int(state.iterations()) * identityCount)
        state.SkipWithError("an executable was not named");
}
BENCHMARK(BM_NameExecutablesCold)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    machine();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
