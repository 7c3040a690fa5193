// What the trend chart draws, worked out without a window: the points and
// ranges of a trend, the marks on its y axis, and where a drawing lands on
// the screen.
#include "trend_plot.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace monitor;

namespace {

// NaN is unequal to itself, so the rows use it only as an input sample and never in an expected
// point, where the comparison could not succeed.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name then runs once for each row and fetches the columns by name, so column names and
// types must agree in the pair. The ticks are worked out from the result of plotTrend(), so a
// fault in the ranges shows in both tables.
class TestTrendPlot : public QObject
{
    Q_OBJECT

private slots:
    void plot_data();
    void plot();
    void ticks_data();
    void ticks();
    void nearestPointOnScreen();
    void placedOnScreen();
};

void TestTrendPlot::plot_data()
{
    QTest::addColumn<QList<TrendPoint>>("trend");
    // 0 in a window, 1 dB in the dish view.
    QTest::addColumn<double>("minimumSpan");
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<QRectF>("range"); // x, y, width, height

    // Neither axis needs widening here: the times run from 1000 to 7000, the values from 10 to
    // 12.5, and the rectangle gives those as widths 6000 and 2.5.
    QTest::addRow("rising") << QList<TrendPoint> { { 1000, 10 }, { 4000, 12.5 }, { 7000, 11 } } << 0.0
                            << QList<QPointF> { { 1000, 10 }, { 4000, 12.5 }, { 7000, 11 } }
                            << QRectF(1000, 10, 6000, 2.5);
    // One sample has no extent in either direction, so both axes are widened around it: 5000 less
    // and plus 1000, 12 less and plus 0.5.
    QTest::addRow("single point widened")
        << QList<TrendPoint> { { 5000, 12 } } << 0.0 << QList<QPointF> { { 5000, 12 } } << QRectF(4000, 11.5, 2000, 1);
    // The times already span 3000 and stay as they are. Only the values are widened, to half a dB
    // on both sides of -3.
    QTest::addRow("flat widened") << QList<TrendPoint> { { 0, -3 }, { 3000, -3 } } << 0.0
                                  << QList<QPointF> { { 0, -3 }, { 3000, -3 } } << QRectF(0, -3.5, 3000, 1);
    // A dropped sample must not stretch the time axis either: the range starts at 3000, the first
    // sample kept, and not at 0.
    QTest::addRow("NaN kept out") << QList<TrendPoint> { { 0, notANumber }, { 3000, 8 }, { 6000, notANumber },
        { 9000, 9 } } << 0.0 << QList<QPointF> { { 3000, 8 }, { 9000, 9 } }
                                  << QRectF(3000, 8, 6000, 1);
    // With no point left the range falls back to 0 to 1 on both axes, so its width and height are
    // still not zero.
    QTest::addRow("only NaN") << QList<TrendPoint> { { 0, notANumber } } << 0.0 << QList<QPointF> {}
                              << QRectF(0, 0, 1, 1);
    QTest::addRow("empty") << QList<TrendPoint> {} << 0.0 << QList<QPointF> {} << QRectF(0, 0, 1, 1);
    QTest::addRow("small wander in a window")
        << QList<TrendPoint> { { 0, 12 }, { 3000, 12.05 }, { 6000, 12.02 } } << 0.0
        << QList<QPointF> { { 0, 12 }, { 3000, 12.05 }, { 6000, 12.02 } } << QRectF(0, 12, 6000, 0.05);

    // The dish view: a wander of 0.05 dB in the middle of a 1 dB range.
    QTest::addRow("small wander") << QList<TrendPoint> { { 0, 12 }, { 3000, 12.05 }, { 6000, 12.02 } } << 1.0
                                  << QList<QPointF> { { 0, 12 }, { 3000, 12.05 }, { 6000, 12.02 } }
                                  << QRectF(0, 11.525, 6000, 1);
    // The values span 2.5 dB, more than the minimum of 1, so the minimum changes nothing.
    QTest::addRow("wide trend fitted") << QList<TrendPoint> { { 1000, 10 }, { 4000, 12.5 }, { 7000, 11 } } << 1.0
                                       << QList<QPointF> { { 1000, 10 }, { 4000, 12.5 }, { 7000, 11 } }
                                       << QRectF(1000, 10, 6000, 2.5);
    QTest::addRow("single point") << QList<TrendPoint> { { 5000, 12 } } << 1.0 << QList<QPointF> { { 5000, 12 } }
                                  << QRectF(4000, 11.5, 2000, 1);
    // The minimum span sets the height even for one sample: 12 less and plus 1 gives 11 to 13. The
    // time axis keeps its own widening of 2000.
    QTest::addRow("single point, 2 dB") << QList<TrendPoint> { { 5000, 12 } } << 2.0 << QList<QPointF> { { 5000, 12 } }
                                        << QRectF(4000, 11, 2000, 2);
    // The middle of 8 and 8.2 is 8.1, and half a dB on both sides of it gives 7.6 to 8.6.
    QTest::addRow("NaN between") << QList<TrendPoint> { { 0, notANumber }, { 3000, 8 }, { 6000, notANumber },
        { 9000, 8.2 } } << 1.0 << QList<QPointF> { { 3000, 8 }, { 9000, 8.2 } }
                                 << QRectF(3000, 7.6, 6000, 1);
    QTest::addRow("only NaN, dish view") << QList<TrendPoint> { { 0, notANumber } } << 1.0 << QList<QPointF> {}
                                         << QRectF(0, 0, 1, 1);
}

void TestTrendPlot::plot()
{
    QFETCH(QList<TrendPoint>, trend);
    QFETCH(double, minimumSpan);
    QFETCH(QList<QPointF>, points);
    QFETCH(QRectF, range);
    const TrendPlot plot = plotTrend(trend, minimumSpan);
    QCOMPARE(plot.points, points);
    // The table holds widths and heights, so the ends are turned into those first. QRectF compares
    // with a tolerance, which lets 12.05 - 12 match 0.05 despite rounding.
    QCOMPARE(QRectF(plot.minX, plot.minY, plot.maxX - plot.minX, plot.maxY - plot.minY), range);
}

void TestTrendPlot::ticks_data()
{
    QTest::addColumn<QList<TrendPoint>>("trend");
    QTest::addColumn<double>("minimumSpan");
    // The least step that leaves a label's height between two marks.
    QTest::addColumn<double>("finestStep");
    QTest::addColumn<QStringList>("texts");

    const QList<TrendPoint> wander { { 0, 12 }, { 3000, 12.05 }, { 6000, 12.02 } };
    // 11.525 to 12.525 dB.
    QTest::addRow("small wander") << wander << 1.0 << 0.0
                                  << QStringList { "11.6 dB", "11.8 dB", "12.0 dB", "12.2 dB", "12.4 dB" };
    // A least step of 0.3 rules out marks 0.2 or 0.25 apart. At 0.5 apart, 12.0 and 12.5 lie
    // between 11.525 and 12.525.
    QTest::addRow("small wander, short plot") << wander << 1.0 << 0.3 << QStringList { "12.0 dB", "12.5 dB" };
    // No multiple of 5 lies between 11.525 and 12.525, yet the axis must not be left without a
    // mark.
    QTest::addRow("small wander, shorter than a label") << wander << 1.0 << 5.0 << QStringList { "12.5 dB" };
    QTest::addRow("NaN between") << QList<TrendPoint> { { 0, notANumber }, { 3000, 12 }, { 6000, notANumber },
        { 9000, 12.05 } } << 1.0 << 0.0
                                 << QStringList { "11.6 dB", "11.8 dB", "12.0 dB", "12.2 dB", "12.4 dB" };
    // Steps of 0.25 need two decimals, and the whole marks get them too, so that the labels of an
    // axis look alike. The range ends at 11.2, before the next mark at 11.25.
    QTest::addRow("quarters") << QList<TrendPoint> { { 0, 10 }, { 3000, 11.2 } } << 1.0 << 0.0
                              << QStringList { "10.00 dB", "10.25 dB", "10.50 dB", "10.75 dB", "11.00 dB" };
    // Marks that fall exactly on the ends of the range belong to it, and rounding must lose
    // neither 12.0 nor 13.0.
    QTest::addRow("ends on marks") << QList<TrendPoint> { { 0, 12 }, { 3000, 13 } } << 1.0 << 0.0
                                   << QStringList { "12.0 dB", "12.2 dB", "12.4 dB", "12.6 dB", "12.8 dB", "13.0 dB" };
    QTest::addRow("fives") << QList<TrendPoint> { { 0, 3.2 }, { 3000, 27.9 } } << 1.0 << 0.0
                           << QStringList { "5 dB", "10 dB", "15 dB", "20 dB", "25 dB" };
    QTest::addRow("tens") << QList<TrendPoint> { { 0, 0 }, { 3000, 40 } } << 1.0 << 0.0
                          << QStringList { "0 dB", "10 dB", "20 dB", "30 dB", "40 dB" };
    // The single 0 is widened to -0.5 to 0.5. The middle mark must read 0.0 dB, without a minus
    // sign left over from rounding.
    QTest::addRow("through zero") << QList<TrendPoint> { { 0, 0 } } << 1.0 << 0.0
                                  << QStringList { "-0.4 dB", "-0.2 dB", "0.0 dB", "0.2 dB", "0.4 dB" };
    QTest::addRow("fine steps in a window")
        << wander << 0.0 << 0.0
        << QStringList { "12.00 dB", "12.01 dB", "12.02 dB", "12.03 dB", "12.04 dB", "12.05 dB" };
    // The range of an empty plot is 0 to 1, which could carry marks, but without points none are
    // wanted.
    QTest::addRow("only NaN") << QList<TrendPoint> { { 0, notANumber } } << 1.0 << 0.0 << QStringList {};
    QTest::addRow("empty") << QList<TrendPoint> {} << 1.0 << 0.0 << QStringList {};
}

void TestTrendPlot::ticks()
{
    QFETCH(QList<TrendPoint>, trend);
    QFETCH(double, minimumSpan);
    QFETCH(double, finestStep);
    QFETCH(QStringList, texts);
    const TrendPlot plot = plotTrend(trend, minimumSpan);
    const QList<TrendTick> ticks = trendTicks(plot, finestStep);
    QStringList shown;
    for (const TrendTick &tick : ticks) {
        shown.append(tick.text);
        // The mark is where its label says, and on the plot.
        QVERIFY(qAbs(tick.value - tick.text.chopped(3).toDouble()) < 1e-9);
        // Steps such as 0.2 have no exact binary form, so a mark on the end of the range may land
        // a hair outside it.
        QVERIFY(tick.value >= plot.minY - 1e-9 && tick.value <= plot.maxY + 1e-9);
    }
    QCOMPARE(shown, texts);
}

void TestTrendPlot::nearestPointOnScreen()
{
    const QList<QPointF> points { { 0, 0 }, { 10, 0 }, { 20, 5 } };
    // The squared distances are 4*4 + 1*1 = 17 to the first point and 6*6 + 1*1 = 37 to the
    // second. The next line is the mirror image.
    QCOMPARE(nearestPoint(points, { 4, 1 }), 0);
    QCOMPARE(nearestPoint(points, { 6, -1 }), 1);
    // There is no limit on the distance: a place far from the whole line still gets the index of
    // its nearest point.
    QCOMPARE(nearestPoint(points, { 100, 100 }), 2);
    QCOMPARE(nearestPoint({}, { 1, 1 }), -1);
}

void TestTrendPlot::placedOnScreen()
{
    TrendPlot plot;
    // The times map from 1000..5000 onto 20..420, so 2500 lands at 20 + 1500 / 4000 * 400 = 170.
    // Screen y grows downwards, so 10 lands on the lower edge at 30 + 100 = 130 and 11 halfway at
    // 80.
    plot.points = { { 1000, 10 }, { 2500, 12 }, { 5000, 11 } };
    plot.minX = 1000;
    plot.maxX = 5000;
    plot.minY = 10;
    plot.maxY = 12;
    // Lowest value at the bottom, highest at the top, whatever the offset.
    QCOMPARE(placeOnScreen(plot, QRectF(20, 30, 400, 100)), (QList<QPointF> { { 20, 130 }, { 170, 30 }, { 420, 80 } }));
    QCOMPARE(placeOnScreen(TrendPlot(), QRectF(0, 0, 10, 10)), QList<QPointF>());
}

// The guiless main runs on a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestTrendPlot)
#include "tst_trend_plot.moc"
