#include "trend_chart.h"

#include "readouts.h"
#include "trend_ink.h"
#include "view_colors.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QFontMetrics>
#include <QFrame>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPalette>
#include <QPixmap>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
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

// The room a label takes at least, whatever the marks are now, so that the
// plot does not jump sideways with the values.
const QString typicalLabel = QStringLiteral("00.00 dB");
// Left of the labels, room for a glyph that reaches past its advance; right
// of them, a gap that sets them apart from the dots on the plot's edge.
constexpr int labelLeftPad = 2;
int labelGap(int labelPx)
{
    return std::max(4, labelPx / 4);
}

// The centre of the pixel a one-pixel line at `position` falls in: a sharp
// line instead of two faint ones.
double onPixelCentre(double position)
{
    return std::floor(position) + 0.5;
}

// Faint enough not to compete with the line, on whatever the background is.
QColor gridColor(const QPalette &palette)
{
    return blend(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 1 / 8.0);
}

} // namespace

// What lies under the line: the window's colour, the grid and the axis's
// labels. It changes only with the size, the colours, the font, the marks
// and, where marks are drawn, the y range; a move of the line alone leaves it
// as it is.
struct TrendBackdrop
{
    QSize size;
    qreal pixelRatio = 1;
    QRectF plot;
    QColor window;
    QColor grid;
    QColor text;
    QFont font;
    QList<TrendTick> marks;
    double minY = 0;
    double maxY = 1;

    bool operator==(const TrendBackdrop &other) const
    {
        const auto sameMarks = [&] {
            if (marks.size() != other.marks.size())
                return false;
            for (qsizetype i = 0; i < marks.size(); ++i) {
                if (marks[i].value != other.marks[i].value || marks[i].text != other.marks[i].text)
                    return false;
            }
            return true;
        };
        return size == other.size && pixelRatio == other.pixelRatio && plot == other.plot && window == other.window
            && grid == other.grid && text == other.text && font == other.font && minY == other.minY
            && maxY == other.maxY && sameMarks();
    }
};

// The inside of the box: grid, line and dots, and the value of the point
// under the pointer. Repainted only when the drawing or its size changes.
class TrendPlotArea : public QWidget
{
public:
    explicit TrendPlotArea(QWidget *parent, QWidget *chart)
        : QWidget(parent)
        , chart(chart)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMouseTracking(true);
        // The backdrop fills every pixel, so that a stage of a move repaints
        // this rectangle alone, not the box and the window under it.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    const TrendPlot &drawing() const { return shown; }
    void setDrawing(const TrendPlot &plot)
    {
        shown = plot;
        update();
    }

    void setLabels(bool on, int px)
    {
        if (on == labelled && px == labelPx)
            return;
        labelled = on;
        labelPx = px;
        updateGeometry();
        update();
    }
    void setStale(bool on)
    {
        if (on == stale)
            return;
        stale = on;
        update();
    }

    // The marks of the y axis, as many as there is height for labels that
    // do not touch.
    QList<TrendTick> ticks() const
    {
        if (!labelled)
            return {};
        const double height = rect().height() - 2 * verticalInset();
        if (height <= 0)
            return {};
        const double finestStep = (shown.maxY - shown.minY) * QFontMetrics(labelFont()).lineSpacing() / height;
        return trendTicks(shown, finestStep);
    }

    QRectF plotRect() const { return plotRectFor(ticks()); }

    QSize sizeHint() const override { return minimumSizeHint(); }
    // Room for one whole dot, and in the dish view for a label beside it.
    QSize minimumSizeHint() const override
    {
        return { int(std::ceil(2 * plotInset + labelRoom({}))), int(std::ceil(2 * verticalInset())) };
    }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *) override { QToolTip::hideText(); }

private:
    QFont labelFont() const
    {
        QFont labels = font();
        labels.setPixelSize(labelPx);
        return labels;
    }
    // Half a label above the top mark and below the bottom one, on a pixel
    // centre as the window's edges are.
    double verticalInset() const
    {
        if (!labelled)
            return plotInset;
        return std::max(plotInset, std::ceil(QFontMetrics(labelFont()).height() / 2.0) + 0.5);
    }
    // The widest of the labels, and of the typical one.
    int labelWidth(const QList<TrendTick> &ticks) const
    {
        const QFontMetrics metrics(labelFont());
        int widest = metrics.horizontalAdvance(typicalLabel);
        for (const TrendTick &tick : ticks)
            widest = std::max(widest, metrics.horizontalAdvance(tick.text));
        return widest;
    }
    // What the labels take left of the plot, with the room around them.
    int labelRoom(const QList<TrendTick> &ticks) const
    {
        return labelled ? labelLeftPad + labelWidth(ticks) + labelGap(labelPx) : 0;
    }
    QRectF plotRectFor(const QList<TrendTick> &ticks) const
    {
        const double vertical = verticalInset();
        return QRectF(rect()).adjusted(plotInset + labelRoom(ticks), vertical, -plotInset, -vertical);
    }
    // The backdrop `key` describes, rendered again only when it differs from
    // the one kept.
    const QPixmap &backdropFor(const TrendBackdrop &key);
    static void paintBackdrop(QPainter &painter, const TrendBackdrop &key);

    // The chart, outside the box's style sheet: its window colour is the one
    // the window shows around the box.
    QWidget *chart;
    TrendBackdrop backdropKey;
    QPixmap backdrop;
    // The line and the dots over the backdrop.
    TrendInk ink;
    TrendPlot shown;
    bool labelled = false;
    int labelPx = 0;
    bool stale = false;
};

void TrendPlotArea::paintEvent(QPaintEvent *)
{
    TrendBackdrop key;
    key.marks = ticks();
    key.plot = plotRectFor(key.marks);
    key.size = size();
    key.window = chart->palette().color(QPalette::Window);
    key.grid = gridColor(palette());
    if (!key.marks.isEmpty()) {
        key.text = palette().color(QPalette::WindowText);
        key.font = labelFont();
        key.minY = shown.minY;
        key.maxY = shown.maxY;
    }

    QPainter painter(this);
    if (!painter.isActive() || size().isEmpty())
        return;
    // The ratio of what is painted on, which is the screen's, or another
    // when the widget is rendered into an image.
    key.pixelRatio = painter.paintEngine()->paintDevice()->devicePixelRatioF();
    painter.drawPixmap(0, 0, backdropFor(key));

    const QList<QPointF> points = placeOnScreen(shown, key.plot);
    if (points.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = stale ? mutedColor(palette()) : palette().color(QPalette::Highlight);
    ink.draw(painter, points, color, lineWidth, TrendChart::dotRadius);
}

const QPixmap &TrendPlotArea::backdropFor(const TrendBackdrop &key)
{
    if (backdrop.isNull() || !(key == backdropKey)) {
        backdropKey = key;
        backdrop = QPixmap((QSizeF(key.size) * key.pixelRatio).toSize());
        backdrop.setDevicePixelRatio(key.pixelRatio);
        backdrop.fill(key.window);
        QPainter painter(&backdrop);
        paintBackdrop(painter, key);
    }
    return backdrop;
}

void TrendPlotArea::paintBackdrop(QPainter &painter, const TrendBackdrop &key)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF &plot = key.plot;
    const QList<TrendTick> &marks = key.marks;

    // Without marks, the plain grid; with them, the horizontal lines are
    // where the labels say.
    painter.setPen(QPen(key.grid, 1));
    for (int i = 0; i <= gridIntervals; ++i) {
        const double x = onPixelCentre(plot.left() + plot.width() * i / gridIntervals);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        if (!marks.isEmpty())
            continue;
        const double y = onPixelCentre(plot.top() + plot.height() * i / gridIntervals);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    if (marks.isEmpty())
        return;
    const double yScale = plot.height() / (key.maxY - key.minY);
    const QFontMetrics metrics(key.font);
    const double lineHeight = metrics.height();
    int widest = metrics.horizontalAdvance(typicalLabel);
    for (const TrendTick &mark : marks)
        widest = std::max(widest, metrics.horizontalAdvance(mark.text));
    const QRectF labelColumn(labelLeftPad, 0, widest, lineHeight);
    QList<QRectF> labelRects;
    for (const TrendTick &mark : marks) {
        const double y = plot.bottom() - (mark.value - key.minY) * yScale;
        painter.drawLine(QPointF(plot.left(), onPixelCentre(y)), QPointF(plot.right(), onPixelCentre(y)));
        labelRects.append(labelColumn.translated(0, y - lineHeight / 2));
    }
    painter.setFont(key.font);
    painter.setPen(key.text);
    for (qsizetype i = 0; i < marks.size(); ++i)
        painter.drawText(labelRects[i], Qt::AlignRight | Qt::AlignVCenter, marks[i].text);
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
    area = new TrendPlotArea(box, this);
    // Set again: below the box's style sheet a palette is not inherited.
    area->setPalette(own);
    inner->addWidget(area);

    area->setLabels(false, labelPx);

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
    area->setLabels(on, labelPx);
    updateGeometry();
    // The new view's ranges at once: the change is of the view, not of the
    // trend.
    motion.stop();
    target = plotTrend(latest, on ? dishViewSpanDb : 0);
    draw(target);
}

void TrendChart::setAxisLabelPixelSize(int px)
{
    // A font has no size below one pixel.
    labelPx = std::max(1, px);
    area->setLabels(fillsHeight, labelPx);
}

void TrendChart::setStale(bool on)
{
    area->setStale(on);
}

void TrendChart::setTrend(const QList<TrendPoint> &trend)
{
    motion.stop();
    latest = trend;
    target = plotTrend(trend, fillsHeight ? dishViewSpanDb : 0);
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

QList<TrendTick> TrendChart::axisTicks() const
{
    return area->ticks();
}

void TrendChart::draw(const TrendPlot &plot)
{
    area->setDrawing(plot);
    emit drawingChanged();
}

} // namespace monitor
