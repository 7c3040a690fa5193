#include "trend_chart.h"

#include "readouts.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPalette>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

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

constexpr double lineWidth = 2;
// The line is hard to hit with a pointer at its own width.
constexpr double lineHoverWidth = lineWidth + 4;
// Four intervals each way, lines on the plot's edges included.
constexpr int gridIntervals = 4;
// The plot's edges lie on pixel centres, so that the grid's one-pixel lines
// there are sharp and the edge dots keep a whole pixel of the area.
constexpr double plotInset = TrendChart::dotRadius + 0.5;

// The centre of the pixel a one-pixel line at `position` falls in: a sharp
// line instead of two faint ones.
double onPixelCentre(double position)
{
    return std::floor(position) + 0.5;
}

// Faint enough not to compete with the line, on whatever the background is.
QColor gridColor(const QPalette &palette)
{
    const QColor background = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    const auto towardText = [](int from, int to) { return qRound(from + (to - from) / 8.0); };
    return QColor(towardText(background.red(), text.red()), towardText(background.green(), text.green()),
        towardText(background.blue(), text.blue()));
}

} // namespace

// The inside of the box: grid, line and dots, and the value of the point
// under the pointer. Repainted only when the drawing or its size changes.
class TrendPlotArea : public QWidget
{
public:
    explicit TrendPlotArea(QWidget *parent)
        : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMouseTracking(true);
    }

    const TrendPlot &drawing() const { return shown; }
    void setDrawing(const TrendPlot &plot)
    {
        shown = plot;
        update();
    }

    QRectF plotRect() const { return QRectF(rect()).adjusted(plotInset, plotInset, -plotInset, -plotInset); }

    QSize sizeHint() const override { return minimumSizeHint(); }
    // Room for one whole dot.
    QSize minimumSizeHint() const override
    {
        const int dot = int(std::ceil(2 * plotInset));
        return { dot, dot };
    }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *) override { QToolTip::hideText(); }

private:
    TrendPlot shown;
};

void TrendPlotArea::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plot = plotRect();

    painter.setPen(QPen(gridColor(palette()), 1));
    for (int i = 0; i <= gridIntervals; ++i) {
        const double x = onPixelCentre(plot.left() + plot.width() * i / gridIntervals);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        const double y = onPixelCentre(plot.top() + plot.height() * i / gridIntervals);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }

    const QList<QPointF> points = placeOnScreen(shown, plot);
    if (points.isEmpty())
        return;
    const QColor color = palette().color(QPalette::Highlight);
    painter.setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(points.constData(), int(points.size()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const QPointF &point : points)
        painter.drawEllipse(point, TrendChart::dotRadius, TrendChart::dotRadius);
}

void TrendPlotArea::mouseMoveEvent(QMouseEvent *event)
{
    const QList<QPointF> points = placeOnScreen(shown, plotRect());
    const QPointF pointer = event->position();
    const qsizetype index = nearestPoint(points, pointer);
    bool onLine = false;
    if (index >= 0) {
        const QPointF offset = points[index] - pointer;
        onLine = QPointF::dotProduct(offset, offset) <= TrendChart::dotRadius * TrendChart::dotRadius;
        if (!onLine && points.size() > 1) {
            QPainterPath line;
            line.addPolygon(QPolygonF(points));
            QPainterPathStroker stroker;
            stroker.setWidth(lineHoverWidth);
            onLine = stroker.createStroke(line).contains(pointer);
        }
    }
    if (!onLine) {
        QToolTip::hideText();
        return;
    }
    const QPointF &value = shown.points[index];
    const QString time = QDateTime::fromMSecsSinceEpoch(qint64(value.x())).toString(QStringLiteral("HH:mm:ss"));
    QToolTip::showText(
        mapToGlobal(points[index].toPoint()), formatFixed(value.y(), 2) + QStringLiteral(" dB at ") + time, this);
}

TrendChart::TrendChart(QWidget *parent)
    : QWidget(parent)
{
    // The trend's own light blue, the chart's colour since its first
    // version, apart from the top bar's darker accent.
    QPalette own = palette();
    own.setColor(QPalette::Highlight, QColor(0x20, 0x9F, 0xDF));
    setPalette(own);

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
    area = new TrendPlotArea(box);
    // Set again: below the box's style sheet a palette is not inherited.
    area->setPalette(own);
    inner->addWidget(area);

    motion.setDuration(animationMs);
    motion.setEasingCurve(QEasingCurve::Linear);
    motion.setStartValue(0.0);
    motion.setEndValue(1.0);
    connect(&motion, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &progress) { draw(transitionFrame(transition, progress.toDouble())); });
    connect(&motion, &QVariantAnimation::finished, this, [this] { draw(target); });
}

QSize TrendChart::sizeHint() const
{
    // The box's own height, whatever the plot inside would like.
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
    if (drawing().points.isEmpty() || target.points.isEmpty()) {
        draw(target);
        return;
    }
    // From what is on screen, so a change that cuts one short does not jump.
    transition = transitionBetween(drawing(), target);
    motion.start();
}

const TrendPlot &TrendChart::drawing() const
{
    return area->drawing();
}

QRectF TrendChart::plotRect() const
{
    return area->plotRect().translated(area->mapTo(this, QPoint()));
}

QList<QPointF> TrendChart::drawnPoints() const
{
    return placeOnScreen(drawing(), plotRect());
}

void TrendChart::draw(const TrendPlot &plot)
{
    area->setDrawing(plot);
    emit drawingChanged();
}

} // namespace monitor
