// The path of one traced byte: 1,000,000 kernel network records (TCP and UDP, IPv4 and IPv6) replayed
// through payload decoding, process-cache lookup, attribution and NetEvent emission, on a simulated
// machine with 200 processes of which 5 are shared service hosts.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QVector>

#include "platform/Platform.h"
#include "platform/sim/MachineActivity.h"
#include "platform/sim/SimPlatform.h"
#include "service/Trace/EventTrace.h"

using namespace platform::sim;

namespace {
// Each benchmark replays this many records per iteration. The record vector is built once per
// benchmark, outside the timed loop.
constexpr int recordCount = 1000000;
constexpr int processCount = 200;
constexpr int hostCount = 5;
constexpr quint32 firstPid = 1000;

// One machine and one trace with a cache filled by the rundown, shared by both benchmarks.
struct Bench
{
    // The constructor builds a simulated machine of 200 processes. Hosts are i = 0..4 and take
    // pids 1000, 1004, …, 1016, while the programs follow up to 1796. It then feeds a DcStart
    // rundown of every process and thread to the trace, so its process cache is full before any
    // network record arrives.
    Bench()
    {
        // Turns off debug output of the lorvanta categories so that logging does not dominate the
        // measured time.
        QLoggingCategory::setFilterRules(QStringLiteral("lorvanta.*.debug=false"));
        machine = installMachine(dir.path());
        MachineActivity activity(machine);
        QRandomGenerator rng(7);
        for (int i = 0; i < processCount; ++i) {
            const quint32 pid = firstPid + quint32(i) * 4;
            const bool host = i < hostCount;
            SimProcess p;
            p.pid = pid;
            p.imagePath = host ? QStringLiteral("C:\\Windows\\System32\\svchost.exe")
                               : QStringLiteral("C:\\Program Files\\Vendor %1\\program%1.exe").arg(i);
            // The file name is the text after the last backslash, for example "svchost.exe" for a
            // host.
            p.imageFileName = p.imagePath.mid(p.imagePath.lastIndexOf(QLatin1Char('\\')) + 1);
            p.userSid = QStringLiteral("S-1-5-21-1-2-3-1001");
            activity.addProcess(p);
            if (host) {
                hosts.append(pid);
                // Each host gets 6 service threads with thread ids pid+1 to pid+6 and addresses
                // 0x100000*(pid+s), each tagged with its service name.
                for (int s = 0; s < 6; ++s) {
                    const QString service = QStringLiteral("Service%1_%2").arg(i).arg(s);
                    activity.addThread(pid, pid + 1 + quint32(s), 0x100000ULL * (pid + s), service);
                    // Each service owns a few TCP and UDP endpoints of both families.
                    for (int e = 0; e < 4; ++e) {
                        // Gives a distinct port per (host, service, endpoint), since s stays below
                        // 10 and e below 4. For example, i=2, s=3, e=1 gives 40231. Altogether
                        // this is 5×6×4 = 120 host ports, each with four owner rows.
                        const quint16 port = quint16(40000 + i * 100 + s * 10 + e);
                        activity.addOwnerRow(true, QHostAddress(QStringLiteral("10.0.0.5")), port, pid, service);
                        activity.addOwnerRow(false, QHostAddress(QStringLiteral("10.0.0.5")), port, pid, service);
                        activity.addOwnerRow(true, QHostAddress(QStringLiteral("2001:db8::5")), port, pid, service);
                        activity.addOwnerRow(false, QHostAddress(QStringLiteral("2001:db8::5")), port, pid, service);
                        hostPorts.append(qMakePair(pid, port));
                    }
                }
            } else {
                // Ordinary programs get a single thread, pid+1, with no service name.
                programs.append(pid);
                activity.addThread(pid, pid + 1, 0x100000ULL * pid);
            }
        }
        // Unrelated endpoints of other programs fill the tables as on a busy machine.
        for (int e = 0; e < 200; ++e)
            activity.addOwnerRow(true, QHostAddress(QStringLiteral("10.0.0.5")), quint16(50000 + e),
                                 programs.at(e % programs.size()));

        trace.reset(new EventTrace);
        // Hosts are sent first, then programs. The threads are copied under the machine mutex, and
        // the lock is released before they are handed to the trace.
        for (quint32 pid : hosts + programs) {
            trace->handleEvent(activity.processRecord(KernelEvents::OpDcStart, pid));
            QMutexLocker lock(&machine->mutex());
            const auto threads = machine->processes().processes.value(pid).threads;
            lock.unlock();
            for (const SimThread& t : threads)
                trace->handleEvent(KernelEvents::thread(KernelEvents::OpDcStart, pid, t));
        }
        // A direct connection runs the counter inside handleEvent on the calling thread. No event
        // loop ever runs here.
        QObject::connect(
            trace.data(), &EventTrace::event, trace.data(),
            [this](const NetEvent& e) {
                ++emitted;
                bytes += e.size;
            },
            Qt::DirectConnection);
    }

    // Records of the given processes with a mix of kinds, protocols and families.
    QVector<platform::EventRecord> records(bool forHosts)
    {
        // Fixed, separate seeds give each benchmark the same record list on every run.
        QRandomGenerator rng(forHosts ? 11 : 13);
        QVector<platform::EventRecord> list;
        list.reserve(recordCount);
        const QHostAddress local4(QStringLiteral("10.0.0.5")), local6(QStringLiteral("2001:db8::5"));
        const QHostAddress remote4(QStringLiteral("93.184.216.34")), remote6(QStringLiteral("2606:2800:220:1::248"));
        // Send and receive appear twice, so TCP draws them twice as often as connect or
        // disconnect. UDP indexes only the first four entries, so it never connects or
        // disconnects.
        const KernelEvents::NetOperation ops[] = {KernelEvents::NetSend,    KernelEvents::NetSend,
                                                  KernelEvents::NetReceive, KernelEvents::NetReceive,
                                                  KernelEvents::NetConnect, KernelEvents::NetDisconnect};
        for (int i = 0; i < recordCount; ++i) {
            quint32 pid;
            quint16 port;
            if (forHosts) {
                const auto& endpoint = hostPorts.at(int(rng.bounded(hostPorts.size())));
                pid = endpoint.first;
                port = endpoint.second;
            } else {
                pid = programs.at(int(rng.bounded(programs.size())));
                port = quint16(30000 + rng.bounded(2000));
            }
            // About one record in four is IPv6, and one in three is UDP.
            const bool v6 = rng.bounded(4) == 0;
            const bool udp = rng.bounded(3) == 0;
            const auto op = udp ? ops[rng.bounded(4)] : ops[rng.bounded(6)];
            // Payload sizes run from 40 to 1499 bytes.
            const quint32 size = 40 + rng.bounded(1460);
            list.append(
                udp ? KernelEvents::udp(op, pid, size, v6 ? local6 : local4, port, v6 ? remote6 : remote4, 443)
                    : KernelEvents::tcp(op, pid, size, v6 ? local6 : local4, port, v6 ? remote6 : remote4, 443));
        }
        return list;
    }

    QTemporaryDir dir;
    QSharedPointer<Machine> machine;
    QScopedPointer<EventTrace> trace;
    QVector<quint32> hosts;
    QVector<quint32> programs;
    QVector<QPair<quint32, quint16>> hostPorts;
    qint64 emitted = 0;
    qint64 bytes = 0;
};

Bench& bench()
{
    // This is a function-local static, so the machine and trace are built on the first benchmark's
    // first call and then shared by both benchmarks.
    static Bench b;
    return b;
}

void replay(benchmark::State& state, bool hosts)
{
    Bench& b = bench();
    const QVector<platform::EventRecord> records = b.records(hosts);
    for (auto _ : state) {
        // The count is reset every iteration. The check below therefore compares only the last
        // iteration's emissions with the record count.
        b.emitted = 0;
        for (const platform::EventRecord& record : records)
            b.trace->handleEvent(record);
        benchmark::DoNotOptimize(b.bytes);
    }
    if (b.emitted != records.size())
        state.SkipWithError("not every record produced a NetEvent");
    state.SetItemsProcessed(state.iterations() * records.size());
    // An iteration-invariant rate is multiplied by the iterations and divided by the elapsed time.
    // Scaling by 1e-9 and inverting turns it into nanoseconds per record.
    state.counters["events/s"] =
        benchmark::Counter(double(records.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns/event"] = benchmark::Counter(
        double(records.size()) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_OrdinaryProcesses(benchmark::State& state)
{
    replay(state, false);
}

void BM_ServiceHosts(benchmark::State& state)
{
    replay(state, true);
}
} // namespace

// The iteration counts are fixed: 3 for ordinary processes and 1 for service hosts.
BENCHMARK(BM_OrdinaryProcesses)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ServiceHosts)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The trace is released before the platform instance is reset. The rest of the static Bench is
    // destroyed only after main returns.
    bench().trace.reset();
    platform::resetInstance();
    return 0;
}
