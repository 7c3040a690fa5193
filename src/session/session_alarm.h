// The session's own alarms: the moment a silent receiver is declared silent,
// the seconds counted under it, the next attempt to reconnect. Each is set
// for a span of the session's clock; the meter rings it with a QTimer, tests
// ring what is due as they move their clock by hand.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace monitor {

class SessionAlarm
{
public:
    virtual ~SessionAlarm() = default;
    // Rings once, `span` from now; replaces whatever was set before.
    virtual void set(std::chrono::milliseconds span) = 0;
    virtual void cancel() = 0;
    virtual bool isSet() const = 0;
};

// Makes an alarm that calls `ring` when it rings, on the UI loop.
using SessionAlarms = std::function<std::unique_ptr<SessionAlarm>(std::function<void()> ring)>;

// Single-shot QTimers.
SessionAlarms timerAlarms();

} // namespace monitor
