#include "trend_plot.h"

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

TrendPlot plotTrend(const QList<TrendPoint> &trend)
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
    widen(plot.minX, plot.maxX, singleHalfSpanMs);
    widen(plot.minY, plot.maxY, flatHalfSpanDb);
    return plot;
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
