#include "mer_statistics.h"

#include <QString>

#include <cmath>
#include <cstdlib>
#include <numeric>

namespace monitor {

namespace {

// The average as a trend point holds it: rounded to two decimals the way its
// fixed-point text rounds (the exact binary value to the nearest hundredth),
// which multiplying by 100 and rounding would not always match.
double roundToHundredths(double value)
{
    if (!std::isfinite(value))
        return value;
    return QString::number(value, 'f', 2).toDouble();
}

} // namespace

MerStatistics::MerStatistics(Clock clock)
    : clock(std::move(clock))
{
    previousTime = this->clock();
}

MerStatistics::StepResult MerStatistics::step(double rawMer)
{
    if (rawMer >= 0)
        merSamples.push_back(rawMer / 10);
    if (merSamples.size() > windowSize)
        merSamples.pop_front();

    // Summed afresh, oldest first, so the figure never drifts from the window.
    const double sum = std::accumulate(merSamples.cbegin(), merSamples.cend(), 0.0);
    const double average = sum / double(merSamples.size());

    bool trendChanged = false;
    const QDateTime now = clock();
    // Whole seconds, truncated toward zero; a clock set back counts as well.
    const qint64 elapsed = std::llabs(previousTime.msecsTo(now) / 1000);
    if (elapsed > trendIntervalSeconds) {
        merTrend.append(TrendPoint { double(now.toMSecsSinceEpoch()), roundToHundredths(average) });
        previousTime = now;
        trendChanged = true;
    }
    if (merTrend.size() > trendLength)
        merTrend.removeFirst();

    return { average, trendChanged };
}

} // namespace monitor
