// Watches a calibration view from the outside: which stamped messages it has
// presented, and when the MER row is next painted after each of them.
#pragma once

#include "status_report.h"
#include "web_socket.h"

#include <QLabel>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class MeterObserver : public QObject
{
public:
    explicit MeterObserver(QLabel *merRow);

    // Counts the messages of `socket`. Connected after the view's own handler,
    // so it runs once the view has presented the message; to the bytes, as the
    // meter is, so that no text is decoded that the meter would not decode.
    void follow(ws::WebSocket *socket);
    void clear();

    qint64 presented = 0;
    qint64 paints = 0;
    std::uint64_t lastPresentedNs = 0;
    // Send-to-painted milliseconds for each message presented since clear().
    QList<double> latenciesMs;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onMessage(const QByteArray &text);

    QLabel *mer = nullptr;
    QList<std::uint64_t> unpainted;
};

// Runs the event loop until `done` holds or `timeoutMs` passes; false on
// timeout. Wakes at least every few milliseconds so that conditions changed
// by other threads are seen.
bool runUntil(const std::function<bool()> &done, int timeoutMs);

// Posts a stamped event to the UI loop every `periodMs` from another thread
// and collects how late each is handled: how long the loop keeps someone
// waiting while it is busy.
class LoopProbe
{
public:
    explicit LoopProbe(int periodMs = 10);
    ~LoopProbe();
    QList<double> delaysMs() const { return delays; }

private:
    QObject target;
    QList<double> delays;
    std::atomic<bool> stopping { false };
    std::thread poster;
};

class PeerThread;

// One flood: `count` reports from the peer as fast as the connection drains,
// with the UI loop probed meanwhile.
struct FloodRun
{
    double perSecond = 0;
    double threadCpuUs = 0;
    double processCpuUs = 0;
    double loopP99Ms = 0;
    double loopMaxMs = 0;
    qint64 paints = 0;
};
FloodRun flood(PeerThread &peer, MeterObserver &observer, qint64 count);

// Writes the receiver address into a per-user store under `configRoot` (what
// XDG_CONFIG_HOME names), as an earlier run of the meter would have left it.
bool seedReceiverAddress(const QString &configRoot, const QString &address);

// CPU seconds used so far by the calling thread, and by the whole process.
double threadCpuSeconds();
double processCpuSeconds();
