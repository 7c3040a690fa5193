#include "trend_chart.h"

#include "readouts.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QEasingCurve>
#include <QFrame>
#include <QGraphicsLayout>
#include <QLineSeries>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace monitor {

namespace {

constexpr int outerMargin = 10;
constexpr int boxHeight = 300;
constexpr int innerSpace = 50;
constexpr int animationMs = 150;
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

} // namespace

TrendPlot plotTrend(const QList<TrendPoint> &trend)
{
    TrendPlot plot;
    plot.points.reserve(trend.size());
    for (const TrendPoint &point : trend) {
        // Qt Charts drops the whole line when one value is not finite.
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

TrendChart::TrendChart(QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(outerMargin, outerMargin, outerMargin, outerMargin);

    auto *box = new QFrame(this);
    box->setObjectName(QStringLiteral("trendBox"));
    box->setFixedHeight(boxHeight);
    // A light accent blue, the only frame around the plot.
    box->setStyleSheet(QStringLiteral("QFrame#trendBox { border: 1px solid #82B1FF; }"));
    outer->addWidget(box);

    auto *inner = new QVBoxLayout(box);
    inner->setContentsMargins(innerSpace, innerSpace, innerSpace, innerSpace);

    chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins());
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setBackgroundRoundness(0);
    chart->setBackgroundPen(Qt::NoPen);
    chart->setBackgroundBrush(Qt::NoBrush);
    chart->setAnimationOptions(QChart::SeriesAnimations);
    chart->setAnimationDuration(animationMs);
    chart->setAnimationEasingCurve(QEasingCurve(QEasingCurve::Linear));

    lineSeries = new QLineSeries;
    lineSeries->setPointsVisible(true);
    lineSeries->setMarkerSize(9);
    chart->addSeries(lineSeries);

    xAxis = new QValueAxis;
    yAxis = new QValueAxis;
    for (QValueAxis *axis : { xAxis, yAxis }) {
        axis->setLabelsVisible(false);
        axis->setTitleVisible(false);
        axis->setGridLineVisible(true);
        axis->setLineVisible(false);
    }
    chart->addAxis(xAxis, Qt::AlignBottom);
    chart->addAxis(yAxis, Qt::AlignLeft);
    lineSeries->attachAxis(xAxis);
    lineSeries->attachAxis(yAxis);

    view = new QChartView(chart, box);
    view->setFrameShape(QFrame::NoFrame);
    view->setRenderHint(QPainter::Antialiasing);
    view->setStyleSheet(QStringLiteral("background: transparent"));
    inner->addWidget(view);

    connect(lineSeries, &QLineSeries::hovered, this, &TrendChart::showToolTip);
    setTrend({});
}

void TrendChart::setTrend(const QList<TrendPoint> &trend)
{
    const TrendPlot plot = plotTrend(trend);
    xAxis->setRange(plot.minX, plot.maxX);
    yAxis->setRange(plot.minY, plot.maxY);
    lineSeries->replace(plot.points);
}

void TrendChart::showToolTip(const QPointF &value, bool hovering)
{
    if (!hovering) {
        QToolTip::hideText();
        return;
    }
    // Qt reports where the pointer is on the line, not which point it is near.
    const QList<QPointF> points = lineSeries->points();
    QList<QPointF> onScreen;
    onScreen.reserve(points.size());
    for (const QPointF &point : points)
        onScreen.append(chart->mapToPosition(point, lineSeries));
    const qsizetype index = nearestPoint(onScreen, chart->mapToPosition(value, lineSeries));
    if (index < 0)
        return;
    const QPointF &point = points[index];
    const QString time = QDateTime::fromMSecsSinceEpoch(qint64(point.x())).toString(QStringLiteral("HH:mm:ss"));
    const QString text = formatFixed(point.y(), 2) + QStringLiteral(" dB at ") + time;
    const QPoint global = view->mapToGlobal(view->mapFromScene(chart->mapToScene(onScreen[index])));
    QToolTip::showText(global, text, view);
}

} // namespace monitor
