// Time that a test moves by hand: the session's clock, and its alarms rung
// when the clock passes them, each at its own time and in order, so that a
// silence of ten minutes takes no time at all.
#pragma once

#include "session_alarm.h"

#include <QDateTime>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace testsupport {

class ManualTime
{
public:
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

    std::function<QDateTime()> clock()
    {
        return [this] { return now; };
    }

    monitor::SessionAlarms alarms()
    {
        return [this](std::function<void()> ring) { return std::make_unique<Alarm>(this, std::move(ring)); };
    }

    // Moves the clock `ms` on, ringing what falls due on the way.
    void advance(qint64 ms)
    {
        const QDateTime end = now.addMSecs(ms);
        while (Alarm *next = nextDue(end)) {
            now = *next->due;
            next->due.reset();
            next->ring();
        }
        now = end;
    }

    // Alarms set and not yet rung: what would wake the program up.
    int pending() const
    {
        return int(std::count_if(set.cbegin(), set.cend(), [](const Alarm *alarm) { return alarm->due.has_value(); }));
    }

    // When the next alarm rings, if one is set.
    std::optional<QDateTime> nextRing() const
    {
        std::optional<QDateTime> first;
        for (const Alarm *alarm : set) {
            if (alarm->due && (!first || *alarm->due < *first))
                first = alarm->due;
        }
        return first;
    }

private:
    struct Alarm final : monitor::SessionAlarm
    {
        Alarm(ManualTime *time, std::function<void()> ring)
            : time(time)
            , ring(std::move(ring))
        {
            time->set.push_back(this);
        }
        ~Alarm() override { std::erase(time->set, this); }
        void set(std::chrono::milliseconds span) override
        {
            due = time->now.addMSecs(std::max<qint64>(0, qint64(span.count())));
        }
        void cancel() override { due.reset(); }
        bool isSet() const override { return due.has_value(); }

        ManualTime *time;
        std::function<void()> ring;
        std::optional<QDateTime> due;
    };

    Alarm *nextDue(const QDateTime &end)
    {
        Alarm *first = nullptr;
        for (Alarm *alarm : set) {
            if (alarm->due && *alarm->due <= end && (!first || *alarm->due < *first->due))
                first = alarm;
        }
        return first;
    }

    std::vector<Alarm *> set;
};

} // namespace testsupport
