// The record of the readings at its full 100,000 rows: what it costs in
// memory (heap in use, from the allocator, and the record's own account), and
// how long the UI loop stalls while that record is saved (the longest gap
// between the ticks of a 1 ms timer, against the same loop idle).
#include "readings_record.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <malloc.h>
#include <sys/resource.h>

using namespace monitor;

namespace {

constexpr int rows = 100000;

std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// Messages as a dish being aligned sends them: a MER that wanders, its
// average over 200 samples, the state and frequency of a locked tuner, and
// now and then a receiver that goes away and comes back.
void feedAlignment(ReadingsRecord &record)
{
    QRandomGenerator random(7);
    std::deque<double> window;
    double raw = 90;
    qint64 at = 1'750'000'000'000;
    const QString address = QStringLiteral("ws://192.0.2.10:8080");
    const auto snapshot = [&](SessionEvent event) {
        MonitorSnapshot next;
        next.event = event;
        next.at = QDateTime::fromMSecsSinceEpoch(at += 100, QTimeZone::utc());
        next.address = address;
        return next;
    };
    record.take(snapshot(SessionEvent::AddressChanged));
    record.take(snapshot(SessionEvent::Connected));
    for (int i = 0; record.size() < rows || i < rows; ++i) {
        if (i % 5000 == 4999) {
            record.take(snapshot(SessionEvent::Broken));
            record.take(snapshot(SessionEvent::Connected));
            continue;
        }
        raw = std::clamp(raw + double(random.bounded(-3, 4)), 20.0, 160.0);
        window.push_back(raw / 10);
        if (window.size() > 200)
            window.pop_front();
        double sum = 0;
        for (double sample : window)
            sum += sample;
        MonitorSnapshot next = snapshot(SessionEvent::Message);
        next.merTenths = raw;
        next.averageDb = sum / double(window.size());
        next.windowFull = window.size() == 200;
        next.demodState = i % 700 < 690 ? 4 : 1;
        next.frequencyHz = 10491500653.0;
        record.take(next);
    }
}

// A receiver that sends new long texts with every message.
void feedNonsense(ReadingsRecord &record)
{
    const QString filler(300, u'x');
    for (int i = 0; i < rows; ++i) {
        MonitorSnapshot next;
        next.event = SessionEvent::Message;
        next.at = QDateTime::fromMSecsSinceEpoch(1'750'000'000'000 + i * 100LL, QTimeZone::utc());
        next.address = QStringLiteral("ws://192.0.2.10:8080");
        next.merTenths = i + 0.123;
        next.averageDb = i + 0.456;
        next.demodState = filler + QString::number(i);
        next.frequencyHz = QString::number(i) + filler;
        record.take(next);
    }
}

struct LoopGaps
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 worstNs = 0;

    LoopGaps()
    {
        timer.setInterval(1);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0)
                worstNs = std::max(worstNs, now - last);
            last = now;
        });
    }
    void start()
    {
        worstNs = 0;
        last = -1;
        clock.start();
        timer.start();
    }
    double stop()
    {
        timer.stop();
        return double(worstNs) / 1e6;
    }
};

// CPU time of the calling thread: what the UI loop itself spent.
double threadCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);

    const std::size_t heapBefore = heapInUse();
    auto record = std::make_unique<ReadingsRecord>();
    feedAlignment(*record);
    malloc_trim(0);
    const std::size_t heapAfter = heapInUse();
    std::printf("RECORD %lld rows of an alignment: %.2f MiB heap in use, %.2f MiB by the record's account "
                "(target <= 8 MiB)\n",
        static_cast<long long>(record->size()), double(heapAfter - heapBefore) / (1 << 20),
        double(record->memoryBytes()) / (1 << 20));

    {
        const std::size_t before = heapInUse();
        ReadingsRecord nonsense;
        feedNonsense(nonsense);
        std::printf("RECORD under new 300-character texts in every message: %lld of %d rows kept, %.2f MiB heap "
                    "in use, %.2f MiB by the record's account\n",
            static_cast<long long>(nonsense.size()), rows, double(heapInUse() - before) / (1 << 20),
            double(nonsense.memoryBytes()) / (1 << 20));
    }

    QTemporaryDir folder;
    LoopGaps gaps;
    double idle = 0;
    double worst = 0;
    double worstCall = 0;
    double slowest = 0;
    double uiCpu = 0;
    qint64 size = 0;
    ReadingsSaver saver;
    for (int run = 0; run < 5; ++run) {
        const QString path = QDir(folder.path()).filePath(QStringLiteral("record-%1.csv").arg(run));
        gaps.start();
        runFor(50);
        QElapsedTimer call;
        const double cpuBefore = threadCpuMs();
        call.start();
        QEventLoop loop;
        bool done = false;
        saver.save(record->copy(), path).then(&loop, [&](const ReadingsSaveResult &result) {
            if (!result.error.isEmpty())
                std::fprintf(stderr, "save failed: %s\n", qPrintable(result.error));
            done = true;
            loop.quit();
        });
        worstCall = std::max(worstCall, double(call.nsecsElapsed()) / 1e6);
        if (!done)
            loop.exec();
        slowest = std::max(slowest, double(call.nsecsElapsed()) / 1e6);
        // The timer's own ticks are in it too.
        uiCpu = std::max(uiCpu, threadCpuMs() - cpuBefore);
        runFor(50);
        worst = std::max(worst, gaps.stop());
        size = QFileInfo(path).size();
        // The same loop for as long without a save: what the machine's load
        // alone does to it.
        gaps.start();
        runFor(int(call.elapsed()) + 50);
        idle = std::max(idle, gaps.stop());
    }
    std::printf("SAVE of %lld rows (%.1f MiB file), 5 runs: longest UI loop stall %.1f ms (the same loop as long "
                "without saving: %.1f ms; "
                "target < 50 ms), the call itself at most %.1f ms, written in at most %.0f ms, UI thread CPU meanwhile "
                "at most %.1f ms\n",
        static_cast<long long>(record->size()), double(size) / (1 << 20), worst, idle, worstCall, slowest, uiCpu);
    std::printf("load average: %s", qPrintable(QString::fromLatin1([] {
        QFile file(QStringLiteral("/proc/loadavg"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unknown\n");
    }())));
    return 0;
}
