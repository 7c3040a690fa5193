// The calibration view under load: a peer flooding it as fast as loopback
// allows, and many refreshes each carrying many messages. The UI loop must
// keep answering, every usable message must count exactly once, and open
// descriptors and resident memory must come back to where they started.
//
// The sizes come from the environment so that scripts/soak can run the same
// cases far longer than the test suite does:
//   QUARNEL_FLOOD_SECONDS  how long the flood lasts (default 2.5)
//   QUARNEL_REFRESHES      refreshes in the reconnection case (default 100)
//   QUARNEL_MESSAGES       messages spread over those refreshes (default 50000)
#include "calibration_widget.h"
#include "process_stats.h"
#include "raw_peer.h"
#include "session_and_view.h"
#include "test_support.h"
#include "web_socket.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QtTest>

#include <chrono>

using namespace monitor;
using monitor::ViewState;

namespace {

double setting(const char *name, double fallback)
{
    bool ok = false;
    const double value = qEnvironmentVariable(name).toDouble(&ok);
    return ok && value > 0 ? value : fallback;
}

QByteArray textFrame(int mer)
{
    const QByteArray message = testsupport::statusMessage(mer);
    return RawPeer::frameHeader(0x1, quint64(message.size())) + message;
}

// Watches the UI loop from inside: a timer every few milliseconds, and at
// each tick an event posted to the loop, timing how long each waits; and the
// CPU time the UI thread spends between two ticks, which is what keeps a
// timer waiting however busy the machine is otherwise.
class LoopWatch : public QObject
{
public:
    static constexpr int intervalMs = 5;

    LoopWatch()
    {
        clock.start();
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = reliability::threadCpuNs();
            if (lastTick >= 0) {
                worstTimerGapNs = std::max(worstTimerGapNs, now - lastTick);
                worstCpuGapNs = std::max(worstCpuGapNs, cpu - lastCpu);
            }
            lastTick = now;
            lastCpu = cpu;
            ++ticks;
            QMetaObject::invokeMethod(
                this,
                [this, now] {
                    worstPostedNs = std::max(worstPostedNs, clock.nsecsElapsed() - now);
                    ++postedAnswered;
                },
                Qt::QueuedConnection);
            peakResidentKiB = std::max(peakResidentKiB, reliability::residentKiB());
        });
        timer.start(intervalMs);
    }

    double worstTimerGapMs() const { return double(worstTimerGapNs) / 1e6; }
    double worstPostedMs() const { return double(worstPostedNs) / 1e6; }
    double worstCpuGapMs() const { return double(worstCpuGapNs) / 1e6; }

    qint64 ticks = 0;
    qint64 postedAnswered = 0;
    qint64 peakResidentKiB = 0;

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastTick = -1;
    qint64 lastCpu = -1;
    qint64 worstCpuGapNs = 0;
    qint64 worstTimerGapNs = 0;
    qint64 worstPostedNs = 0;
};

} // namespace

class TestLoad : public QObject
{
    Q_OBJECT

private slots:
    void floodKeepsTheLoopAnsweringAndCountsEachMessageOnce();
    void refreshesAndMessagesReturnToStartingLevel();
};

void TestLoad::floodKeepsTheLoopAnsweringAndCountsEachMessageOnce()
{
    const auto duration = std::chrono::duration<double>(setting("QUARNEL_FLOOD_SECONDS", 2.5));
    std::atomic<int> sent { 0 };
    std::atomic<bool> done { false };
    RawPeer peer([&](RawPeer &self) {
        constexpr int batch = 64;
        const auto end = std::chrono::steady_clock::now() + duration;
        int next = 0;
        while (std::chrono::steady_clock::now() < end) {
            QByteArray frames;
            for (int i = 0; i < batch; ++i)
                frames += textFrame(next + i); // every MER distinct and usable
            if (!self.send(frames))
                break;
            next += batch;
            sent = next;
        }
        done = true;
        self.waitForHangUp();
    });
    QVERIFY(peer.port());

    testsupport::SessionAndView meter;
    meter.widget.show();
    const qint64 residentBefore = reliability::residentKiB();
    LoopWatch watch;
    QElapsedTimer clock;
    clock.start();
    meter.session.setHost(peer.url());
    QTRY_VERIFY_WITH_TIMEOUT(done, int(duration.count() * 1000) + 60000);
    QTRY_COMPARE_WITH_TIMEOUT(meter.session.snapshot().presented, quint64(sent.load()), 60000);
    const double seconds = double(clock.elapsed()) / 1000;

    const int total = sent;
    qInfo("flood: %d messages sent in %.1f s, all presented after %.1f s (%.0f per second); worst timer gap %.1f ms "
          "(%.1f ms of the UI thread's CPU time), worst posted-event wait %.1f ms, "
          "%lld of %lld posted events answered; resident memory %lld KiB before, peak %lld KiB (%+lld KiB)",
        total, duration.count(), seconds, total / seconds, watch.worstTimerGapMs(), watch.worstCpuGapMs(),
        watch.worstPostedMs(), watch.postedAnswered, watch.ticks, residentBefore, watch.peakResidentKiB,
        watch.peakResidentKiB - residentBefore);

    QVERIFY(total > 0);
    QCOMPARE(meter.session.snapshot().view, ViewState::Readouts);
    QCOMPARE(meter.session.merSamples().size(), std::min(std::size_t(total), MerStatistics::windowSize));
    QCOMPARE(meter.session.merSamples().back(), (total - 1) / 10.0);
    // The loop keeps answering: the longest the UI thread works between two
    // ticks of its timer, in its own CPU time, which a busy machine does not
    // lengthen (the flood keeps the socket's buffer full either way, so each
    // turn has as much to read). Measured on a 2-core slice (taskset -c 0,1)
    // with two busy loops beside it, and on the whole machine: at most 50 ms
    // (43-50 ms) in the normal build, 217 ms (114-217 ms) with the
    // sanitizers; the bounds leave about 4 times that.
    const double cpuBoundMs = reliability::memoryFiguresMeaningful() ? 200 : 800;
    QVERIFY2(watch.worstCpuGapMs() < cpuBoundMs,
        qPrintable(QStringLiteral("%1 ms of CPU time between two ticks").arg(watch.worstCpuGapMs())));
    // Not a timing: only a loop that is stuck fails this. The same runs saw
    // at most 132 ms (normal) and 431 ms (sanitizers) between two ticks on
    // the wall clock, which a busy machine stretches without bound.
    QVERIFY2(watch.worstTimerGapMs() < 10000, qPrintable(QString::number(watch.worstTimerGapMs())));
    QVERIFY(watch.postedAnswered >= watch.ticks - 1);
    // And it ticks at all: a loop kept to the socket alone would not tick
    // until the flood is over, leaving no gap to measure. At 5 ms a tick,
    // at least one in 50 (Linux saw 326 ticks in 2.6 s, Wine 92 to 167).
    QVERIFY2(watch.ticks >= qint64(seconds * 1000 / (50 * LoopWatch::intervalMs)),
        qPrintable(QStringLiteral("%1 ticks in %2 s").arg(watch.ticks).arg(seconds)));
    // The flood's buffers come and go, and the peak grows slowly with the
    // flood's length: in the same runs it stayed at most 4.8 MiB (4.0-4.8 MiB)
    // above where it started after 2.5 s, 4.3 MiB on Debian 13 and 3 MiB
    // under Wine, and scripts/soak's 10 s saw 9.6 MiB. The bound is 4 times
    // the line through those figures (3.2 MiB + 0.64 MiB a second): 19 MiB
    // for the suite's 2.5 s, 38 MiB for the soak's 10 s.
    const qint64 memoryBoundKiB = qint64(4 * (3.2 + 0.64 * duration.count()) * 1024);
    if (reliability::memoryFiguresMeaningful())
        QVERIFY2(watch.peakResidentKiB - residentBefore < memoryBoundKiB,
            qPrintable(QStringLiteral("%1 KiB").arg(watch.peakResidentKiB - residentBefore)));
}

void TestLoad::refreshesAndMessagesReturnToStartingLevel()
{
    const int refreshes = int(setting("QUARNEL_REFRESHES", 100));
    const int perConnection = std::max(1, int(setting("QUARNEL_MESSAGES", 50000)) / refreshes);
    RawPeer peer([perConnection](RawPeer &self) {
        QByteArray frames;
        for (int i = 0; i < perConnection; ++i)
            frames += textFrame(i);
        if (self.send(frames))
            self.waitForHangUp();
    });
    QVERIFY(peer.port());

    testsupport::SessionAndView meter;
    const auto liveSockets = [&meter] { return meter.session.findChildren<ws::WebSocket *>().size(); };
    const auto refresh = [&](quint64 round) {
        meter.session.setHost(peer.url());
        QTRY_COMPARE_WITH_TIMEOUT(meter.session.snapshot().presented, round * perConnection, 30000);
        QTRY_COMPARE(liveSockets(), 1);
    };

    // The first round pays for what is made once per process.
    refresh(1);
    QTRY_COMPARE(peer.scriptsFinished(), 0);
    const int descriptorsBefore = reliability::openDescriptors();
    const qint64 residentBefore = reliability::residentKiB();

    QElapsedTimer clock;
    clock.start();
    for (int round = 2; round <= refreshes; ++round)
        refresh(quint64(round));
    const double seconds = double(clock.elapsed()) / 1000;

    // The previous connections are gone on both ends before counting.
    QTRY_COMPARE_WITH_TIMEOUT(peer.scriptsFinished(), refreshes - 1, 10000);
    if (descriptorsBefore >= 0)
        QTRY_COMPARE(reliability::openDescriptors(), descriptorsBefore);
    else
        qInfo("this system does not count the process's open handles: descriptors not compared");
    const qint64 residentAfter = reliability::residentKiB();
    qInfo("reconnections: %d refreshes, %llu messages in %.1f s; descriptors %d before, %d after; resident memory "
          "%lld KiB before, %lld KiB after (%+lld KiB)",
        refreshes, meter.session.snapshot().presented, seconds, descriptorsBefore, reliability::openDescriptors(),
        residentBefore, residentAfter, residentAfter - residentBefore);

    QCOMPARE(meter.session.snapshot().presented, quint64(refreshes) * perConnection);
    QCOMPARE(peer.connectionsAccepted(), refreshes);
    if (reliability::memoryFiguresMeaningful())
        QVERIFY2(residentAfter - residentBefore < 8 * 1024,
            qPrintable(QStringLiteral("grew by %1 KiB").arg(residentAfter - residentBefore)));
}

QUARNEL_TEST_MAIN(TestLoad)
#include "tst_load.moc"
