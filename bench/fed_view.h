// A shown calibration view and its session, wired as the home page wires its
// own (every snapshot drawn), fed by a loopback receiver in a thread of its
// own, and watched from outside: what the benchmarks of a report's way from
// the receiver to the screen all start from.
#pragma once

#include "calibration_widget.h"
#include "loopback_peer.h"
#include "meter_observer.h"
#include "monitor_session.h"

#include <QDateTime>
#include <QSize>

#include <memory>

class FedView
{
public:
    // `clock` is the session's time.
    explicit FedView(monitor::MerStatistics::Clock clock = &QDateTime::currentDateTimeUtc);

    // Shows the view at `size` (the dish view with `dish`), points the
    // session at the receiver and runs the loop until they are connected;
    // says why on stderr and returns false if they never are.
    bool start(QSize size, bool dish = false);

    monitor::CalibrationWidget widget;
    monitor::MonitorSession session;
    PeerThread peer;
    // The view's MER row (the dish view's figure in the dish view), and what
    // watches it; there once start() is.
    QLabel *mer = nullptr;
    std::unique_ptr<MeterObserver> observer;
};
