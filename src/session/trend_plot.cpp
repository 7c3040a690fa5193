#include "trend_plot.h"

#include "readouts.h"

#include <algorithm>
#include <cmath>

namespace {

// Half the span given to a range that would otherwise have none.
constexpr double flatHalfSpanDb = 0.5;
constexpr double singleHalfSpanMs = 1000;

void widen(double &low, double &high, double halfSpan)
{
    if (high > low)
        return;
    low -= halfSpan;
    high += halfSpan;
}

// Few enough marks on the y axis to read at a glance, enough to read the line
// against.
constexpr int mostTicks = 6;

// A step between the marks on the y axis: a multiple of a power of ten, and
// the decimals its multiples need.
struct TickStep
{
    double size = 0;
    int decimals = 0;
    qint64 first = 0; // the first and last multiple of it in the range
    qint64 last = -1;
    qint64 count() const { return last - first + 1; }
};

TickStep tickStep(double mantissa, int exponent, double low, double high)
{
    TickStep step;
    step.size = mantissa * std::pow(10.0, exponent);
    step.decimals = std::max(0, -exponent + (mantissa == 2.5 ? 1 : 0));
    // Values on the range's edges count, whatever the rounding of the
    // division left of them.
    constexpr double slack = 1e-9;
    step.first = qint64(std::ceil(low / step.size - slack));
    step.last = qint64(std::floor(high / step.size + slack));
    return step;
}

monitor::TrendTick tickAt(const TickStep &step, qint64 multiple)
{
    const double value = double(multiple) * step.size;
    return { value, monitor::formatFixed(value, step.decimals) + QStringLiteral(" dB") };
}

double between(double from, double to, double progress)
{
    return from + (to - from) * progress;
}

// How many leading points of `before` have scrolled away, given that the rest
// of it reappears at the start of `after`; all of them when none does.
qsizetype droppedCount(const QList<QPointF> &before, const QList<QPointF> &after)
{
    for (qsizetype dropped = 0; dropped < before.size(); ++dropped) {
        const qsizetype kept = before.size() - dropped;
        if (kept <= after.size() && std::equal(before.cbegin() + dropped, before.cend(), after.cbegin()))
            return dropped;
    }
    return before.size();
}

} // namespace

namespace monitor {

TrendPlot plotTrend(const QList<TrendPoint> &trend, double minimumSpan)
{
    TrendPlot plot;
    plot.points.reserve(trend.size());
    for (const TrendPoint &point : trend) {
        // A value that is not finite has no place on the plot and would
        // spoil its ranges.
        if (std::isfinite(point.x) && std::isfinite(point.y))
            plot.points.append(QPointF(point.x, point.y));
    }
    if (plot.points.isEmpty())
        return plot;

    const auto [minX, maxX] = std::minmax_element(
        plot.points.cbegin(), plot.points.cend(), [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
    const auto [minY, maxY] = std::minmax_element(
        plot.points.cbegin(), plot.points.cend(), [](const QPointF &a, const QPointF &b) { return a.y() < b.y(); });
    plot.minX = minX->x();
    plot.maxX = maxX->x();
    plot.minY = minY->y();
    plot.maxY = maxY->y();
    if (plot.maxY - plot.minY < minimumSpan) {
        const double middle = (plot.minY + plot.maxY) / 2;
        plot.minY = middle - minimumSpan / 2;
        plot.maxY = middle + minimumSpan / 2;
    }
    widen(plot.minX, plot.maxX, singleHalfSpanMs);
    widen(plot.minY, plot.maxY, flatHalfSpanDb);
    return plot;
}

QList<TrendTick> trendTicks(const TrendPlot &plot, double finestStep)
{
    const double span = plot.maxY - plot.minY;
    if (plot.points.isEmpty() || !std::isfinite(span) || span <= 0)
        return {};
    // From a hundredth of the span, where there are far too many marks, to
    // a hundred times it, where there is one at most.
    const int spanExponent = int(std::floor(std::log10(span)));
    TickStep finer;
    for (int exponent = spanExponent - 2; exponent <= spanExponent + 2; ++exponent) {
        for (const double mantissa : { 1.0, 2.0, 2.5, 5.0 }) {
            const TickStep step = tickStep(mantissa, exponent, plot.minY, plot.maxY);
            if (step.size >= finestStep && step.count() <= mostTicks && step.count() > 0) {
                QList<TrendTick> ticks;
                ticks.reserve(step.count());
                for (qint64 multiple = step.first; multiple <= step.last; ++multiple)
                    ticks.append(tickAt(step, multiple));
                return ticks;
            }
            if (step.count() > 0)
                finer = step;
        }
    }
    if (finer.count() <= 0)
        return {};
    const double middle = (plot.minY + plot.maxY) / 2;
    return { tickAt(finer, std::clamp(qint64(std::llround(middle / finer.size)), finer.first, finer.last)) };
}

TrendTransition transitionBetween(const TrendPlot &before, const TrendPlot &after)
{
    // With no line on one side there is nothing to grow from or shrink into.
    if (before.points.isEmpty() || after.points.isEmpty())
        return { after, after };

    const qsizetype dropped = droppedCount(before.points, after.points);
    const qsizetype kept = before.points.size() - dropped;
    TrendTransition transition { before, after };
    for (qsizetype i = kept; i < after.points.size(); ++i)
        transition.from.points.append(before.points.last());
    for (qsizetype i = 0; i < dropped; ++i)
        transition.to.points.prepend(after.points.first());
    return transition;
}

TrendPlot transitionFrame(const TrendTransition &transition, double progress)
{
    const TrendPlot &from = transition.from;
    const TrendPlot &to = transition.to;
    TrendPlot frame;
    frame.points.reserve(from.points.size());
    for (qsizetype i = 0; i < from.points.size(); ++i)
        frame.points.append(from.points[i] + (to.points[i] - from.points[i]) * progress);
    frame.minX = between(from.minX, to.minX, progress);
    frame.maxX = between(from.maxX, to.maxX, progress);
    frame.minY = between(from.minY, to.minY, progress);
    frame.maxY = between(from.maxY, to.maxY, progress);
    return frame;
}

QList<QPointF> placeOnScreen(const TrendPlot &plot, const QRectF &area)
{
    // plotTrend() and every stage between two of its drawings give both
    // ranges some width.
    const double xScale = area.width() / (plot.maxX - plot.minX);
    const double yScale = area.height() / (plot.maxY - plot.minY);
    QList<QPointF> placed;
    placed.reserve(plot.points.size());
    for (const QPointF &point : plot.points)
        placed.append(
            { area.left() + (point.x() - plot.minX) * xScale, area.bottom() - (point.y() - plot.minY) * yScale });
    return placed;
}

qsizetype nearestPoint(const QList<QPointF> &screenPoints, QPointF position)
{
    qsizetype best = -1;
    double bestDistance = 0;
    for (qsizetype i = 0; i < screenPoints.size(); ++i) {
        const QPointF delta = screenPoints[i] - position;
        const double distance = QPointF::dotProduct(delta, delta);
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace monitor
