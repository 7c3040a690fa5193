// A real calibration view, shown, fed by a loopback receiver in another
// thread of this process: how many messages per second it presents under a
// flood, the CPU each costs, whether the UI loop still answers meanwhile, and
// how long a message takes from being sent to being painted at steady rates.
#include "bench_arguments.h"
#include "fed_view.h"
#include "process_stats.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const BenchArguments arguments(QApplication::arguments());
    const auto floodCount = qint64(arguments.number(QLatin1String("--flood-count"), 100000));
    const int floodRuns = int(arguments.number(QLatin1String("--flood-runs"), 3));
    const double pacedSeconds = arguments.number(QLatin1String("--paced-seconds"), 10);

    FedView fed;
    if (!fed.start(QSize(960, 700)))
        return 1;
    PeerThread &peer = fed.peer;
    MeterObserver &observer = *fed.observer;

    std::printf("platform: %s, message: %lld bytes\n", qPrintable(QApplication::platformName()),
        static_cast<long long>(StatusReport().bytes().size()));

    // Warm-up: fills the average window, loads fonts and glyph caches.
    flood(peer, observer, 5000);

    QList<double> rates, threadCpu, processCpu, loopP99, loopMax;
    for (int i = 0; i < floodRuns; ++i) {
        const FloodRun run = flood(peer, observer, floodCount);
        std::printf("flood run %d: %.0f msg/s presented, %.1f us UI-thread CPU/msg, %.1f us process CPU/msg, "
                    "UI loop answered within %.1f ms (p99) / %.1f ms (max), %lld paints\n",
            i + 1, run.perSecond, run.threadCpuUs, run.processCpuUs, run.loopP99Ms, run.loopMaxMs, run.paints);
        rates.append(run.perSecond);
        threadCpu.append(run.threadCpuUs);
        processCpu.append(run.processCpuUs);
        loopP99.append(run.loopP99Ms);
        loopMax.append(run.loopMaxMs);
    }
    std::printf("FLOOD median of %d x %lld messages: %.0f msg/s presented (target >= 20000); "
                "CPU per message %.1f us UI thread, %.1f us whole process (sender included); "
                "UI loop delay p99 %.1f ms, max %.1f ms (target <= 50)\n",
        floodRuns, static_cast<long long>(floodCount), procstats::median(rates), procstats::median(threadCpu),
        procstats::median(processCpu), procstats::median(loopP99), procstats::median(loopMax));

    for (const double rate : { 10.0, 100.0, 1000.0 }) {
        const auto count = qint64(rate * pacedSeconds);
        observer.clear();
        const qint64 target = observer.presented + count;
        peer.post([receiver = peer.peer(), count, rate] { receiver->pace(count, rate); });
        runUntil([&] { return observer.presented >= target; }, int(pacedSeconds * 1000 * 3 + 10000));
        // The last message still has its paint to come.
        runUntil([&] { return qsizetype(observer.latenciesMs.size()) >= count; }, 1000);
        QList<double> latencies = observer.latenciesMs;
        const double p50 = procstats::percentile(latencies, 0.5);
        const double p99 = procstats::percentile(latencies, 0.99);
        std::printf("PACED %5.0f msg/s: %lld messages, %lld paints, send-to-painted p50 %.2f ms, p99 %.2f ms, "
                    "max %.2f ms%s\n",
            rate, static_cast<long long>(latencies.size()), observer.paints, p50, p99,
            latencies.isEmpty() ? 0.0 : latencies.last(), rate == 100 ? " (target p99 <= 16)" : "");
    }
    return 0;
}
