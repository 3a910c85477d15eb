// The popover with 1,000 bundles under a real X server (run it under xvfb-run): from show to the first frame,
// the worst frame while scrolling the whole list, and the resident memory of the process with the popover loaded.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <vector>

#include "platform/sim/SimPlatform.h"
#include "tests/support/PopoverHarness.h"

namespace {
constexpr int bundleCount = 1000;

// Waits for the next frame the window puts on screen; false after a second without one.
bool waitForFrame(QQuickWindow& window)
{
    QEventLoop loop;
    bool swapped = false;
    auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        swapped = true;
        loop.quit();
    });
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return swapped;
}

// CPU time of every thread of this process (the GUI thread, the render thread, the software renderer's
// threads), in milliseconds: unlike the time on the clock, it does not grow when other programs take the CPU.
double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// A "Name:   1234 kB" line of a /proc file, in megabytes.
double procMegabytes(const QString& file, const QByteArray& name)
{
    QFile status(file);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

double residentMegabytes()
{
    return procMegabytes(QStringLiteral("/proc/self/status"), "VmRSS");
}

// Memory no other process could share: what the popover itself costs, without the mapped driver libraries
// (Mesa's software renderer maps LLVM, about 56 MB of it resident under Xvfb).
double privateMegabytes()
{
    return procMegabytes(QStringLiteral("/proc/self/smaps_rollup"), "Private_Dirty");
}

// Loading the interface, then from show() to the first frame on screen.
void BM_ShowToFirstFrame(benchmark::State& state)
{
    const bool safe = state.range(0) != 0;
    double best = 1e9;
    double first = -1;
    double bestCpu = 1e9;
    for (auto _ : state) {
        PopoverHarness harness(bundleCount);
        QString errors;
        if (!harness.load(QStringLiteral("win10"), safe, &errors)) {
            state.SkipWithError(qPrintable(errors));
            return;
        }
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = processCpuMs();
        harness.popover.openPopover();
        if (!waitForFrame(harness.popover)) {
            state.SkipWithError("no frame within a second");
            return;
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        bestCpu = std::min(bestCpu, processCpuMs() - cpuStart);
        best = std::min(best, timer.nsecsElapsed() / 1e6);
        if (first < 0)
            first = timer.nsecsElapsed() / 1e6;
    }
    // The first show of the process also loads the renderer (the client's first click pays for it).
    state.counters["first_ms"] = first;
    state.counters["best_cpu_ms"] = bestCpu;
    // The machine is shared: the fastest show is the one least disturbed by other processes.
    state.counters["best_ms"] = best;
}
BENCHMARK(BM_ShowToFirstFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Scrolls the 1,000 rows from top to bottom, 25 pixels a frame, timing each change until its frame is on screen.
void BM_ScrollWorstFrame(benchmark::State& state)
{
    const double before = residentMegabytes();
    PopoverHarness harness(bundleCount);
    QString errors;
    if (!harness.load(QStringLiteral("win10"), false, &errors) || !harness.show()) {
        state.SkipWithError(qPrintable(errors));
        return;
    }
    waitForFrame(harness.popover);
    state.counters["rss_before_mb"] = before;
    state.counters["rss_shown_mb"] = residentMegabytes();
    QQuickItem* list = harness.item(QStringLiteral("appList"));
    std::vector<double> frames;
    std::vector<double> cpu;
    for (auto _ : state) {
        const qreal end = list->property("contentHeight").toReal() - list->height();
        for (qreal y = 25; y <= end; y += 25) {
            QElapsedTimer timer;
            timer.start();
            const double cpuStart = processCpuMs();
            list->setProperty("contentY", y);
            if (!waitForFrame(harness.popover)) {
                state.SkipWithError("no frame within a second");
                return;
            }
            frames.push_back(timer.nsecsElapsed() / 1e6);
            cpu.push_back(processCpuMs() - cpuStart);
        }
        list->setProperty("contentY", 0);
        waitForFrame(harness.popover); // back at the top for the next round
    }
    std::sort(frames.begin(), frames.end());
    std::sort(cpu.begin(), cpu.end());
    state.counters["worst_cpu_ms"] = cpu.back();
    state.counters["p99_cpu_ms"] = cpu[size_t(cpu.size() * 0.99)];
    state.counters["frames"] = double(frames.size());
    state.counters["worst_ms"] = frames.back();
    state.counters["p99_ms"] = frames[size_t(frames.size() * 0.99)];
    state.counters["median_ms"] = frames[frames.size() / 2];
    state.counters["rss_scrolled_mb"] = residentMegabytes();
    state.counters["private_dirty_mb"] = privateMegabytes();
}
BENCHMARK(BM_ScrollWorstFrame)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace

int main(int argc, char** argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("lorvanta.*.debug=false"));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    platform::sim::installMachine(dir.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
