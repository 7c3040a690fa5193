// Row 3 of the calibration view: the trend of the average MER as a line with a
// dot at every point over a plain grid, drawn by the widget itself.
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
    void setFillsHeight(bool on);
    QSize sizeHint() const override;

    // Every point's dot is this wide each side of it, and the plot keeps
    // that far inside its area so that the dots at the edges show whole.
    static constexpr double dotRadius = 9;

    // What is on screen now: the drawing in the trend's units, the rectangle
    // its ranges span and its points, both in this widget's coordinates.
    const TrendPlot &drawing() const;
    QRectF plotRect() const;
    QList<QPointF> drawnPoints() const;

signals:
    // Once for every drawing put on screen: each stage of a move, and a
    // trend shown at once.
    void drawingChanged();

private:
    void draw(const TrendPlot &plot);

    bool fillsHeight = false;
    QFrame *box = nullptr;
    QBoxLayout *inner = nullptr;
    TrendPlotArea *area = nullptr;

    // The way from what was on screen to the latest trend, and that trend's
    // own drawing, which ends the way without its doubled points.
    TrendTransition transition;
    TrendPlot target;
    QVariantAnimation motion;
};

} // namespace monitor
