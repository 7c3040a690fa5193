// What the trend chart draws, worked out without a window: the points and axis
// ranges of a trend, the values marked on its y axis, the drawings on the way
// from one trend to the next, and where a drawing lands on the screen.
#pragma once

#include "mer_statistics.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

namespace monitor {

// What the chart draws for a trend: the plottable points and axis ranges that
// always have some width, so a single point or a flat line still shows.
struct TrendPlot
{
    QList<QPointF> points;
    double minX = 0;
    double maxX = 1;
    double minY = 0;
    double maxY = 1;
};

// The y range is fitted to the data, and spans at least `minimumSpan` dB
// centred on the data when the data spans less: a small wander then looks as
// small as it is instead of filling the height.
TrendPlot plotTrend(const QList<TrendPoint> &trend, double minimumSpan = 0);

// In the dish view, wherever it is drawn, a wander of a few hundredths of a
// dB is noise, not a trend: the y axis spans at least this much.
constexpr double dishViewSpanDb = 1;

// A value marked on the y axis and its label, e.g. 12.25 and "12.25 dB".
struct TrendTick
{
    double value = 0;
    QString text;
};

// The marks on the y axis of `plot`: the multiples within its y range of the
// smallest step of 1, 2, 2.5 or 5 times a power of ten that is no finer than
// `finestStep` and gives one to six of them, labelled with as many decimals
// as that step needs. Where no such step has one in the range (a plot shorter
// than `finestStep`), the mark nearest the middle of the coarsest finer step
// that has any stands alone. None for a plot without points, whose range
// measures nothing.
QList<TrendTick> trendTicks(const TrendPlot &plot, double finestStep = 0);

// The change from one drawing to the next as two drawings with one entry per
// point that is on screen at any stage of it. A point that leaves ends on the
// first point of the new drawing, one that arrives starts on the last point of
// the old, so every stage draws a whole line: it starts as the old drawing
// (with a point doubled), ends as the new one, and never has fewer points.
struct TrendTransition
{
    TrendPlot from;
    TrendPlot to;
};

TrendTransition transitionBetween(const TrendPlot &before, const TrendPlot &after);

// The drawing `progress` (0 to 1) of the way through a transition.
TrendPlot transitionFrame(const TrendTransition &transition, double progress);

// Where the points of `plot` land when its ranges span `area` on screen:
// the lowest value on the bottom edge, the highest on the top one.
QList<QPointF> placeOnScreen(const TrendPlot &plot, const QRectF &area);

// Index of the plotted point nearest to `position`, measured on screen, or -1.
qsizetype nearestPoint(const QList<QPointF> &screenPoints, QPointF position);

} // namespace monitor
