// The MER sample window, its running average and the trend series of that
// average. Plain code with an injectable clock, so it can be tested without a
// window and without waiting.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <deque>
#include <functional>

namespace monitor {

// One point of the trend: x is wall-clock milliseconds since the Unix epoch,
// y the average MER in dB rounded to two decimals (not a number while no
// sample has been accepted).
struct TrendPoint
{
    double x = 0;
    double y = 0;
};

class MerStatistics
{
public:
    using Clock = std::function<QDateTime()>;

    static constexpr std::size_t windowSize = 200;
    static constexpr qsizetype trendLength = 20;
    // A new trend point needs more than this many whole seconds since the last.
    static constexpr qint64 trendIntervalSeconds = 2;

    struct StepResult
    {
        double average = 0;
        bool trendChanged = false;
    };

    // Notes the current time as the start of the first trend interval. The
    // clock is read once per message: UTC, because the local time costs a
    // look at the time-zone file on every call.
    explicit MerStatistics(Clock clock = &QDateTime::currentDateTimeUtc);

    // Takes one message's MER as sent (tenths of a dB). Runs once per message.
    StepResult step(double rawMer);

    bool windowFull() const { return merSamples.size() >= windowSize; }

    // Accepted samples in dB, oldest first; at most windowSize.
    std::deque<double> merSamples;
    // Trend of the average, oldest first; at most trendLength.
    QList<TrendPoint> merTrend;
    // When the last trend point was taken (or the statistics were created).
    QDateTime previousTime;

private:
    Clock clock;
};

} // namespace monitor
