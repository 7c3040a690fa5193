// The trend chart: what it plots, the ranges it fits, where and how it draws
// them, how it moves from one trend to the next, and when it is redrawn.
#include "test_support.h"
#include "trend_chart.h"
#include "trend_plot.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QImage>
#include <QSet>
#include <QToolTip>
#include <QtTest>

#include <cmath>
#include <limits>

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
    void hoverShowsThePointsValue();
    void updateKeepsLineWhole_data();
    void updateKeepsLineWhole();
    void updateIsLinearOver150ms();
    void interruptedUpdateContinuesFromScreen();
    void repaintedOnlyWhenTheDrawingChanges();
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

    // The 300-high box, 10 pixels in.
    QTest::addRow("window") << false << 320 << QRectF(10 + 1 + 50 + 9.5, 10 + 1 + 50 + 9.5, 819, 179);
    QTest::addRow("filling the screen") << true << 150 << QRectF(10 + 1 + 12 + 9.5, 10 + 1 + 12 + 9.5, 895, 85);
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
    const auto pixel = [&image](QPointF at) { return image.pixel(int(std::floor(at.x())), int(std::floor(at.y()))); };

    // A whole dot on every point, the ones on the plot's edges too.
    const double inside = TrendChart::dotRadius - 1.5;
    for (const QPointF &point : chart.drawnPoints()) {
        for (const QPointF &offset :
            { QPointF(0, 0), QPointF(-inside, 0), QPointF(inside, 0), QPointF(0, -inside), QPointF(0, inside) })
            QVERIFY2(pixel(point + offset) == line,
                qPrintable(QStringLiteral("no dot at %1,%2 + %3,%4")
                               .arg(point.x())
                               .arg(point.y())
                               .arg(offset.x())
                               .arg(offset.y())));
    }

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

    QTest::addRow("growing") << evenTrend(3, 0) << evenTrend(4, 0) << true;
    QTest::addRow("sliding at twenty") << evenTrend(20, 0) << evenTrend(21, 0).mid(1) << true;
    QTest::addRow("second point") << evenTrend(1, 0) << evenTrend(2, 0) << false;
    QTest::addRow("first point") << QList<TrendPoint> {} << evenTrend(1, 0) << false;
    QTest::addRow("new point after NaN") << QList<TrendPoint> { { 0, 8 }, { 3000, notANumber },
        { 6000, 9 } } << QList<TrendPoint> { { 0, 8 }, { 3000, notANumber }, { 6000, 9 }, { 9000, 7.5 } }
                                         << true;
    QTest::addRow("unrelated trend") << evenTrend(3, 0) << evenTrend(20, 100000) << true;
}

void TestTrendChart::updateKeepsLineWhole()
{
    QFETCH(QList<TrendPoint>, before);
    QFETCH(QList<TrendPoint>, after);
    QFETCH(bool, fillsWidth);
    SteppedAnimationDriver driver;
    TrendChart chart;
    chart.setTrend(before);
    finishUpdate(driver);
    const qsizetype countBefore = chart.drawing().points.size();

    QList<Drawing> stages;
    connect(&chart, &TrendChart::drawingChanged, this, [&] { stages.append(drawingOf(chart)); });
    chart.setTrend(after);
    finishUpdate(driver);
    QVERIFY(!driver.isRunning());

    const monitor::TrendPlot plot = plotTrend(after);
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

QUARNEL_TEST_MAIN(TestTrendChart)
#include "tst_trend_chart.moc"
