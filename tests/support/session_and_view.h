// A monitor session and the calibration view that draws it, wired as the home
// page wires its own: every snapshot drawn, a click on the peak row starting
// the peak again. For the tests of the view without the window around it.
#pragma once

#include "calibration_widget.h"
#include "monitor_session.h"

#include <QDateTime>
#include <QObject>

#include <utility>

namespace testsupport {

class SessionAndView
{
public:
    explicit SessionAndView(monitor::MerStatistics::Clock clock = &QDateTime::currentDateTimeUtc)
        : session(nullptr, std::move(clock))
    {
        QObject::connect(
            &session, &monitor::MonitorSession::snapshotChanged, &widget, &monitor::CalibrationWidget::draw);
        QObject::connect(&widget, &monitor::CalibrationWidget::peakRestartRequested, &session,
            &monitor::MonitorSession::restartPeak);
        widget.draw(session.snapshot());
    }

    monitor::CalibrationWidget widget;
    // Declared last, so that it goes first, as the page's does.
    monitor::MonitorSession session;
};

} // namespace testsupport
