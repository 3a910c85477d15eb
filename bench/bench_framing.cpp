// Encoding and decoding of a statistics report with 10,000 records of realistic size.
#include <benchmark/benchmark.h>

#include <QRandomGenerator>

#include "common/FrameReader.h"
#include "common/ServiceControl.h"

using namespace ServiceControl;

namespace {
// The target length is 60 to 120; letters fill the path up to length - 4, and ".exe" adds the last
// four. The base is 59 characters long, so for length 60 truncate() cuts it to 56 and the result
// is still exactly 60.
QString randomPath(QRandomGenerator& rng)
{
    static const QString base = QStringLiteral("C:\\Program Files\\Vendor Software Suite\\Component Directory\\");
    const int length = 60 + int(rng.bounded(61)); // 60 to 120 characters
    QString path = base;
    while (path.size() < length - 4)
        path.append(QChar(QLatin1Char('a' + char(rng.bounded(26)))));
    path.truncate(length - 4);
    return path + QStringLiteral(".exe");
}

QList<AppStats> makeRecords(int count)
{
    // A fixed seed gives identical paths and counters on every run; only lastActivity changes.
    QRandomGenerator rng(42);
    QList<AppStats> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        AppStats s;
        // appliedAction cycles through 0, 1 and 2, and allowed alternates; every tenth record also
        // gets a module and an app container type of 1.
        s.appliedAction = i % 3;
        s.allowed = i % 2;
        s.applicationId = randomPath(rng);
        s.applicationName = s.applicationId;
        s.imagePath = s.applicationId;
        s.module = (i % 10 == 0) ? QStringLiteral("Dnscache") : QString();
        s.user = SecurityIdentifier(QStringLiteral("S-1-5-21-3623811015-3361044348-30300820-1013"));
        s.appContainerType = i % 10 == 0 ? 1 : 0;
        s.processFlags = 3;
        // dataIn stays below 2^30 and dataOut below 2^20.
        s.dataIn = rng.bounded(1 << 30);
        s.dataOut = rng.bounded(1 << 20);
        s.lastActivity = QDateTime::currentDateTimeUtc();
        list.append(s);
    }
    return list;
}

const QList<AppStats>& records()
{
    // Built once, on the first call, and shared by both benchmarks.
    static const QList<AppStats> list = makeRecords(10000);
    return list;
}
} // namespace

static void BM_EncodeStatistics(benchmark::State& state)
{
    const ApplicationsStatistics message(records());
    qint64 bytes = 0;
    for (auto _ : state) {
        // Only frame() is timed, since the message is built before the loop; DoNotOptimize keeps
        // the result from being discarded.
        const QByteArray frame = message.frame();
        bytes += frame.size();
        benchmark::DoNotOptimize(frame.constData());
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * records().size());
}
BENCHMARK(BM_EncodeStatistics)->Unit(benchmark::kMillisecond);

static void BM_DecodeStatistics(benchmark::State& state)
{
    const QByteArray frame = ApplicationsStatistics(records()).frame();
    qint64 bytes = 0;
    for (auto _ : state) {
        // readFrame takes a non-const buffer, so each iteration hands it a new copy of the shared
        // frame; the copy is inside the timed region.
        QByteArray buffer = frame;
        FrameStatus status;
        const MessagePtr message = readFrame(buffer, clientAcceptedTypes(), &status);
        benchmark::DoNotOptimize(message.data());
        // The whole frame is counted whatever status the decode returned.
        bytes += frame.size();
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * records().size());
}
BENCHMARK(BM_DecodeStatistics)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
