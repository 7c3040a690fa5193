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

namespace monitor {

namespace {

constexpr int outerMargin = 10;
constexpr int boxHeight = 300;
// When the rows above need the room, the box shrinks to this before the
// window would have to scroll.
constexpr int smallestBoxHeight = 100;
constexpr int innerSpace = 50;
constexpr int compactInnerSpace = 12;
constexpr int animationMs = 150;
} // namespace

TrendChart::TrendChart(QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(outerMargin, outerMargin, outerMargin, outerMargin);

    box = new QFrame(this);
    box->setObjectName(QStringLiteral("trendBox"));
    box->setMinimumHeight(smallestBoxHeight);
    box->setMaximumHeight(boxHeight);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // A light accent blue, the only frame around the plot.
    box->setStyleSheet(QStringLiteral("QFrame#trendBox { border: 1px solid #82B1FF; }"));
    outer->addWidget(box);

    inner = new QVBoxLayout(box);
    inner->setContentsMargins(innerSpace, innerSpace, innerSpace, innerSpace);

    chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins());
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setBackgroundRoundness(0);
    chart->setBackgroundPen(Qt::NoPen);
    chart->setBackgroundBrush(Qt::NoBrush);
    // Qt Charts animates a replaced series by drawing it anew from nothing,
    // which blanks the line at every point; the change is animated here.
    chart->setAnimationOptions(QChart::NoAnimation);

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

    motion.setDuration(animationMs);
    motion.setEasingCurve(QEasingCurve::Linear);
    motion.setStartValue(0.0);
    motion.setEndValue(1.0);
    connect(&motion, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &progress) { draw(transitionFrame(transition, progress.toDouble())); });
    connect(&motion, &QVariantAnimation::finished, this, [this] { draw(target); });

    connect(lineSeries, &QLineSeries::hovered, this, &TrendChart::showToolTip);
    draw(target);
}

QSize TrendChart::sizeHint() const
{
    // The box's own height, whatever the chart inside would like.
    return { QWidget::sizeHint().width(),
        (fillsHeight ? compactHeight - 2 * outerMargin : boxHeight) + 2 * outerMargin };
}

void TrendChart::setFillsHeight(bool on)
{
    if (on == fillsHeight)
        return;
    fillsHeight = on;
    const int space = on ? compactInnerSpace : innerSpace;
    inner->setContentsMargins(space, space, space, space);
    box->setMinimumHeight(on ? compactHeight - 2 * outerMargin : smallestBoxHeight);
    box->setMaximumHeight(on ? QWIDGETSIZE_MAX : boxHeight);
    updateGeometry();
}

void TrendChart::setTrend(const QList<TrendPoint> &trend)
{
    motion.stop();
    target = plotTrend(trend);
    // With no line before or after there is nothing to move; the change shows at once.
    if (shown.points.isEmpty() || target.points.isEmpty()) {
        draw(target);
        return;
    }
    // From what is on screen, so a change that cuts one short does not jump.
    transition = transitionBetween(shown, target);
    motion.start();
}

void TrendChart::draw(const TrendPlot &plot)
{
    shown = plot;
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
