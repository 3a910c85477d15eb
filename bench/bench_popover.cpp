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

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Loading the interface, then from show() to the first frame on screen.
void BM_ShowToFirstFrame(benchmark::State& state)
{
    const bool safe = state.range(0) != 0;
    for (auto _ : state) {
        PopoverHarness harness(bundleCount);
        QString errors;
        if (!harness.load(QStringLiteral("win10"), safe, &errors)) {
            state.SkipWithError(qPrintable(errors));
            return;
        }
        QElapsedTimer timer;
        timer.start();
        harness.popover.openPopover();
        if (!waitForFrame(harness.popover)) {
            state.SkipWithError("no frame within a second");
            return;
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_ShowToFirstFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Scrolls the 1,000 rows from top to bottom, 25 pixels a frame, timing each change until its frame is on screen.
void BM_ScrollWorstFrame(benchmark::State& state)
{
    PopoverHarness harness(bundleCount);
    QString errors;
    if (!harness.load(QStringLiteral("win10"), false, &errors) || !harness.show()) {
        state.SkipWithError(qPrintable(errors));
        return;
    }
    waitForFrame(harness.popover);
    QQuickItem* list = harness.item(QStringLiteral("appList"));
    std::vector<double> frames;
    for (auto _ : state) {
        const qreal end = list->property("contentHeight").toReal() - list->height();
        for (qreal y = 0; y <= end; y += 25) {
            QElapsedTimer timer;
            timer.start();
            list->setProperty("contentY", y);
            if (!waitForFrame(harness.popover)) {
                state.SkipWithError("no frame within a second");
                return;
            }
            frames.push_back(timer.nsecsElapsed() / 1e6);
        }
        list->setProperty("contentY", 0);
        waitForFrame(harness.popover);
    }
    std::sort(frames.begin(), frames.end());
    state.counters["frames"] = double(frames.size());
    state.counters["worst_ms"] = frames.back();
    state.counters["p99_ms"] = frames[size_t(frames.size() * 0.99)];
    state.counters["median_ms"] = frames[frames.size() / 2];
    state.counters["rss_mb"] = residentMegabytes();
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
