// The trend chart: what it plots, the ranges it fits, and when it is redrawn.
#include "calibration_widget.h"
#include "fake_receiver.h"
#include "test_support.h"
#include "trend_chart.h"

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
    TrendChart chart;
    chart.setTrend({ { 1000, 10 }, { 4000, notANumber }, { 7000, 11.25 } });
    QCOMPARE(chart.series()->points(), (QList<QPointF> { { 1000, 10 }, { 7000, 11.25 } }));
    QCOMPARE(chart.axisX()->min(), 1000.0);
    QCOMPARE(chart.axisX()->max(), 7000.0);
    QCOMPARE(chart.axisY()->min(), 10.0);
    QCOMPARE(chart.axisY()->max(), 11.25);

    // Twenty points later the range has moved on with the series.
    QList<TrendPoint> trend;
    for (int i = 0; i < 20; ++i)
        trend.append({ 100000.0 + 3000 * i, 5.0 + i % 3 });
    chart.setTrend(trend);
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
    QCOMPARE(qchart->animationOptions(), QChart::SeriesAnimations);
    QCOMPARE(qchart->animationDuration(), 150);
    QCOMPARE(qchart->animationEasingCurve().type(), QEasingCurve::Linear);
    QVERIFY(chart.series()->pointsVisible());
    for (QValueAxis *axis : { chart.axisX(), chart.axisY() }) {
        QVERIFY(!axis->labelsVisible());
        QVERIFY(!axis->isTitleVisible());
        QVERIFY(axis->isGridLineVisible());
    }
    // The 300-high bordered box plus the outer margin.
    QCOMPARE(chart.sizeHint().height(), 320);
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
    QTRY_COMPARE(widget.merSamples().size(), std::size_t(5));
    QCOMPARE(redraws.size(), 0);

    now = now.addSecs(3);
    receiver.sendText(testsupport::statusMessage(200));
    QTRY_COMPARE(widget.merTrend().size(), 1);
    QCOMPARE(redraws.size(), 1);
    QCOMPARE(widget.trendChart()->series()->points(), (QList<QPointF> { { double(now.toMSecsSinceEpoch()), 11.83 } }));
}

QUARNEL_TEST_MAIN(TestTrendChart)
#include "tst_trend_chart.moc"
