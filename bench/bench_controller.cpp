// One statistics poll on the client's main thread with 5,000 bundles: the service's answer decoded from its frame,
// every entry merged into the catalogue, and the controller's sorted view (by data usage, descending) following
// the changes. Measured with every bundle active in the poll and with one in a hundred.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVector>

#include "common/Constants.h"
#include "common/FrameReader.h"
#include "gui/MainWindowController.h"
#include "gui/catalogue/ApplicationTableModel.h"
#include "gui/catalogue/ApplicationTableSortProxy.h"
#include "platform/sim/MachineActivity.h"
#include "platform/sim/SimPlatform.h"

namespace {
constexpr int bundleCount = 5000;
const SecurityIdentifier user(QStringLiteral("S-1-5-21-3623811015-3361044348-30300820-1013"));

struct Machine
{
    Machine()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("lorvanta.*.debug=false\nlorvanta.*.info=false"));
        QStandardPaths::setTestModeEnabled(true);
        auto machine = platform::sim::installMachine(dir.path());
        platform::sim::MachineActivity activity(machine);
        for (int i = 0; i < bundleCount; ++i) {
            const QString path =
                QStringLiteral("C:\\Program Files\\Vendor Software %1\\Application Folder\\program%1.exe").arg(i);
            activity.addFile(path);
            AppStats s;
            s.applicationName = path;
            s.applicationId = path;
            s.imagePath = path;
            s.user = user;
            s.lastActivity = QDateTime::fromMSecsSinceEpoch(1770000000000 + i, Qt::UTC);
            stats.append(s);
        }
    }
    QTemporaryDir dir;
    QVector<AppStats> stats;
};

Machine& machine()
{
    static Machine instance;
    return instance;
}

// The frame of one answer in which every step-th bundle sent and received something.
QByteArray pollFrame(qint64 tick, int step)
{
    QList<AppStats> answer;
    answer.reserve(bundleCount);
    for (int i = 0; i < bundleCount; ++i) {
        AppStats s = machine().stats.at(i);
        if (i % step == 0) {
            s.dataIn = 1000 + (i * 7919 + tick * 104729) % 50000;
            s.dataInFiltered = s.dataIn;
            s.dataOut = 200 + i % 300;
            s.dataOutFiltered = s.dataOut;
            s.lastActivity = s.lastActivity.addSecs(tick);
        }
        answer.append(s);
    }
    return ServiceControl::ApplicationsStatistics(answer).frame();
}

// The parts of one poll: 0 decoding only, 1 decoding and merging without a view, 2 everything.
void BM_StatisticsPoll(benchmark::State& state)
{
    const int step = int(state.range(0));
    const int parts = int(state.range(1));
    MainWindowController controller(QSharedPointer<CommandLineOptions>::create());
    controller.sortAppsByData();
    if (parts < 2)
        controller.sortProxy()->setSourceModel(nullptr);
    const QSharedPointer<ApplicationTableModel> model = controller.model();
    for (const AppStats& s : qAsConst(machine().stats))
        model->appEvent(AppStatistics, s);
    ServiceControl::FrameReader reader(ServiceControl::clientAcceptedTypes(), ServiceControl::maxFrameLength);
    qint64 tick = 0;
    qint64 frameBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QByteArray frame = pollFrame(++tick, step);
        frameBytes = frame.size();
        state.ResumeTiming();

        reader.append(frame);
        ServiceControl::FrameStatus status;
        const ServiceControl::MessagePtr message = reader.next(&status);
        const auto* answer = dynamic_cast<const ServiceControl::ApplicationsStatistics*>(message.data());
        if (!answer) {
            state.SkipWithError("the frame did not decode");
            break;
        }
        if (parts == 0)
            continue;
        for (const AppStats& s : answer->stats())
            model->appEvent(AppStatistics, s);
        // The list is filtered and sorted again once the answer is in (a zero-time timer).
        QCoreApplication::processEvents();
        if (controller.sortProxy()->refreshPending()) {
            state.SkipWithError("the list was not sorted within the poll");
            break;
        }
    }
    state.counters["frameBytes"] = double(frameBytes);
    state.counters["listed"] = controller.sortProxy()->rowCount();
    if (model->rowCount() != bundleCount)
        state.SkipWithError("the bundles did not land in rows of their own");
}
BENCHMARK(BM_StatisticsPoll)
    ->ArgNames({"every", "parts"})
    ->Args({1, 2})
    ->Args({100, 2})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({100, 1})
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Lorvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("bench_controller"));
    machine();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
