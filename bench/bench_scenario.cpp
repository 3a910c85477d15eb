// Loading a scenario: parsing and checking a machine of 40,000 processes with consecutive pids and no
// thread ids given, so that every process takes the first free thread id above its pid (all of them past
// the run of pids).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include "platform/sim/Scenario.h"

namespace {
QJsonObject machine(int processes)
{
    QJsonArray list;
    for (int i = 0; i < processes; ++i) {
        list.append(QJsonObject{{QStringLiteral("pid"), 1000 + i},
                                {QStringLiteral("image"), QStringLiteral("C:\\Tools\\tool%1.exe").arg(i)},
                                {QStringLiteral("user"), QStringLiteral("S-1-5-18")}});
    }
    return QJsonObject{{QStringLiteral("processes"), list}};
}

void BM_ConsecutivePids(benchmark::State& state)
{
    const int processes = int(state.range(0));
    const QJsonObject document = machine(processes);
    for (auto _ : state) {
        platform::sim::Scenario scenario;
        QString error;
        if (!scenario.parse(document, QStringLiteral("bench"), &error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        benchmark::DoNotOptimize(scenario.processes().size());
    }
    state.SetItemsProcessed(state.iterations() * processes);
}
} // namespace

BENCHMARK(BM_ConsecutivePids)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
