// Row 3 of the calibration view: the trend of the average MER as a line chart.
#pragma once

#include "mer_statistics.h"

#include <QList>
#include <QPointF>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
QT_END_NAMESPACE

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

TrendPlot plotTrend(const QList<TrendPoint> &trend);

// Index of the plotted point nearest to `position`, measured on screen, or -1.
qsizetype nearestPoint(const QList<QPointF> &screenPoints, QPointF position);

class TrendChart : public QWidget
{
    Q_OBJECT

public:
    explicit TrendChart(QWidget *parent = nullptr);

    // Redraws from the given trend; call only when the trend has changed.
    void setTrend(const QList<TrendPoint> &trend);

    QLineSeries *series() const { return lineSeries; }
    QValueAxis *axisX() const { return xAxis; }
    QValueAxis *axisY() const { return yAxis; }
    QChartView *chartView() const { return view; }

private:
    void showToolTip(const QPointF &value, bool hovering);

    QChartView *view = nullptr;
    QChart *chart = nullptr;
    QLineSeries *lineSeries = nullptr;
    QValueAxis *xAxis = nullptr;
    QValueAxis *yAxis = nullptr;
};

} // namespace monitor
