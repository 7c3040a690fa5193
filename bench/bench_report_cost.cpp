// What one report costs from its bytes to its pixels, counted in
// instructions under callgrind: a shown calibration view (a window of
// 960x700, or the dish view at 1366x768 with --dish) fed by a loopback
// receiver in another thread, one report at a time, slowly enough that each
// is painted on its own. Run it on a real X server (Xvfb) with
//
//   valgrind --tool=callgrind --collect-atstart=no --separate-threads=yes
//       bench_report_cost [--reports N] [--dish]
//
// Callgrind then writes two profiles for the UI thread: "reports", the
// measured reports, and "parse", the same count of bare
// QJsonDocument::fromJson calls of the same bytes. Divide each by the count;
// their ratio is a report's cost against the parse. Outside callgrind it
// runs the same way and only prints the counts.
//
// The count is of the real rate, however much callgrind slows the program
// down. The session's clock is moved by hand, 1/rate (50 ms at 20 a second)
// at each report, so that its trend points come every so many reports as in
// the meter at that rate (one a 3 s, every 60th report at 20 a second), not
// every so many seconds of the slowed run. The chart's animations run on
// that time too, through an animation driver: each report's 50 ms owes the
// frames a 60 Hz screen would show in them, which are driven one after
// another, each painted before the next, so that a move of 150 ms paints its
// 9 frames, as it does in real time.
#include "bench_arguments.h"
#include "fed_view.h"
#include "figure_label.h"
#include "receiver_connection.h"
#include "trend_chart.h"

#include <QAnimationDriver>
#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QLabel>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

using namespace monitor;

namespace {

struct Options
{
    explicit Options(const BenchArguments &arguments)
        : reports(qint64(arguments.number(QLatin1String("--reports"), 100)))
        , warmUp(qint64(arguments.number(QLatin1String("--warm-up"), 260)))
        , perSecond(arguments.number(QLatin1String("--rate"), 20))
        , dish(arguments.has(QLatin1String("--dish")))
        , cpuSeconds(arguments.number(QLatin1String("--cpu-seconds"), 0))
    { }

    qint64 reports;
    // Past the average's 200 samples, so that its colour is settled.
    qint64 warmUp;
    double perSecond;
    bool dish;
    // With --cpu-seconds S: instead, the UI thread's CPU over S seconds at
    // each of 10, 100 and 1,000 reports a second.
    double cpuSeconds;
};

// Runs the event loop until `done` says so on a paint of `row`, or
// `timeoutMs` passes. Nothing polls meanwhile: the loop wakes only for the
// meter's own work, which is what is counted.
class PaintWait : public QObject
{
public:
    PaintWait(QWidget *row, std::function<bool()> done)
        : row(row)
        , done(std::move(done))
    {
        row->installEventFilter(this);
    }
    ~PaintWait() override { row->removeEventFilter(this); }

    bool wait(int timeoutMs)
    {
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeout.start(timeoutMs);
        loop.exec();
        return met;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == row && event->type() == QEvent::Paint && done()) {
            met = true;
            loop.quit();
        }
        return false;
    }

private:
    QWidget *row;
    std::function<bool()> done;
    QEventLoop loop;
    bool met = false;
};

// Lets the loop run for `ms` with one timer.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The time of the reports, moved by hand: the session's clock, and the
// animations' frames. `report()` moves it on by one report's span; the
// frames that span owes a screen of 60 Hz are then driven one at a time, the
// next once the chart has painted the last (or, if a frame changes nothing
// painted, a moment later).
class ReportTime : public QAnimationDriver
{
public:
    explicit ReportTime(double perSecond)
        : span(qint64(std::lround(1000 / perSecond)))
    {
        next.setSingleShot(true);
        QObject::connect(&next, &QTimer::timeout, this, &ReportTime::frame);
        qApp->installEventFilter(this);
    }
    ~ReportTime() override { qApp->removeEventFilter(this); }

    // The chart whose paints end a frame.
    void watch(QWidget *trendChart) { chart = trendChart; }

    std::function<QDateTime()> clock()
    {
        return [this] { return epoch.addMSecs(nowMs); };
    }

    void report()
    {
        nowMs += span;
        drive();
    }

    // Whether every frame the reports so far owe has been driven.
    bool caughtUp() const { return !isRunning() || dueMs() > nowMs; }
    // Called when the frames have caught up with the reports.
    std::function<void()> onCaughtUp;
    qint64 frames = 0;

protected:
    qint64 elapsed() const override { return frameMs - startedMs; }
    void start() override
    {
        startedMs = nowMs;
        frameMs = nowMs;
        framesSinceStart = 0;
        QAnimationDriver::start();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (waiting && chart && event->type() == QEvent::Paint && watched->isWidgetType()
            && (watched == chart || chart->isAncestorOf(static_cast<QWidget *>(watched)))) {
            // The next frame once this paint is over.
            waiting = false;
            next.start(0);
        }
        return false;
    }

private:
    qint64 dueMs() const { return startedMs + (framesSinceStart + 1) * 1000 / 60; }

    void drive()
    {
        if (!waiting && !next.isActive() && isRunning() && dueMs() <= nowMs)
            next.start(0);
    }

    void frame()
    {
        if (caughtUp()) {
            if (onCaughtUp)
                onCaughtUp();
            return;
        }
        ++framesSinceStart;
        ++frames;
        frameMs = startedMs + framesSinceStart * 1000 / 60;
        waiting = true;
        advance();
        // A frame that paints nothing: the next a moment later.
        next.start(20);
    }

    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    const qint64 span;
    QWidget *chart = nullptr;
    QTimer next;
    qint64 nowMs = 0;
    qint64 startedMs = 0;
    qint64 frameMs = 0;
    qint64 framesSinceStart = 0;
    bool waiting = false;
};

// Sends `count` reports at the given rate and waits until the last is painted
// and a while has passed since.
bool paced(
    PeerThread &peer, MeterObserver &observer, QWidget *row, qint64 count, double perSecond, ReportTime *time = nullptr)
{
    const qint64 target = observer.presented + count;
    PaintWait painted(row, [&] { return observer.presented >= target; });
    peer.post([receiver = peer.peer(), count, perSecond] { receiver->pace(count, perSecond); });
    bool met = painted.wait(int(double(count) / perSecond * 3000) + 10000);
    if (time && !time->caughtUp()) {
        // And the frames the last reports owe, so that every move in the
        // count is whole.
        QEventLoop frames;
        time->onCaughtUp = [&frames] { frames.quit(); };
        QTimer::singleShot(10000, &frames, &QEventLoop::quit);
        frames.exec();
        time->onCaughtUp = nullptr;
        met = met && time->caughtUp();
    }
    settle(100);
    return met;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const Options options(BenchArguments(QApplication::arguments()));

    // Counted at the report's rate; the shares of the CPU in real time.
    std::unique_ptr<ReportTime> time;
    if (options.cpuSeconds <= 0) {
        time = std::make_unique<ReportTime>(options.perSecond);
        time->install();
    }
    FedView fed(time ? time->clock() : MerStatistics::Clock(&QDateTime::currentDateTimeUtc));
    if (time)
        time->watch(fed.widget.trendChart());
    if (!fed.start(options.dish ? QSize(1366, 768) : QSize(960, 700), options.dish))
        return 1;
    PeerThread &peer = fed.peer;
    MeterObserver &observer = *fed.observer;
    QLabel *mer = fed.mer;
    if (time) {
        // After the session's own handler: the report is taken at the time it
        // came, then the time moves on.
        QObject::connect(fed.session.connection().socket(), &ws::WebSocket::textMessageBytesReceived, time.get(),
            [&time] { time->report(); });
    }

    // Warm-up: fonts, glyphs, the average's window.
    if (!paced(peer, observer, mer, options.warmUp, options.perSecond, time.get())) {
        std::fprintf(stderr, "warm-up: not every report arrived\n");
        return 1;
    }
    observer.clear();
    if (time)
        time->frames = 0;

    if (options.cpuSeconds > 0) {
        for (const double rate : { 10.0, 100.0, 1000.0 }) {
            observer.clear();
            const auto count = qint64(rate * options.cpuSeconds);
            const double thread0 = threadCpuSeconds();
            const std::uint64_t start = nowNs();
            const bool all = paced(peer, observer, mer, count, rate);
            const double wall = double(nowNs() - start) / 1e9;
            std::printf("CPU %5.0f reports/s: UI thread %.2f%% of a core over %.1f s, %lld paints of the MER%s\n", rate,
                100 * (threadCpuSeconds() - thread0) / wall, wall, static_cast<long long>(observer.paints),
                all ? "" : " (not all presented)");
        }
        return 0;
    }

    CALLGRIND_TOGGLE_COLLECT;
    const bool allThere = paced(peer, observer, mer, options.reports, options.perSecond, time.get());
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("reports");
    const qint64 paints = observer.paints;
    const qint64 frames = time ? time->frames : 0;

    StatusReport report;
    report.stamp(1, nowNs(), 123);
    const QByteArray bytes = report.bytes();
    CALLGRIND_TOGGLE_COLLECT;
    for (qint64 i = 0; i < options.reports; ++i) {
        QJsonDocument document = QJsonDocument::fromJson(bytes);
        if (document.isNull())
            return 1;
    }
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT("parse");

    std::printf("platform %s, %s, %lld reports at %.0f/s (%s), %lld paints of the MER\n",
        qPrintable(QApplication::platformName()), options.dish ? "dish view 1366x768" : "window 960x700",
        static_cast<long long>(options.reports), options.perSecond, allThere ? "all presented" : "NOT all presented",
        static_cast<long long>(paints));
    std::printf("frames of the chart's moves: %lld, at 60 Hz in the reports' time\n", static_cast<long long>(frames));
    std::printf("glyph images of the figures: %lld, %.0f KiB\n", static_cast<long long>(FigureLabel::cachedGlyphs()),
        double(FigureLabel::cachedGlyphBytes()) / 1024);
    return allThere ? 0 : 1;
}
