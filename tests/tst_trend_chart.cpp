// The trend chart: what it plots, the ranges it fits, how it moves from one
// trend to the next, and when it is redrawn.
#include "calibration_widget.h"
#include "fake_receiver.h"
#include "test_support.h"
#include "trend_chart.h"
#include "trend_plot.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QLegend>
#include <QLineSeries>
#include <QSignalSpy>
#include <QValueAxis>
#include <QtTest>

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
    const QValueAxis *x = chart.axisX();
    const QValueAxis *y = chart.axisY();
    return { chart.series()->points(), QRectF(x->min(), y->min(), x->max() - x->min(), y->max() - y->min()) };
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
    void plot_data();
    void plot();
    void nearestPointOnScreen();
    void chartShowsSeriesWithFittedAxes();
    void chartLooksBare();
    void updateKeepsLineWhole_data();
    void updateKeepsLineWhole();
    void updateIsLinearOver150ms();
    void interruptedUpdateContinuesFromScreen();
    void redrawnOnlyWhenTrendChanges();
};

void TestTrendChart::plot_data()
{
    QTest::addColumn<QList<TrendPoint>>("trend");
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<QRectF>("range"); // x, y, width, height

    QTest::addRow("rising") << QList<TrendPoint> { { 1000, 10 }, { 4000, 12.5 }, { 7000, 11 } }
                            << QList<QPointF> { { 1000, 10 }, { 4000, 12.5 }, { 7000, 11 } }
                            << QRectF(1000, 10, 6000, 2.5);
    QTest::addRow("single point widened")
        << QList<TrendPoint> { { 5000, 12 } } << QList<QPointF> { { 5000, 12 } } << QRectF(4000, 11.5, 2000, 1);
    QTest::addRow("flat widened") << QList<TrendPoint> { { 0, -3 }, { 3000, -3 } }
                                  << QList<QPointF> { { 0, -3 }, { 3000, -3 } } << QRectF(0, -3.5, 3000, 1);
    QTest::addRow("NaN kept out") << QList<TrendPoint> { { 0, notANumber }, { 3000, 8 }, { 6000, notANumber },
        { 9000, 9 } } << QList<QPointF> { { 3000, 8 }, { 9000, 9 } }
                                  << QRectF(3000, 8, 6000, 1);
    QTest::addRow("only NaN") << QList<TrendPoint> { { 0, notANumber } } << QList<QPointF> {} << QRectF(0, 0, 1, 1);
    QTest::addRow("empty") << QList<TrendPoint> {} << QList<QPointF> {} << QRectF(0, 0, 1, 1);
}

void TestTrendChart::plot()
{
    QFETCH(QList<TrendPoint>, trend);
    QFETCH(QList<QPointF>, points);
    QFETCH(QRectF, range);
    const monitor::TrendPlot plot = plotTrend(trend);
    QCOMPARE(plot.points, points);
    QCOMPARE(QRectF(plot.minX, plot.minY, plot.maxX - plot.minX, plot.maxY - plot.minY), range);
}

void TestTrendChart::nearestPointOnScreen()
{
    const QList<QPointF> points { { 0, 0 }, { 10, 0 }, { 20, 5 } };
    QCOMPARE(monitor::nearestPoint(points, { 4, 1 }), 0);
    QCOMPARE(monitor::nearestPoint(points, { 6, -1 }), 1);
    QCOMPARE(monitor::nearestPoint(points, { 100, 100 }), 2);
    QCOMPARE(monitor::nearestPoint({}, { 1, 1 }), -1);
}

void TestTrendChart::chartShowsSeriesWithFittedAxes()
{
    SteppedAnimationDriver driver;
    TrendChart chart;
    chart.setTrend({ { 1000, 10 }, { 4000, notANumber }, { 7000, 11.25 } });
    QCOMPARE(chart.series()->points(), (QList<QPointF> { { 1000, 10 }, { 7000, 11.25 } }));
    QCOMPARE(chart.axisX()->min(), 1000.0);
    QCOMPARE(chart.axisX()->max(), 7000.0);
    QCOMPARE(chart.axisY()->min(), 10.0);
    QCOMPARE(chart.axisY()->max(), 11.25);

    // Twenty points later the range has moved on with the series.
    chart.setTrend(evenTrend(20, 100000));
    finishUpdate(driver);
    QCOMPARE(chart.series()->count(), 20);
    QCOMPARE(chart.axisX()->min(), 100000.0);
    QCOMPARE(chart.axisX()->max(), 157000.0);
    QCOMPARE(chart.axisY()->min(), 5.0);
    QCOMPARE(chart.axisY()->max(), 7.0);
}

void TestTrendChart::chartLooksBare()
{
    TrendChart chart;
    QChart *qchart = chart.chartView()->chart();
    QVERIFY(!qchart->legend()->isVisible());
    QVERIFY(qchart->title().isEmpty());
    // Qt Charts' own animation redraws a replaced line from nothing.
    QCOMPARE(qchart->animationOptions(), QChart::NoAnimation);
    QVERIFY(chart.series()->pointsVisible());
    for (QValueAxis *axis : { chart.axisX(), chart.axisY() }) {
        QVERIFY(!axis->labelsVisible());
        QVERIFY(!axis->isTitleVisible());
        QVERIFY(axis->isGridLineVisible());
    }
    // The 300-high bordered box plus the outer margin.
    QCOMPARE(chart.sizeHint().height(), 320);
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
    const qsizetype countBefore = chart.series()->count();

    QList<Drawing> stages;
    connect(chart.series(), &QXYSeries::pointsReplaced, this, [&] { stages.append(drawingOf(chart)); });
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
    QCOMPARE(chart.series()->count(), 20);
    QCOMPARE(chart.axisX()->min(), 3000.0);
    QCOMPARE(chart.axisX()->max(), 60000.0);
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
    connect(chart.series(), &QXYSeries::pointsReplaced, this, [&] { stages.append(drawingOf(chart)); });
    chart.setTrend(evenTrend(5, 0));
    finishUpdate(driver);
    QVERIFY(!stages.isEmpty());
    // The next update starts where the cut one stood, not from either trend.
    QCOMPARE(stages.first().range, cut.range);
    QCOMPARE(stages.first().points.mid(0, cut.points.size()), cut.points);
    QCOMPARE(stages.last().points, plotTrend(evenTrend(5, 0)).points);
}

void TestTrendChart::redrawnOnlyWhenTrendChanges()
{
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
    CalibrationWidget widget(nullptr, [&now] { return now; });
    FakeReceiver receiver;
    QVERIFY(receiver.listen());
    QSignalSpy handshakes(&receiver, &FakeReceiver::handshakeDone);
    widget.setHost(receiver.url());
    QTRY_COMPARE(handshakes.size(), 1);

    QSignalSpy redraws(widget.trendChart()->series(), &QXYSeries::pointsReplaced);
    for (int i = 0; i < 5; ++i)
        receiver.sendText(testsupport::statusMessage(100 + i));
    QTRY_COMPARE(widget.session().merSamples().size(), std::size_t(5));
    QCOMPARE(redraws.size(), 0);

    now = now.addSecs(3);
    receiver.sendText(testsupport::statusMessage(200));
    QTRY_COMPARE(widget.session().merTrend().size(), 1);
    QCOMPARE(redraws.size(), 1);
    QCOMPARE(widget.trendChart()->series()->points(), (QList<QPointF> { { double(now.toMSecsSinceEpoch()), 11.83 } }));
}

QUARNEL_TEST_MAIN(TestTrendChart)
#include "tst_trend_chart.moc"
