// Row 3 of the calibration view: the trend of the average MER as a line chart.
#pragma once

#include "mer_statistics.h"
#include "trend_plot.h"

#include <QList>
#include <QPointF>
#include <QVariantAnimation>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QBoxLayout;
class QFrame;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
QT_END_NAMESPACE

namespace monitor {

class TrendChart : public QWidget
{
    Q_OBJECT

public:
    explicit TrendChart(QWidget *parent = nullptr);

    // Moves the drawing to the given trend over 150 ms; call only when the
    // trend has changed.
    void setTrend(const QList<TrendPoint> &trend);

    // Height of the box when the rows fill the screen and the chart takes
    // what they leave: no less than this, and a narrower inner space.
    static constexpr int compactHeight = 120;
    void setFillsHeight(bool on);
    QSize sizeHint() const override;

    QLineSeries *series() const { return lineSeries; }
    QValueAxis *axisX() const { return xAxis; }
    QValueAxis *axisY() const { return yAxis; }
    QChartView *chartView() const { return view; }

private:
    void draw(const TrendPlot &plot);
    void showToolTip(const QPointF &value, bool hovering);

    bool fillsHeight = false;
    QFrame *box = nullptr;
    QBoxLayout *inner = nullptr;
    QChartView *view = nullptr;
    QChart *chart = nullptr;
    QLineSeries *lineSeries = nullptr;
    QValueAxis *xAxis = nullptr;
    QValueAxis *yAxis = nullptr;

    // What is on screen now, the way to the latest trend and that trend's
    // own drawing, which ends the way without its doubled points.
    TrendPlot shown;
    TrendTransition transition;
    TrendPlot target;
    QVariantAnimation motion;
};

} // namespace monitor
