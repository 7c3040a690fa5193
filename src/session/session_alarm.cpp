#include "session_alarm.h"

#include <QTimer>

namespace monitor {

namespace {

class TimerAlarm final : public SessionAlarm
{
public:
    explicit TimerAlarm(std::function<void()> ring)
    {
        timer.setSingleShot(true);
        // A coarse timer may ring up to 5 % early, before the second it
        // was set for has turned, and would then ring again for the rest.
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, std::move(ring));
    }

    void set(std::chrono::milliseconds span) override { timer.start(std::max(span, std::chrono::milliseconds(0))); }
    void cancel() override { timer.stop(); }
    bool isSet() const override { return timer.isActive(); }

private:
    QTimer timer;
};

} // namespace

SessionAlarms timerAlarms()
{
    return [](std::function<void()> ring) { return std::make_unique<TimerAlarm>(std::move(ring)); };
}

} // namespace monitor
