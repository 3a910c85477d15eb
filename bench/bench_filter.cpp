// The coordinator's hot paths: counting a traced event against 10,000 known applications, and the
// statistics report over 10,000 applications that had traffic.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QVector>

#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "service/Firewall/Filter.h"
#include "service/Trace/NetEvent.h"

namespace {
// The number of distinct applications, and of events, in each pass.
constexpr int applicationCount = 10000;

// Exposes the event slot the trace reaches by queued signal.
class BenchFilter : public Filter
{
public:
    using Filter::networkEvent;
};

// One event per application: odd i sends and even i receives, each with 1,400 bytes, its own pid
// 1000 + i, and its program path as name, id and image path.
QVector<NetEvent> makeEvents()
{
    QVector<NetEvent> events;
    events.reserve(applicationCount);
    // A single connection value, copied into every event.
    const Connection connection(Connection::tcp, QHostAddress(QStringLiteral("192.168.1.10")), 50000,
                                QHostAddress(QStringLiteral("93.184.216.34")), 443);
    for (int i = 0; i < applicationCount; ++i) {
        NetEvent e(i % 2 ? NetEvent::Send : NetEvent::Receive);
        e.applicationName = QStringLiteral("C:\\Program Files\\Vendor Software %1\\Application Folder\\program%1.exe").arg(i);
        e.applicationId = e.applicationName;
        e.imagePath = e.applicationName;
        e.user = SecurityIdentifier(QStringLiteral("S-1-5-21-3623811015-3361044348-30300820-1013"));
        e.pid = 1000 + i;
        e.size = 1400;
        e.processFlags = 3;
        e.connection = connection;
        events.append(e);
    }
    return events;
}

struct Fixture
{
    // The filter is created only after the simulated machine is installed. Then every event passes
    // once, so both benchmarks start from a filter that already knows all 10,000 applications.
    Fixture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("lorvanta.*.debug=false"));
        platform::sim::installMachine(dir.path());
        filter.reset(new BenchFilter);
        events = makeEvents();
        // Every application becomes known.
        for (const NetEvent& e : qAsConst(events))
            filter->networkEvent(e);
    }
    // Teardown runs in reverse: close the filter, destroy it, and only then reset the platform
    // instance it was created over.
    ~Fixture()
    {
        filter->close();
        filter.reset();
        platform::resetInstance();
    }
    QTemporaryDir dir;
    QScopedPointer<BenchFilter> filter;
    QVector<NetEvent> events;
};

Fixture& fixture()
{
    // Built by the first benchmark that asks for it, before its timing loop, and shared by both.
    static Fixture f;
    return f;
}
} // namespace

static void BM_NetworkEvent(benchmark::State& state)
{
    Fixture& f = fixture();
    int i = 0;
    for (auto _ : state) {
        // i wraps at applicationCount, so the events cycle and each call hits an application that
        // is already known.
        f.filter->networkEvent(f.events.at(i));
        if (++i == applicationCount)
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NetworkEvent);

static void BM_StatisticsReport(benchmark::State& state)
{
    Fixture& f = fixture();
    int reported = 0;
    // The lambda keeps only the size of the latest report, and the check after the loop uses that
    // value.
    QObject::connect(f.filter.data(), &Filter::applicationsStatistics, f.filter.data(),
                     [&reported](const QList<AppStats>& stats) { reported = stats.size(); });
    for (auto _ : state) {
        state.PauseTiming();
        // Untimed: every application gets traffic again, so each timed report covers all 10,000 of
        // them.
        for (const NetEvent& e : qAsConst(f.events))
            f.filter->networkEvent(e);
        state.ResumeTiming();
        f.filter->retrieveApplicationStatistics();
    }
    if (reported != applicationCount)
        state.SkipWithError("the report did not hold every application");
    state.counters["applications"] = reported;
}
BENCHMARK(BM_StatisticsReport)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Releases the benchmark library's resources before main returns.
    benchmark::Shutdown();
    return 0;
}
