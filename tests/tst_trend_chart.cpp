// The trend chart: what it plots, the ranges it fits, where and how it draws
// them in a window and in the dish view, the muted colour of a trend that no
// longer grows, how it moves from one trend to the next, when it is redrawn,
// what it keeps from one paint to the next, its line drawn in strips and the
// line and dots it rasterises itself.
#include "line_strips.h"
#include "pixel_difference.h"
#include "test_support.h"
#include "trend_chart.h"
#include "trend_ink.h"
#include "trend_plot.h"
#include "typeface.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPicture>
#include <QSet>
#include <QToolTip>
#include <QtTest>

#include <cmath>
#include <limits>
#include <numbers>

using namespace monitor;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Moves animation time by hand, so a test sees every stage of an update
// without waiting for the clock. Installed for as long as it lives.
class SteppedAnimationDriver : public QAnimationDriver
{
public:
    SteppedAnimationDriver() { install(); }
    qint64 elapsed() const override { return now; }
    void step(qint64 ms)
    {
        now += ms;
        advance();
    }

protected:
    void start() override
    {
        now = 0;
        QAnimationDriver::start();
    }

private:
    qint64 now = 0;
};

// What the chart has drawn at one moment.
struct Drawing
{
    QList<QPointF> points;
    QRectF range; // x, y, width, height
};

Drawing drawingOf(const TrendChart &chart)
{
    const monitor::TrendPlot &plot = chart.drawing();
    return { plot.points, QRectF(plot.minX, plot.minY, plot.maxX - plot.minX, plot.maxY - plot.minY) };
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The widget that draws the plot: the one under the plot's centre.
QWidget *plotAreaOf(TrendChart &chart)
{
    return chart.childAt(chart.plotRect().center().toPoint());
}

// Qt starts and stops animation time a few turns of the event loop after an
// animation starts or ends.
void settleAnimationTimer()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Steps an update through to its end in 10 ms steps.
void finishUpdate(SteppedAnimationDriver &driver)
{
    settleAnimationTimer();
    for (int i = 0; i < 100 && driver.isRunning(); ++i) {
        driver.step(10);
        settleAnimationTimer();
    }
}

// Where the plot leaves a dot that is not whole, or nothing.
QString cutDot(const TrendChart &chart, const QImage &image, QRgb line)
{
    const auto pixel = [&image](QPointF at) { return image.pixel(int(std::floor(at.x())), int(std::floor(at.y()))); };
    const double inside = TrendChart::dotRadius - 1.5;
    for (const QPointF &point : chart.drawnPoints()) {
        for (const QPointF &offset :
            { QPointF(0, 0), QPointF(-inside, 0), QPointF(inside, 0), QPointF(0, -inside), QPointF(0, inside) }) {
            if (pixel(point + offset) != line)
                return QStringLiteral("no dot at %1,%2 + %3,%4")
                    .arg(point.x())
                    .arg(point.y())
                    .arg(offset.x())
                    .arg(offset.y());
        }
    }
    return {};
}

// Contrast ratio of two colours as WCAG 2 defines it.
double contrastRatio(QColor a, QColor b)
{
    const auto luminance = [](QColor color) {
        const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
    };
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// Puts an application palette in place for as long as it lives.
class PaletteInUse
{
public:
    explicit PaletteInUse(const QPalette &palette) { QApplication::setPalette(palette); }
    ~PaletteInUse() { QApplication::setPalette(before); }

private:
    QPalette before = QApplication::palette();
};

QList<TrendPoint> evenTrend(int count, double startMs)
{
    QList<TrendPoint> trend;
    for (int i = 0; i < count; ++i)
        trend.append({ startMs + 3000 * i, 5.0 + i % 3 });
    return trend;
}

} // namespace

class TestTrendChart : public QObject
{
    Q_OBJECT

private slots:
    void chartShowsSeriesWithFittedAxes();
    void chartLooksBare_data();
    void chartLooksBare();
    void dishViewMarksTheAxis_data();
    void dishViewMarksTheAxis();
    void staleTrendIsMuted_data();
    void staleTrendIsMuted();
    void hoverShowsThePointsValue();
    void updateKeepsLineWhole_data();
    void updateKeepsLineWhole();
    void updateIsLinearOver150ms();
    void interruptedUpdateContinuesFromScreen();
    void repaintedOnlyWhenTheDrawingChanges();
    void keptBackdropDrawsAsAFreshOne_data();
    void keptBackdropDrawsAsAFreshOne();
    void lineInStripsDrawsTheWholeLine_data();
    void lineInStripsDrawsTheWholeLine();
    void inkDrawsWhatQPainterDraws_data();
    void inkDrawsWhatQPainterDraws();
    void inkCoversWhatItsShapesCover_data();
    void inkCoversWhatItsShapesCover();
};

void TestTrendChart::chartShowsSeriesWithFittedAxes()
{
    SteppedAnimationDriver driver;
    TrendChart chart;
    chart.resize(960, 320);
    chart.setTrend({ { 1000, 10 }, { 4000, notANumber }, { 7000, 11.25 } });
    QCOMPARE(chart.drawing().points, (QList<QPointF> { { 1000, 10 }, { 7000, 11.25 } }));
    QCOMPARE(chart.drawing().minX, 1000.0);
    QCOMPARE(chart.drawing().maxX, 7000.0);
    QCOMPARE(chart.drawing().minY, 10.0);
    QCOMPARE(chart.drawing().maxY, 11.25);
    // The ranges span the plot: the lowest and earliest point in its
    // bottom left corner, the highest and latest in its top right one.
    const QRectF plot = chart.plotRect();
    QCOMPARE(chart.drawnPoints(), (QList<QPointF> { plot.bottomLeft(), plot.topRight() }));

    // Twenty points later the range has moved on with the series.
    chart.setTrend(evenTrend(20, 100000));
    finishUpdate(driver);
    QCOMPARE(chart.drawing().points.size(), 20);
    QCOMPARE(chart.drawing().minX, 100000.0);
    QCOMPARE(chart.drawing().maxX, 157000.0);
    QCOMPARE(chart.drawing().minY, 5.0);
    QCOMPARE(chart.drawing().maxY, 7.0);
    const QList<QPointF> drawn = chart.drawnPoints();
    QCOMPARE(drawn.size(), 20);
    QCOMPARE(drawn.first(), plot.bottomLeft());
    QCOMPARE(drawn.last().x(), plot.right());
    // 5 + 19 % 3 = 6 dB: halfway up.
    QCOMPARE(drawn.last().y(), plot.center().y());
}

void TestTrendChart::chartLooksBare_data()
{
    QTest::addColumn<bool>("fillsHeight");
    QTest::addColumn<int>("height");
    // Where the ranges go: inside the box's border, its inner space and a
    // dot's radius.
    QTest::addColumn<QRectF>("plot");

    // The 300-high box, 10 pixels in. Filling the screen, the chart is the
    // dish view with its marked axis, checked in dishViewMarksTheAxis().
    QTest::addRow("window") << false << 320 << QRectF(10 + 1 + 50 + 9.5, 10 + 1 + 50 + 9.5, 819, 179);
}

void TestTrendChart::chartLooksBare()
{
    QFETCH(bool, fillsHeight);
    QFETCH(int, height);
    QFETCH(QRectF, plot);
    TrendChart chart;
    chart.setFillsHeight(fillsHeight);
    chart.resize(960, height);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    // The lowest point first, the highest last, one in between.
    chart.setTrend({ { 1000, 10 }, { 4000, 12.5 }, { 7000, 13 } });
    QCOMPARE(chart.plotRect(), plot);

    const QImage image = chart.grab().toImage();
    const QRgb background = image.pixel(1, 1);
    const QRgb line = chart.palette().color(QPalette::Highlight).rgb();
    QVERIFY(line != background);

    // A whole dot on every point, the ones on the plot's edges too.
    const QString cut = cutDot(chart, image, line);
    QVERIFY2(cut.isEmpty(), qPrintable(cut));

    // A grid of four by four, its outer lines on the plot's edges: most of
    // each line shows beside the line and the dots, in a colour of its own.
    QRgb grid = 0;
    for (int i = 0; i <= 4; ++i) {
        const int column = int(std::floor(plot.left() + plot.width() * i / 4));
        const int row = int(std::floor(plot.top() + plot.height() * i / 4));
        int gridColumn = 0;
        int gridRow = 0;
        for (int y = int(plot.top()); y < int(plot.bottom()); ++y) {
            const QRgb colour = image.pixel(column, y);
            if (colour != background && colour != line) {
                grid = grid ? grid : colour;
                gridColumn += colour == grid;
            }
        }
        for (int x = int(plot.left()); x < int(plot.right()); ++x)
            gridRow += image.pixel(x, row) == grid;
        QVERIFY2(gridColumn > plot.height() / 2, qPrintable(QStringLiteral("vertical grid line %1").arg(i)));
        QVERIFY2(gridRow > plot.width() / 2, qPrintable(QStringLiteral("horizontal grid line %1").arg(i)));
    }

    // Nothing else: no labels, titles or legend around the plot, only the
    // box's frame.
    const QRect plotAndDots = plot.adjusted(-TrendChart::dotRadius - 1, -TrendChart::dotRadius - 1,
                                      TrendChart::dotRadius + 1, TrendChart::dotRadius + 1)
                                  .toAlignedRect();
    QSet<QRgb> around;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!plotAndDots.contains(x, y) && image.pixel(x, y) != background)
                around.insert(image.pixel(x, y));
        }
    }
    QCOMPARE(around.size(), 1);
    for (int x = 10; x < 950; ++x)
        QCOMPARE(image.pixel(x, 10), *around.cbegin());

    // The 300-high bordered box plus the outer margin.
    QCOMPARE(chart.sizeHint().height(), fillsHeight ? TrendChart::compactHeight : 320);
}

void TestTrendChart::dishViewMarksTheAxis_data()
{
    QTest::addColumn<QList<TrendPoint>>("trend");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("labelPx");

    const QList<TrendPoint> wander { { 0, 12 }, { 3000, 12.05 }, { 6000, 12.02 } };
    QTest::addRow("small wander") << wander << QSize(960, 150) << 20;
    QTest::addRow("small wander, tall") << wander << QSize(1200, 300) << 20;
    QTest::addRow("smallest box") << wander << QSize(600, TrendChart::compactHeight) << 20;
    QTest::addRow("large labels") << wander << QSize(960, 200) << 40;
    QTest::addRow("single point") << QList<TrendPoint> { { 5000, 12 } } << QSize(960, 150) << 20;
    QTest::addRow("wide trend") << evenTrend(20, 0) << QSize(960, 200) << 20;
    QTest::addRow("labels wider than usual")
        << QList<TrendPoint> { { 0, -100.1 }, { 3000, -100.3 } } << QSize(960, 150) << 20;
}

void TestTrendChart::dishViewMarksTheAxis()
{
    QFETCH(QList<TrendPoint>, trend);
    QFETCH(QSize, size);
    QFETCH(int, labelPx);
    TrendChart chart;
    chart.resize(size);
    chart.setAxisLabelPixelSize(labelPx);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    // Given in a window first: the dish view plots the trend it has again.
    chart.setTrend(trend);
    QVERIFY(chart.axisTicks().isEmpty());
    chart.setFillsHeight(true);
    // The box takes its new inner space on the next turn of the event loop.
    settleAnimationTimer();
    QCOMPARE(chart.sizeHint().height(), TrendChart::compactHeight);
    const TrendPlot expected = plotTrend(trend, 1);
    QCOMPARE(drawingOf(chart).range,
        QRectF(expected.minX, expected.minY, expected.maxX - expected.minX, expected.maxY - expected.minY));
    const TrendPlot &drawn = chart.drawing();
    const QList<TrendTick> ticks = chart.axisTicks();
    QVERIFY(!ticks.isEmpty());

    const QImage image = chart.grab().toImage();
    const QRgb background = image.pixel(1, 1);
    const QRgb text = chart.palette().color(QPalette::WindowText).rgb();
    const QString cut = cutDot(chart, image, chart.palette().color(QPalette::Highlight).rgb());
    QVERIFY2(cut.isEmpty(), qPrintable(cut));

    // The labels' column: the plot area left of the dots on its left edge.
    QWidget *area = plotAreaOf(chart);
    QVERIFY(area);
    const QRect areaRect(area->mapTo(&chart, QPoint()), area->size());
    const QRectF plot = chart.plotRect();
    const int columnEnd = int(std::floor(plot.left() - TrendChart::dotRadius)) - 1;
    bool inTextColour = false;
    QList<QRect> labels; // rows of ink, top to bottom
    for (int y = areaRect.top(); y <= areaRect.bottom(); ++y) {
        QRect row;
        for (int x = areaRect.left(); x < columnEnd; ++x) {
            const QRgb colour = image.pixel(x, y);
            if (colour == background)
                continue;
            row |= QRect(x, y, 1, 1);
            inTextColour = inTextColour || colour == text;
        }
        if (!row.isEmpty() && !labels.isEmpty() && labels.last().bottom() == y - 1)
            labels.last() |= row;
        else if (!row.isEmpty())
            labels.append(row);
    }
    QVERIFY(inTextColour);

    // One whole label beside each mark, apart from the next: one that the
    // area cut would touch its edge or lose a glyph, one that ran into the
    // dots the column's end.
    QCOMPARE(labels.size(), ticks.size());
    QFont labelFont = chart.font();
    labelFont.setPixelSize(labelPx);
    const QFontMetrics metrics(labelFont);
    const double yScale = plot.height() / (drawn.maxY - drawn.minY);
    for (qsizetype i = 0; i < ticks.size(); ++i) {
        const double y = plot.bottom() - (ticks[i].value - drawn.minY) * yScale;
        const QRect label = labels[labels.size() - 1 - i];
        const QString where = QStringLiteral("%1 at %2: its label at %3,%4 %5x%6")
                                  .arg(ticks[i].text)
                                  .arg(y)
                                  .arg(label.x())
                                  .arg(label.y())
                                  .arg(label.width())
                                  .arg(label.height());
        QVERIFY2(qAbs(label.center().y() - y) <= labelPx / 4.0, qPrintable(where));
        QVERIFY2(areaRect.adjusted(1, 1, 0, -1).contains(label) && label.right() < columnEnd - 1, qPrintable(where));
        QVERIFY2(label.width() >= metrics.horizontalAdvance(ticks[i].text) - labelPx / 5.0, qPrintable(where));
    }

    // The horizontal grid lines along the marks and nowhere else.
    QHash<QRgb, int> onMarks;
    const auto markRow
        = [&](const TrendTick &tick) { return int(std::floor(plot.bottom() - (tick.value - drawn.minY) * yScale)); };
    for (const TrendTick &tick : ticks) {
        for (int x = int(plot.left()); x < int(plot.right()); ++x)
            ++onMarks[image.pixel(x, markRow(tick))];
    }
    onMarks.remove(background);
    QVERIFY(!onMarks.isEmpty());
    const QRgb grid = (*std::max_element(onMarks.keyValueBegin(), onMarks.keyValueEnd(), [](auto a, auto b) {
        return a.second < b.second;
    })).first;
    for (int y = int(plot.top()); y <= int(plot.bottom()); ++y) {
        int gridPixels = 0;
        for (int x = int(plot.left()); x < int(plot.right()); ++x)
            gridPixels += image.pixel(x, y) == grid;
        const bool mark
            = std::any_of(ticks.cbegin(), ticks.cend(), [&](const TrendTick &tick) { return markRow(tick) == y; });
        QVERIFY2(mark == (gridPixels > plot.width() / 2), qPrintable(QStringLiteral("row %1").arg(y)));
    }

    // Back in a window: fitted, bare.
    chart.setFillsHeight(false);
    const TrendPlot fitted = plotTrend(trend);
    QCOMPARE(
        drawingOf(chart).range, QRectF(fitted.minX, fitted.minY, fitted.maxX - fitted.minX, fitted.maxY - fitted.minY));
    QVERIFY(chart.axisTicks().isEmpty());
}

void TestTrendChart::staleTrendIsMuted_data()
{
    QTest::addColumn<bool>("fillsHeight");
    // Not valid: the application's own.
    QTest::addColumn<QColor>("window");
    QTest::addColumn<QColor>("text");

    QTest::addRow("window") << false << QColor() << QColor();
    QTest::addRow("dish view") << true << QColor() << QColor();
    QTest::addRow("dark") << true << QColor(0x35, 0x35, 0x35) << QColor(Qt::white);
    // Faded 45 % of the way, it would show at 2.3:1.
    QTest::addRow("faint text") << false << QColor(Qt::white) << QColor(0x66, 0x66, 0x66);
}

void TestTrendChart::staleTrendIsMuted()
{
    QFETCH(bool, fillsHeight);
    QFETCH(QColor, window);
    QFETCH(QColor, text);
    QPalette palette = QApplication::palette();
    if (window.isValid()) {
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, text);
    }
    PaletteInUse inUse(palette);
    TrendChart chart;
    chart.setFillsHeight(fillsHeight);
    chart.resize(960, fillsHeight ? 150 : 320);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    // Level at first, so that the line there covers whole pixels.
    chart.setTrend({ { 0, 10 }, { 3000, 10 }, { 6000, 11 } });
    QRgb background = 0;
    const auto drawnColours = [&] {
        const QImage image = chart.grab().toImage();
        background = image.pixel(1, 1);
        const QList<QPointF> points = chart.drawnPoints();
        const auto pixel
            = [&image](QPointF at) { return image.pixel(int(std::floor(at.x())), int(std::floor(at.y()))); };
        return QPair<QRgb, QRgb>(pixel((points[0] + points[1]) / 2), pixel(points[2]));
    };
    const QRgb live = chart.palette().color(QPalette::Highlight).rgb();
    QCOMPARE(drawnColours(), (QPair<QRgb, QRgb>(live, live)));

    chart.setStale(true);
    const auto [line, dot] = drawnColours();
    QCOMPARE(line, dot);
    QVERIFY(line != live);
    // Muted: from the text toward the background, not the text itself, and
    // still seen at 3:1.
    const QColor muted(line);
    const QColor textColour = chart.palette().color(QPalette::WindowText);
    const QColor backgroundColour(background);
    QCOMPARE(backgroundColour, chart.palette().color(QPalette::Window));
    QVERIFY(muted != textColour);
    const auto between = [](int value, int a, int b) { return value >= std::min(a, b) && value <= std::max(a, b); };
    QVERIFY(between(muted.red(), textColour.red(), backgroundColour.red())
        && between(muted.green(), textColour.green(), backgroundColour.green())
        && between(muted.blue(), textColour.blue(), backgroundColour.blue()));
    QVERIFY2(contrastRatio(muted, backgroundColour) >= 3,
        qPrintable(QStringLiteral("%1 on %2").arg(muted.name(), backgroundColour.name())));

    chart.setStale(false);
    QCOMPARE(drawnColours(), (QPair<QRgb, QRgb>(live, live)));
}

void TestTrendChart::hoverShowsThePointsValue()
{
    TrendChart chart;
    chart.resize(960, 320);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    const double x = 1'800'000'003'000;
    chart.setTrend({ { x - 3000, 10 }, { x, 12.5 }, { x + 3000, 11 } });
    QWidget *area = plotAreaOf(chart);
    QVERIFY(area);
    const auto hover = [&](QPointF at) { QTest::mouseMove(area, area->mapFrom(&chart, at.toPoint())); };

    // Anywhere on the point's dot.
    const QPointF point = chart.drawnPoints().at(1);
    hover(point + QPointF(TrendChart::dotRadius - 2, 0));
    QTRY_VERIFY(QToolTip::isVisible());
    const QString time = QDateTime::fromMSecsSinceEpoch(qint64(x)).toString(QStringLiteral("HH:mm:ss"));
    QCOMPARE(QToolTip::text(), QStringLiteral("12.50 dB at ") + time);

    // Off the line, none.
    hover(point + QPointF(0, 40));
    QTRY_VERIFY(!QToolTip::isVisible());

    // On the line, the point nearest to the pointer.
    const QPointF last = chart.drawnPoints().at(2);
    hover(point + (last - point) * 0.75);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(),
        QStringLiteral("11.00 dB at ")
            + QDateTime::fromMSecsSinceEpoch(qint64(x + 3000)).toString(QStringLiteral("HH:mm:ss")));
}

void TestTrendChart::updateKeepsLineWhole_data()
{
    QTest::addColumn<QList<TrendPoint>>("before");
    QTest::addColumn<QList<TrendPoint>>("after");
    // Whether every stage's line reaches both ends of the x range.
    QTest::addColumn<bool>("fillsWidth");
    QTest::addColumn<bool>("dishView");

    QTest::addRow("growing") << evenTrend(3, 0) << evenTrend(4, 0) << true << false;
    QTest::addRow("sliding at twenty") << evenTrend(20, 0) << evenTrend(21, 0).mid(1) << true << false;
    QTest::addRow("second point") << evenTrend(1, 0) << evenTrend(2, 0) << false << false;
    QTest::addRow("first point") << QList<TrendPoint> {} << evenTrend(1, 0) << false << false;
    QTest::addRow("new point after NaN") << QList<TrendPoint> { { 0, 8 }, { 3000, notANumber },
        { 6000, 9 } } << QList<TrendPoint> { { 0, 8 }, { 3000, notANumber }, { 6000, 9 }, { 9000, 7.5 } }
                                         << true << false;
    QTest::addRow("unrelated trend") << evenTrend(3, 0) << evenTrend(20, 100000) << true << false;
    QTest::addRow("growing, dish view") << evenTrend(3, 0) << evenTrend(4, 0) << true << true;
    QTest::addRow("sliding at twenty, dish view") << evenTrend(20, 0) << evenTrend(21, 0).mid(1) << true << true;
    QTest::addRow("small wander, dish view")
        << QList<TrendPoint> { { 0, 12 }, { 3000, 12.05 } }
        << QList<TrendPoint> { { 0, 12 }, { 3000, 12.05 }, { 6000, 12.02 } } << true << true;
    QTest::addRow("second point, dish view") << evenTrend(1, 0) << evenTrend(2, 0) << false << true;
    QTest::addRow("from a wander to a wide trend, dish view")
        << QList<TrendPoint> { { 0, 12 }, { 3000, 12.05 } } << evenTrend(20, 100000) << true << true;
}

void TestTrendChart::updateKeepsLineWhole()
{
    QFETCH(QList<TrendPoint>, before);
    QFETCH(QList<TrendPoint>, after);
    QFETCH(bool, fillsWidth);
    QFETCH(bool, dishView);
    SteppedAnimationDriver driver;
    TrendChart chart;
    chart.setFillsHeight(dishView);
    chart.setTrend(before);
    finishUpdate(driver);
    const qsizetype countBefore = chart.drawing().points.size();

    QList<Drawing> stages;
    connect(&chart, &TrendChart::drawingChanged, this, [&] { stages.append(drawingOf(chart)); });
    chart.setTrend(after);
    finishUpdate(driver);
    QVERIFY(!driver.isRunning());

    const monitor::TrendPlot plot = plotTrend(after, dishView ? 1 : 0);
    const qsizetype fewest = std::max(countBefore, plot.points.size());
    QVERIFY(!stages.isEmpty());
    for (const Drawing &stage : std::as_const(stages)) {
        QVERIFY2(stage.points.size() >= fewest, "a stage drew fewer points than before or after");
        // Points at the very edge count as inside: the range is interpolated too.
        const QRectF visible = stage.range.adjusted(-1e-6, -1e-9, 1e-6, 1e-9);
        for (qsizetype i = 0; i < stage.points.size(); ++i) {
            QVERIFY2(visible.contains(stage.points[i]), "a point left the plot");
            if (i > 0)
                QVERIFY2(stage.points[i].x() >= stage.points[i - 1].x(), "the line turned back");
        }
        if (dishView)
            QVERIFY2(stage.range.height() >= 1 - 1e-9, "a stage spanned less than 1 dB");
        if (fillsWidth) {
            QVERIFY2(qAbs(stage.points.first().x() - stage.range.left()) < 1e-6, "the line starts short");
            QVERIFY2(qAbs(stage.points.last().x() - stage.range.right()) < 1e-6, "the line ends short");
        }
    }
    // It ends exactly on the new trend's drawing, without doubled points.
    QCOMPARE(stages.last().points, plot.points);
    QCOMPARE(stages.last().range, QRectF(plot.minX, plot.minY, plot.maxX - plot.minX, plot.maxY - plot.minY));
}

void TestTrendChart::updateIsLinearOver150ms()
{
    SteppedAnimationDriver driver;
    TrendChart chart;
    chart.setTrend(evenTrend(20, 0));
    finishUpdate(driver);

    // The newest point arrives 3 s after the last one, the oldest leaves.
    chart.setTrend(evenTrend(21, 0).mid(1));
    settleAnimationTimer();
    QVERIFY(driver.isRunning());
    driver.step(75);
    Drawing halfway = drawingOf(chart);
    QCOMPARE(halfway.points.size(), 21);
    // Animation time starts within a millisecond of the update: 1% of 150 ms.
    QVERIFY2(qAbs(halfway.points.last().x() - 58500) <= 30, qPrintable(QString::number(halfway.points.last().x())));
    QVERIFY(qAbs(halfway.range.left() - 1500) <= 30);
    QVERIFY(qAbs(halfway.points.first().x() - 1500) <= 30);

    driver.step(80);
    QCOMPARE(chart.drawing().points.size(), 20);
    QCOMPARE(chart.drawing().minX, 3000.0);
    QCOMPARE(chart.drawing().maxX, 60000.0);
    // Nothing keeps animation time running between updates.
    QTRY_VERIFY(!driver.isRunning());
}

void TestTrendChart::interruptedUpdateContinuesFromScreen()
{
    SteppedAnimationDriver driver;
    TrendChart chart;
    chart.setTrend(evenTrend(3, 0));
    finishUpdate(driver);
    chart.setTrend(evenTrend(4, 0));
    settleAnimationTimer();
    driver.step(75);
    const Drawing cut = drawingOf(chart);

    QList<Drawing> stages;
    connect(&chart, &TrendChart::drawingChanged, this, [&] { stages.append(drawingOf(chart)); });
    chart.setTrend(evenTrend(5, 0));
    finishUpdate(driver);
    QVERIFY(!stages.isEmpty());
    // The next update starts where the cut one stood, not from either trend.
    QCOMPARE(stages.first().range, cut.range);
    QCOMPARE(stages.first().points.mid(0, cut.points.size()), cut.points);
    QCOMPARE(stages.last().points, plotTrend(evenTrend(5, 0)).points);
}

void TestTrendChart::repaintedOnlyWhenTheDrawingChanges()
{
    SteppedAnimationDriver driver;
    TrendChart chart;
    chart.resize(960, 320);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    chart.setTrend(evenTrend(3, 0));
    finishUpdate(driver);
    PaintCounter counter(plotAreaOf(chart));

    // Nothing changes: no paint.
    settleAnimationTimer();
    QCOMPARE(counter.paints, 0);

    // One paint for each stage of an update, then none again.
    chart.setTrend(evenTrend(4, 0));
    settleAnimationTimer();
    const int atStart = counter.paints;
    QVERIFY(atStart <= 1);
    driver.step(50);
    settleAnimationTimer();
    QCOMPARE(counter.paints, atStart + 1);
    finishUpdate(driver);
    const int atEnd = counter.paints;
    QVERIFY(atEnd > atStart + 1);
    settleAnimationTimer();
    QCOMPARE(counter.paints, atEnd);
}

namespace {

// The chart as painted into an image of the given pixel ratio.
QImage renderAt(TrendChart &chart, qreal ratio)
{
    QImage image((QSizeF(chart.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    chart.render(&image);
    return image;
}

enum class Change
{
    RangesMidway,
    Palette,
    PixelRatio
};

// The lines the chart's own ways of drawing are held to, against QPainter's.
struct SampleLine
{
    const char *name;
    QList<QPointF> points;
};

QList<SampleLine> sampleLines()
{
    QList<QPointF> wavy;
    for (int i = 0; i < 21; ++i)
        wavy.append({ 9.5 + i * 40, 100 + 30 * std::sin(i * 0.7) });
    QList<QPointF> doubled = wavy;
    doubled.insert(5, doubled[5]);
    doubled.insert(12, QPointF(doubled[12].x(), doubled[12].y() + 40));
    return {
        { "flat", { { 9.5, 100 }, { 280, 104.3 }, { 550, 98.2 }, { 810, 101.7 } } },
        { "steep", { { 9.5, 190 }, { 30, 10 }, { 64, 150 }, { 129, 20 }, { 810, 20.5 } } },
        { "21 points", wavy },
        { "doubled and vertical", doubled },
        // Back and forth across the edges of the strips and tiles (64 px),
        // and a point on one.
        { "turning back", { { 700, 40 }, { 100, 60 }, { 128, 180 }, { 600, 120 }, { 64, 64 } } },
    };
}

} // namespace

void TestTrendChart::keptBackdropDrawsAsAFreshOne_data()
{
    QTest::addColumn<bool>("dishView");
    QTest::addColumn<Change>("change");
    for (const bool dish : { false, true }) {
        const char *view = dish ? "dish view" : "window";
        QTest::addRow("%s, ranges change mid-way", view) << dish << Change::RangesMidway;
        QTest::addRow("%s, palette changes", view) << dish << Change::Palette;
        QTest::addRow("%s, pixel ratio changes", view) << dish << Change::PixelRatio;
    }
}

// What lies under the line is kept between paints: after whatever changed,
// the chart draws what a new chart shown the same trend draws.
void TestTrendChart::keptBackdropDrawsAsAFreshOne()
{
    QFETCH(bool, dishView);
    QFETCH(Change, change);
    SteppedAnimationDriver driver;
    const auto shownChart = [dishView](TrendChart &chart) {
        chart.resize(dishView ? 1366 : 960, 300);
        chart.setFillsHeight(dishView);
        chart.show();
        return QTest::qWaitForWindowExposed(&chart);
    };
    // The same marks on the y axis all the way, in places that move.
    QList<TrendPoint> first;
    QList<TrendPoint> last;
    for (int i = 0; i < 6; ++i) {
        first.append({ 3000.0 * i, 10 + 0.3 * (i % 3) });
        last.append({ 3000.0 * i, 10.1 + 0.3 * (i % 3) });
    }

    TrendChart kept;
    QVERIFY(shownChart(kept));
    kept.setTrend(first);
    finishUpdate(driver);
    renderAt(kept, 1);
    kept.setTrend(last);
    if (change == Change::RangesMidway) {
        settleAnimationTimer();
        driver.step(50);
        QVERIFY(kept.drawing().minY != first.constFirst().y);
        renderAt(kept, 1);
    }
    finishUpdate(driver);
    qreal ratio = 1;
    // A darker window around the plot, as a window's own palette gives it.
    const auto darken = [change](TrendChart &chart) {
        if (change != Change::Palette)
            return;
        QPalette palette = chart.palette();
        palette.setColor(QPalette::Window, QColor(0x30, 0x30, 0x38));
        chart.setPalette(palette);
    };
    darken(kept);
    if (change == Change::PixelRatio)
        ratio = 2;
    const QImage drawn = renderAt(kept, ratio);

    TrendChart fresh;
    QVERIFY(shownChart(fresh));
    darken(fresh);
    fresh.setTrend(last);
    QCOMPARE(fresh.drawing().points, kept.drawing().points);
    QCOMPARE(renderAt(fresh, ratio), drawn);

    // At twice the pixels, the axis's labels are drawn at that resolution,
    // not magnified.
    if (change == Change::PixelRatio && dishView) {
        if (!testsupport::realTypeface(kept.font()))
            QSKIP("no fonts on the offscreen platform under Wine: every glyph is a box, which may magnify exactly");
        const QRect labels(0, 0, int(kept.plotRect().left() - TrendChart::dotRadius), kept.height());
        const QImage magnified = renderAt(kept, 1).scaled(drawn.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        QVERIFY(drawn.copy(QRect(labels.topLeft() * 2, labels.size() * 2))
            != magnified.copy(QRect(labels.topLeft() * 2, labels.size() * 2)));
    }
}

void TestTrendChart::lineInStripsDrawsTheWholeLine_data()
{
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<qreal>("ratio");
    for (const qreal ratio : { 1.0, 1.5, 2.0 }) {
        for (const SampleLine &line : sampleLines())
            QTest::addRow("%s, ratio %.1f", line.name, ratio) << line.points << ratio;
    }
    QTest::addRow("one point") << QList<QPointF> { { 300, 100 } } << 1.0;
    QTest::addRow("two on one place") << QList<QPointF> { { 300, 100 }, { 300, 100 } } << 1.0;
}

// The chart's line, drawn strip by strip, is QPainter's whole polyline but
// for the rounding of the rasteriser's edges on its rim.
void TestTrendChart::lineInStripsDrawsTheWholeLine()
{
    QFETCH(QList<QPointF>, points);
    QFETCH(qreal, ratio);
    bool clipLeft = false;
    const auto drawn = [&](bool inStrips) {
        QImage image((QSizeF(820, 200) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(QColor(0xF0, 0xF0, 0xF0));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x20, 0x9F, 0xDF), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // A line fills nothing, whatever the brush.
        painter.setBrush(Qt::darkRed);
        if (inStrips)
            drawPolylineInStrips(painter, points);
        else
            painter.drawPolyline(points.constData(), int(points.size()));
        clipLeft = clipLeft || painter.hasClipping();
        painter.end();
        return image;
    };
    const QImage whole = drawn(false);
    const QImage strips = drawn(true);
    QVERIFY(!clipLeft);
    const int largest = testsupport::largestDifference(whole, strips);
    // Seen: 3 at most.
    QVERIFY2(largest <= 6, qPrintable(QString::number(largest)));
}

void TestTrendChart::inkDrawsWhatQPainterDraws_data()
{
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<qreal>("ratio");
    // Turned a little: QPainter draws it.
    QTest::addColumn<qreal>("turn");
    QTest::addColumn<QColor>("color");
    // Where the line crosses itself, how far apart the two may be (0: as
    // elsewhere): QPainter adds the shares of a pixel that the crossing
    // pieces' rims cover, the ink takes the larger one.
    QTest::addColumn<int>("crossing");
    const QList<SampleLine> lines = sampleLines();
    const QList<QPointF> &wavy = lines[2].points;
    // Between whole pixels and at the edges of the image.
    const QList<QPointF> edges { { 0.3, 0.7 }, { 410.25, 199.6 }, { 819.9, 3.1 } };
    const QColor blue(0x20, 0x9F, 0xDF);
    for (const qreal ratio : { 1.0, 1.5, 2.0 }) {
        for (const SampleLine &line : lines) {
            const int crossing = QByteArrayView(line.name) == "turning back" ? 80 : 0;
            QTest::addRow("%s, ratio %.1f", line.name, ratio) << line.points << ratio << 0.0 << blue << crossing;
        }
        QTest::addRow("at the edges, ratio %.1f", ratio) << edges << ratio << 0.0 << blue << 0;
    }
    QTest::addRow("one point") << QList<QPointF> { { 300, 100 } } << 1.0 << 0.0 << blue << 0;
    QTest::addRow("two on one place") << QList<QPointF> { { 300, 100 }, { 300, 100 } } << 1.0 << 0.0 << blue << 0;
    QTest::addRow("dark") << wavy << 1.0 << 0.0 << QColor(0x40, 0x40, 0x40) << 0;
    QTest::addRow("turned") << wavy << 1.0 << 2.0 << blue << 0;
    QTest::addRow("translucent") << wavy << 1.0 << 0.0 << QColor(0x20, 0x9F, 0xDF, 0x80) << 0;
}

// The line and dots the chart rasterises itself are QPainter's but for the
// rims of the rounds: QPainter fills a circle as a polygon of chords (32 on
// a dot, which lie up to 0.5 % of its radius inside it), the ink a circle.
void TestTrendChart::inkDrawsWhatQPainterDraws()
{
    QFETCH(QList<QPointF>, points);
    QFETCH(qreal, ratio);
    QFETCH(qreal, turn);
    QFETCH(QColor, color);
    QFETCH(int, crossing);
    constexpr double lineWidth = 2;
    constexpr double dotRadius = TrendChart::dotRadius;
    TrendInk ink;
    const auto drawn = [&](bool byInk) {
        QImage image((QSizeF(820, 200) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(QColor(0xF0, 0xF0, 0xF0));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.rotate(turn);
        const QPen pen(Qt::darkRed, 5);
        painter.setPen(pen);
        painter.setBrush(Qt::darkGreen);
        if (byInk) {
            // The second time in the tile the first one left, which is too
            // small for it.
            ink.draw(painter, { points.first() }, color, lineWidth, dotRadius);
            image.fill(QColor(0xF0, 0xF0, 0xF0));
            ink.draw(painter, points, color, lineWidth, dotRadius);
            // The painter as it was.
            [&] {
                QCOMPARE(painter.pen(), pen);
                QCOMPARE(painter.brush(), QBrush(Qt::darkGreen));
                QCOMPARE(painter.worldTransform(), QTransform().rotate(turn));
            }();
        } else {
            painter.setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(points.constData(), int(points.size()));
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            for (const QPointF &point : points)
                painter.drawEllipse(point, dotRadius, dotRadius);
        }
        painter.end();
        return image;
    };
    const QImage byQPainter = drawn(false);
    const QImage byInk = drawn(true);
    if (QTest::currentTestFailed())
        return;
    // Recorded in a picture, which keeps each tile it is given.
    if (ratio == 1 && turn == 0) {
        QPicture picture;
        QPainter recording(&picture);
        recording.setRenderHint(QPainter::Antialiasing);
        ink.draw(recording, points, color, lineWidth, dotRadius);
        recording.end();
        QImage played(byInk.size(), byInk.format());
        played.fill(QColor(0xF0, 0xF0, 0xF0));
        QPainter(&played).drawPicture(0, 0, picture);
        QCOMPARE(played, byInk);
    }

    // Apart from the dots, on the line's straight edges: within a few
    // levels. On the dots' rims, the chords' depth at the dot's radius in
    // device pixels, twice that where a dot is painted twice.
    const QTransform toLogical = QTransform().rotate(turn).inverted() * QTransform::fromScale(1 / ratio, 1 / ratio);
    const double chords = 255 * (1 - std::cos(std::numbers::pi / 32)) * dotRadius * ratio;
    bool twice = false;
    for (qsizetype i = 1; i < points.size(); ++i)
        twice = twice || points.indexOf(points[i]) < i;
    const int onRims = crossing ? crossing : int(std::ceil(chords * (twice ? 2 : 1))) + 4;
    const int apart = crossing ? crossing : 6;
    int largestApart = 0;
    int largestOnRims = 0;
    QPoint worst;
    for (int y = 0; y < byQPainter.height(); ++y) {
        for (int x = 0; x < byQPainter.width(); ++x) {
            const int difference = testsupport::channelDifference(byQPainter.pixel(x, y), byInk.pixel(x, y));
            const bool nearDot = std::any_of(points.cbegin(), points.cend(), [&](QPointF point) {
                const QPointF offset = toLogical.map(QPointF(x + 0.5, y + 0.5)) - point;
                return std::hypot(offset.x(), offset.y()) < dotRadius + 1.5 / ratio;
            });
            int &largest = nearDot ? largestOnRims : largestApart;
            if (difference > largest) {
                largest = difference;
                worst = nearDot ? worst : QPoint(x, y);
            }
        }
    }
    // Seen: 4 at most apart from the dots; on their rims 11, 17 and 23 at
    // ratios 1, 1.5 and 2 (27 at 2 where one is painted twice); where the
    // line crosses itself, 64.
    QVERIFY2(largestApart <= apart,
        qPrintable(QStringLiteral("%1 at %2,%3").arg(largestApart).arg(worst.x()).arg(worst.y())));
    QVERIFY2(largestOnRims <= onRims, qPrintable(QStringLiteral("%1 > %2").arg(largestOnRims).arg(onRims)));
}

void TestTrendChart::inkCoversWhatItsShapesCover_data()
{
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<double>("dotRadius");
    // Dots as wide as the line: its round ends and joins show. A sharp
    // turn's inner corner is left out (see TrendInk).
    const QList<QPointF> bent { { 10.3, 20.6 }, { 50.2, 30.1 }, { 90.5, 28.3 }, { 110.7, 45.4 } };
    const QList<QPointF> sharp { { 10.3, 20.6 }, { 60.2, 45.1 }, { 64.5, 8.25 }, { 110.7, 30.4 } };
    for (const qreal ratio : { 1.0, 1.5, 2.0 }) {
        QTest::addRow("round ends and joins, ratio %.1f", ratio) << bent << ratio << 1.0;
        QTest::addRow("dots, ratio %.1f", ratio) << sharp << ratio << TrendChart::dotRadius;
    }
}

// Each pixel the ink covers by the share of it the line's and the dots'
// exact shapes cover, found here by sampling 64 by 64 points in it: the
// points within half the line's width of the polyline, and within a dot's
// radius of its point, the dots painted over the line.
void TestTrendChart::inkCoversWhatItsShapesCover()
{
    QFETCH(QList<QPointF>, points);
    QFETCH(qreal, ratio);
    QFETCH(double, dotRadius);
    const QSize size = (QSizeF(120, 55) * ratio).toSize();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        TrendInk().draw(painter, points, Qt::black, 2, dotRadius);
    }

    QList<QPointF> at;
    for (const QPointF &point : points)
        at.append(point * ratio);
    const double halfWidth = ratio;
    const double radius = dotRadius * ratio;
    const auto toLine = [&](QPointF p) {
        double nearest = std::numeric_limits<double>::infinity();
        for (qsizetype i = 0; i + 1 < at.size(); ++i) {
            const QPointF v = at[i + 1] - at[i];
            const double t = std::clamp(QPointF::dotProduct(p - at[i], v) / QPointF::dotProduct(v, v), 0.0, 1.0);
            const QPointF off = p - at[i] - t * v;
            nearest = std::min(nearest, std::hypot(off.x(), off.y()));
        }
        return nearest;
    };
    constexpr int samples = 64;
    int largest = 0;
    QPoint worst;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QPointF centre(x + 0.5, y + 0.5);
            double bare = 1;
            // Sampled only where an edge may cross the pixel.
            const auto share = [&](const auto &inside, double distance, double reach) {
                if (distance <= reach - 0.75)
                    return 1.0;
                if (distance >= reach + 0.75)
                    return 0.0;
                int in = 0;
                for (int i = 0; i < samples; ++i) {
                    for (int j = 0; j < samples; ++j)
                        in += inside(QPointF(x + (i + 0.5) / samples, y + (j + 0.5) / samples));
                }
                return double(in) / (samples * samples);
            };
            bare *= 1 - share([&](QPointF p) { return toLine(p) < halfWidth; }, toLine(centre), halfWidth);
            for (const QPointF &point : std::as_const(at)) {
                const auto fromDot = [&](QPointF p) { return std::hypot(p.x() - point.x(), p.y() - point.y()); };
                bare *= 1 - share([&](QPointF p) { return fromDot(p) < radius; }, fromDot(centre), radius);
            }
            const int difference = std::abs(int(qAlpha(image.pixel(x, y))) - int(std::lround((1 - bare) * 255)));
            if (difference > largest) {
                largest = difference;
                worst = QPoint(x, y);
            }
        }
    }
    // Seen: 6 at most, on rounds a device pixel in radius; 3 on the dots.
    QVERIFY2(largest <= 8, qPrintable(QStringLiteral("%1 at %2,%3").arg(largest).arg(worst.x()).arg(worst.y())));
}

QUARNEL_TEST_MAIN(TestTrendChart)
#include "tst_trend_chart.moc"
