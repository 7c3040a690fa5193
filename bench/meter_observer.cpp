/*
 * Measures how soon a view shows the messages sent to it. Each arriving message leaves its send
 * stamp in a queue, and the next paint of the watched row turns the queued stamps into latencies.
 * flood() builds a run on this: it clears the observer, starts a loop probe, has the peer send,
 * spins a nested event loop until the messages are presented, then derives rates from counter and
 * clock differences. The observer's lists have no lock, so they belong to the thread running that
 * loop.
 */
#include "meter_observer.h"

#include "loopback_peer.h"
#include "process_stats.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <ctime>

MeterObserver::MeterObserver(QLabel *merRow)
    : mer(merRow)
{
    mer->installEventFilter(this);
}

void MeterObserver::follow(ws::WebSocket *socket)
{
    connect(socket, &ws::WebSocket::textMessageBytesReceived, this, &MeterObserver::onMessage);
}

// The running total in presented is kept, so flood() sets its target relative to it: 500 so far
// plus 1000 wanted gives 1500.
void MeterObserver::clear()
{
    latenciesMs.clear();
    unpainted.clear();
    paints = 0;
}

void MeterObserver::onMessage(const QByteArray &text)
{
    ++presented;
    lastPresentedNs = nowNs();
    if (const std::uint64_t sent = StatusReport::sentNsOf(text))
        unpainted.append(sent);
}

bool MeterObserver::eventFilter(QObject *watched, QEvent *event)
{
    // A paint of the row shows the newest text, so every message presented
    // since the last paint is on screen now (or superseded by a newer one).
    if (watched == mer && event->type() == QEvent::Paint) {
        const std::uint64_t now = nowNs();
        ++paints;
        for (const std::uint64_t sent : std::as_const(unpainted))
            latenciesMs.append(double(now - sent) / 1e6);
        unpainted.clear();
    }
    // False passes the event on; true would keep the row from being painted.
    return false;
}

bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    // A real event loop rather than processEvents(): only inside one are the
    // meter's deleteLater() calls carried out, as they are in the program.
    QEventLoop loop;
    bool met = false;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            met = true;
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(5);
    loop.exec();
    // The second call catches a condition met between the last 5 ms check and the timeout.
    return met || done();
}

// The thread starts in the initialiser list and uses the other members at once, so poster has to
// stay declared last.
LoopProbe::LoopProbe(int periodMs)
    : poster([this, periodMs] {
        while (!stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
            const std::uint64_t posted = nowNs();
            // Queued to the thread target lives in, so appends to delays happen there and need no
            // lock.
            QMetaObject::invokeMethod(
                &target, [this, posted] { delays.append(double(nowNs() - posted) / 1e6); }, Qt::QueuedConnection);
        }
    })
{ }

LoopProbe::~LoopProbe()
{
    stopping = true;
    // The thread uses target, so it must end before the members are destroyed; this can wait out
    // one sleep of periodMs.
    poster.join();
    // Stamps still queued die with `target`.
}

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

double threadCpuSeconds()
{
    return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

double processCpuSeconds()
{
    return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

bool seedReceiverAddress(const QString &configRoot, const QString &address)
{
    QDir().mkpath(configRoot + QStringLiteral("/Quarnel"));
    QFile seed(configRoot + QStringLiteral("/Quarnel/DishCalibration.conf"));
    // WriteOnly truncates, so settings already in the file are replaced.
    if (!seed.open(QIODevice::WriteOnly))
        return false;
    return seed.write("[General]\nquarnel_host=" + address.toUtf8() + "\n") > 0;
}

FloodRun flood(PeerThread &peer, MeterObserver &observer, qint64 count)
{
    observer.clear();
    const qint64 target = observer.presented + count;
    LoopProbe probe;
    const double thread0 = threadCpuSeconds();
    const double process0 = processCpuSeconds();
    const std::uint64_t start = nowNs();
    peer.post([receiver = peer.peer(), count] { receiver->flood(count); });
    if (!runUntil([&] { return observer.presented >= target; }, 600000))
        std::fprintf(stderr, "flood: only %lld of %lld presented\n", observer.presented - (target - count), count);
    FloodRun run;
    // Timed to the last message rather than to now, which leaves out runUntil's polling delay:
    // 10000 messages in 2e9 ns give 5000 per second.
    run.perSecond = double(count) / (double(observer.lastPresentedNs - start) / 1e9);
    run.threadCpuUs = (threadCpuSeconds() - thread0) / double(count) * 1e6;
    run.processCpuUs = (processCpuSeconds() - process0) / double(count) * 1e6;
    QList<double> delays = probe.delaysMs();
    // percentile() sorts delays in place, which is what makes last() below the maximum.
    run.loopP99Ms = procstats::percentile(delays, 0.99);
    run.loopMaxMs = delays.isEmpty() ? 0 : delays.last();
    run.paints = observer.paints;
    return run;
}
