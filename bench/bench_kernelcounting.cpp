// Cost of counting traffic in the kernel: a TCP transfer between two network namespaces (a veth pair with
// documentation addresses, no route out) in 16 KiB writes, without counting, with the length tracepoints and with
// the sockets' own totals. Reports the transfer's CPU time and throughput, the counting programs' own run time
// (the kernel's BPF run-time statistics) as a share of that CPU time, and how many bytes were counted.
// Needs root. LORVANTA_BENCH_BYTES sets the size of one transfer (default 2 GiB).
#include <QCoreApplication>
#include <QMutex>
#include <QProcess>

#include <benchmark/benchmark.h>
#include <bpf/bpf.h>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/linux/KernelPaths.h"
#include "platform/linux/LinuxProcessTraffic.h"

using namespace platform;

namespace {

// Both ends use this port inside their own namespace.
constexpr int port = 47031;
constexpr size_t writeSize = 16 * 1024;

// true only when ip finished within 30 seconds and exited with 0.
bool ip(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

// The two namespaces of the run, joined by a veth pair created inside them.
struct Namespaces
{
    // The pid in the names keeps runs that happen at the same time apart.
    QString a = QStringLiteral("lvba%1").arg(::getpid());
    QString b = QStringLiteral("lvbb%1").arg(::getpid());
    // Set only when every ip call succeeded; BM_CountedTransfer skips otherwise.
    bool ok = false;

    // The && chain stops at the first failing call. The veth pair is created in a and its peer
    // moved into b, and both ends get addresses in the same /24 before they are brought up.
    Namespaces()
    {
        const QString va = QStringLiteral("lvba%1v").arg(::getpid()), vb = QStringLiteral("lvbb%1v").arg(::getpid());
        ok = ip({"netns", "add", a}) && ip({"netns", "add", b}) &&
             ip({"-n", a, "link", "add", va, "type", "veth", "peer", "name", vb, "netns", b}) &&
             ip({"-n", a, "addr", "add", "198.51.100.1/24", "dev", va}) &&
             ip({"-n", b, "addr", "add", "198.51.100.2/24", "dev", vb}) && ip({"-n", a, "link", "set", va, "up"}) &&
             ip({"-n", b, "link", "set", vb, "up"});
    }
    // Runs even after a failed setup; deleting a namespace that was never added just fails, and
    // that result is ignored.
    ~Namespaces()
    {
        ip({"netns", "del", a});
        ip({"netns", "del", b});
    }
};

// Created in main only when running as root.
Namespaces* namespaces = nullptr;

// setns moves only the calling thread, which is why each end of the transfer runs on a thread of
// its own. The descriptor is closed whether or not setns succeeded.
bool enter(const QString& name)
{
    const int fd = ::open(QStringLiteral("/run/netns/%1").arg(name).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// CPU time of the calling thread alone, so each end measures only itself.
double threadCpuSeconds()
{
    timespec t = {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One transfer of `bytes` from namespace A to B; returns the CPU seconds of both ends, or -1.
double transfer(quint64 bytes)
{
    // The semaphore starts at 0, and the receiver posts exactly once on each path before accept:
    // after listen succeeds, or after failing. That way the main thread never waits forever.
    sem_t listening;
    sem_init(&listening, 0, 0);
    std::atomic<double> cpu{0};
    std::atomic<bool> failed{false};
    std::thread receiver([&] {
        // Taken before entering the namespace, so the setup counts too.
        const double start = threadCpuSeconds();
        if (!enter(namespaces->b)) {
            failed = true;
            sem_post(&listening);
            return;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in any = {};
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        if (::bind(server, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0 || ::listen(server, 1) != 0) {
            failed = true;
            sem_post(&listening);
            return;
        }
        sem_post(&listening);
        const int fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        std::vector<char> buffer(64 * 1024);
        // Reads until the sender closes (recv returns 0) or an error occurs; if accept failed, the
        // loop does not run.
        while (fd >= 0 && ::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
        }
        ::close(fd);
        ::close(server);
        cpu = cpu + (threadCpuSeconds() - start);
    });
    // The sender starts only once the receiver is listening or has failed, so connect never comes
    // before listen.
    sem_wait(&listening);
    std::thread sender([&] {
        const double start = threadCpuSeconds();
        // A failed receiver sets failed before posting, so the sender returns without trying to
        // connect.
        if (failed || !enter(namespaces->a)) {
            failed = true;
            return;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in peer = {};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        ::inet_pton(AF_INET, "198.51.100.2", &peer.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
            failed = true;
            ::close(fd);
            return;
        }
        std::vector<char> buffer(writeSize, 'b');
        quint64 left = bytes;
        while (left > 0) {
            // At most writeSize per call, and short sends only reduce left by what went out. For
            // 40 KiB: 16, 16 and then 8 KiB when each send is full. MSG_NOSIGNAL turns a closed
            // peer into an error instead of SIGPIPE.
            const ssize_t n = ::send(fd, buffer.data(), size_t(qMin<quint64>(left, writeSize)), MSG_NOSIGNAL);
            if (n <= 0) {
                failed = true;
                break;
            }
            left -= quint64(n);
        }
        ::close(fd);
        cpu = cpu + (threadCpuSeconds() - start);
    });
    // The sender is joined first; the receiver finishes once the sender's close ends its read
    // loop.
    sender.join();
    receiver.join();
    sem_destroy(&listening);
    return failed ? -1 : cpu.load();
}

struct RunTime
{
    quint64 ns = 0;
    quint64 count = 0;
};

// Sums the cumulative run time and run count of every program it can open; ids without a
// descriptor are skipped. Callers subtract one snapshot from another, and the kernel adds to these
// counters only while run-time statistics are enabled.
RunTime runTime(const QVector<int>& ids)
{
    RunTime total;
    for (int id : ids) {
        const int fd = bpf_prog_get_fd_by_id(__u32(id));
        if (fd < 0)
            continue;
        bpf_prog_info info = {};
        __u32 length = sizeof(info);
        if (bpf_obj_get_info_by_fd(fd, &info, &length) == 0) {
            total.ns += info.run_time_ns;
            total.count += info.run_cnt;
        }
        ::close(fd);
    }
    return total;
}

quint64 transferBytes()
{
    // An unset, empty, non-numeric or zero value parses to 0, which selects 2 GiB (2,147,483,648
    // bytes).
    const quint64 wanted = qgetenv("LORVANTA_BENCH_BYTES").toULongLong();
    return wanted ? wanted : 2ull * 1024 * 1024 * 1024;
}

// range(0): 0 no counting, 1 length tracepoints, 2 sockets' own totals.
void BM_CountedTransfer(benchmark::State& state)
{
    if (!namespaces || !namespaces->ok) {
        state.SkipWithError("needs root and the ip command");
        return;
    }
    const int mode = int(state.range(0));
    linuxos::LinuxProcessTraffic traffic;
    // Mode 2 forces the socket totals, while mode 1 runs only when the chosen method is the length
    // tracepoints.
    traffic.setForceSocketTotals(mode == 2);
    if (mode == 1 && traffic.countingMethod() != CountingMethod::LengthTracepoints) {
        state.SkipWithError("no length tracepoints on this kernel");
        return;
    }
    QMutex mutex;
    quint64 counted = 0;
    // Only bytes sent by this process count; both ends of the transfer are threads of it. The
    // mutex guards counted between the batch callback and this thread.
    const quint32 self = quint32(::getpid());
    int statsFd = -1;
    if (mode != 0) {
        const auto onBatch = [&](const TrafficBatch& batch) {
            QMutexLocker lock(&mutex);
            for (const ProcessBytes& p : batch.processes)
                if (p.pid == self)
                    counted += p.sent;
        };
        // Process events are ignored; a nonzero return means counting did not start.
        if (traffic.start([](const ProcessEvent&) {}, onBatch) != 0) {
            state.SkipWithError("counting could not start");
            return;
        }
        // Statistics stay enabled while this descriptor is open; it is closed after the loop.
        statsFd = bpf_enable_stats(BPF_STATS_RUN_TIME);
    }
    const QVector<int> ids = traffic.programIds();
    const quint64 bytes = transferBytes();
    double cpu = 0, bpfSeconds = 0;
    quint64 runs = 0;
    for (auto _ : state) {
        const RunTime before = runTime(ids);
        {
            QMutexLocker lock(&mutex);
            // Each transfer is counted from zero.
            counted = 0;
        }
        const double seconds = transfer(bytes);
        if (seconds < 0) {
            state.SkipWithError("the transfer failed");
            break;
        }
        if (mode != 0)
            traffic.drainNow();
        const RunTime after = runTime(ids);
        // Only the last iteration's figures remain; with one iteration per repetition, that is the
        // single transfer.
        cpu = seconds;
        bpfSeconds = double(after.ns - before.ns) / 1e9;
        runs = after.count - before.count;
    }
    state.SetBytesProcessed(qint64(state.iterations() * bytes));
    state.counters["transfer_cpu_s"] = cpu;
    if (mode != 0) {
        QMutexLocker lock(&mutex);
        state.counters["bpf_run_s"] = bpfSeconds;
        state.counters["bpf_runs"] = double(runs);
        // The BPF run time as a percentage of the transfer's CPU time: 0.05 s of program time in 2
        // s of CPU gives 2.5%.
        state.counters["bpf_share_pct"] = cpu > 0 ? 100.0 * bpfSeconds / cpu : 0;
        // Signed difference from the bytes sent: counting 2,148,000,000 of 2,147,483,648 bytes
        // gives about +0.024%.
        state.counters["counted_error_pct"] = 100.0 * (double(counted) - double(bytes)) / double(bytes);
    }
    if (statsFd >= 0)
        ::close(statsFd);
    // Called in every mode, including mode 0 where counting never started.
    traffic.stop();
}

// One transfer per repetition and five repetitions per mode, timed on the wall clock.
BENCHMARK(BM_CountedTransfer)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Without root the benchmarks still run, and each one skips because namespaces stays null.
    if (::geteuid() != 0)
        std::fprintf(stderr, "bench_kernelcounting needs root: it loads kernel programs and creates namespaces\n");
    else
        namespaces = new Namespaces;
    benchmark::RunSpecifiedBenchmarks();
    delete namespaces;
    return 0;
}
