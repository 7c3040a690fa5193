// Row 3 of the calibration view: the trend of the average MER as a line with a
// dot at every point over a plain grid, drawn by the widget itself. In the
// dish view (filling the screen) its y axis spans at least 1 dB and is marked
// in dB, so that a small wander looks small from the ladder.
#pragma once

#include "mer_statistics.h"
#include "trend_plot.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QBoxLayout;
class QFrame;
QT_END_NAMESPACE

namespace monitor {

class TrendPlotArea;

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
    // Filling the screen is also the dish view: the y range spans at least
    // 1 dB and its marks are labelled on the left.
    void setFillsHeight(bool on);
    QSize sizeHint() const override;

    // Pixel size of the y axis's labels in the dish view, 20 unless set.
    void setAxisLabelPixelSize(int px);

    // A trend that no longer grows (the receiver has closed the connection)
    // is drawn in a muted colour instead of the live blue.
    void setStale(bool on);

    // Every point's dot is this wide each side of it, and the plot keeps
    // that far inside its area so that the dots at the edges show whole.
    static constexpr double dotRadius = 9;

    // What is on screen now: the drawing in the trend's units, the rectangle
    // its ranges span and its points, both in this widget's coordinates.
    const TrendPlot &drawing() const;
    QRectF plotRect() const;
    QList<QPointF> drawnPoints() const;
    // The marks labelled on the y axis: none in a window or without points.
    QList<TrendTick> axisTicks() const;

signals:
    // Once for every drawing put on screen: each stage of a move, and a
    // trend shown at once.
    void drawingChanged();

private:
    void draw(const TrendPlot &plot);

    bool fillsHeight = false;
    // Large enough to read from the ladder.
    int labelPx = 20;
    QFrame *box = nullptr;
    QBoxLayout *inner = nullptr;
    TrendPlotArea *area = nullptr;

    // The latest trend, plotted again when the view changes, the way from
    // what was on screen to it, and its own drawing, which ends the way
    // without its doubled points.
    QList<TrendPoint> latest;
    TrendTransition transition;
    TrendPlot target;
    QVariantAnimation motion;
};

} // namespace monitor
