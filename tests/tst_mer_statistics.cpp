// The statistics step: the sample window, its average and the trend series,
// with a clock the test moves by hand.
#include "mer_statistics.h"
#include "readouts.h"

#include <QtTest>

#include <cmath>

using namespace monitor;

namespace {

// A fixed instant keeps the figures exact: milliseconds of this size fit a double without loss, so
// x values can be compared outright.
const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);

// A clock that stands still until the test moves it.
struct ManualClock
{
    QDateTime now = start;
    // The returned function reads the clock through this, so the clock must outlive the statistics
    // and stay where it is; the tests declare it first.
    MerStatistics::Clock function()
    {
        return [this] { return now; };
    }
    void advance(qint64 ms) { now = now.addMSecs(ms); }
};

} // namespace

class TestMerStatistics : public QObject
{
    Q_OBJECT

private slots:
    void windowFillsThenSlides();
    void negativeMerAddsNoSample();
    void zeroIsASample();
    void averageOfNothingIsNaN();
    void averageIsRecomputedFromWindow();
    void trendNeedsThreeWholeSeconds_data();
    void trendNeedsThreeWholeSeconds();
    void trendPointFields();
    void trendSlidesAtTwenty();
};

void TestMerStatistics::windowFillsThenSlides()
{
    ManualClock clock;
    MerStatistics stats(clock.function());
    // Values arrive in tenths of a dB: step(1) is stored as 0.1 and step(199) as 19.9, one sample
    // short of the 200 that fill the window.
    for (int i = 1; i <= 199; ++i)
        stats.step(i);
    QCOMPARE(stats.merSamples.size(), std::size_t(199));
    QVERIFY(!stats.windowFull());

    stats.step(200);
    QVERIFY(stats.windowFull());
    QCOMPARE(stats.merSamples.front(), 0.1);

    // The 201st value has to push out the oldest, 0.1, before the average is taken, or the sum
    // would still hold it.
    const MerStatistics::StepResult result = stats.step(2010);
    QCOMPARE(stats.merSamples.size(), std::size_t(200));
    QVERIFY(stats.windowFull());
    QCOMPARE(stats.merSamples.front(), 0.2);
    QCOMPARE(stats.merSamples.back(), 201.0);
    // (0.2 + 0.3 + ... + 20.0 + 201.0) / 200 = (2009.9 + 201) / 200
    QCOMPARE(result.average, 11.0545);
}

void TestMerStatistics::negativeMerAddsNoSample()
{
    ManualClock clock;
    MerStatistics stats(clock.function());
    stats.step(120);
    // Three seconds make a trend point due on the very step whose reading is left out.
    clock.advance(3000);
    const MerStatistics::StepResult result = stats.step(-15);
    QCOMPARE(stats.merSamples.size(), std::size_t(1));
    QCOMPARE(result.average, 12.0);
    // The rest of the step still runs: the trend gains its point.
    QVERIFY(result.trendChanged);
    QCOMPARE(stats.merTrend.size(), 1);
    QCOMPARE(stats.merTrend.front().y, 12.0);
}

void TestMerStatistics::zeroIsASample()
{
    // Only a negative MER is left out: 0 dB is a reading like any other.
    ManualClock clock;
    MerStatistics stats(clock.function());
    stats.step(100);
    const MerStatistics::StepResult result = stats.step(0);
    QCOMPARE(stats.merSamples.size(), std::size_t(2));
    QCOMPARE(stats.merSamples.back(), 0.0);
    // 10.0 and 0.0 average to 5; a dropped zero would leave 10.
    QCOMPARE(result.average, 5.0);
}

void TestMerStatistics::averageOfNothingIsNaN()
{
    ManualClock clock;
    MerStatistics stats(clock.function());
    QVERIFY(std::isnan(stats.step(-1).average));
    clock.advance(3000);
    QVERIFY(std::isnan(stats.step(-200).average));
    QCOMPARE(stats.merTrend.size(), 1);
    // A point is added even when there is no sample, so whoever reads the trend must expect NaN in
    // y.
    QVERIFY(std::isnan(stats.merTrend.front().y));
    QCOMPARE(monitor::formatAverage(stats.step(-1).average), QStringLiteral("NaN dB"));
}

void TestMerStatistics::averageIsRecomputedFromWindow()
{
    ManualClock clock;
    MerStatistics stats(clock.function());
    stats.step(120);
    QCOMPARE(monitor::formatAverage(stats.step(130).average), QStringLiteral("12.50 dB"));

    MerStatistics same(clock.function());
    same.step(120);
    // A whole average loses its decimals in the text, while 12.5 above keeps two.
    QCOMPARE(monitor::formatAverage(same.step(120).average), QStringLiteral("12 dB"));

    // Fractional wire values stay exact to the last sample.
    MerStatistics fractions(clock.function());
    fractions.step(0.5);
    // 0.05 and 0.15 average to 0.1; cutting the input to whole tenths first would give 0.05.
    QCOMPARE(fractions.step(1.5).average, 0.1);
}

void TestMerStatistics::trendNeedsThreeWholeSeconds_data()
{
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<bool>("point");
    QTest::addRow("at once") << qint64(0) << false;
    QTest::addRow("2.9 s") << qint64(2900) << false;
    QTest::addRow("2.999 s") << qint64(2999) << false;
    QTest::addRow("3.0 s") << qint64(3000) << true;
    QTest::addRow("an hour") << qint64(3'600'000) << true;
    // Distance counts in either direction, cut to whole seconds towards zero: -2.9 s counts as 2,
    // where rounding down to -3 would add a point.
    QTest::addRow("clock back 2.9 s") << qint64(-2900) << false;
    QTest::addRow("clock back 3 s") << qint64(-3000) << true;
}

void TestMerStatistics::trendNeedsThreeWholeSeconds()
{
    QFETCH(qint64, elapsedMs);
    QFETCH(bool, point);
    ManualClock clock;
    MerStatistics stats(clock.function());
    // previousTime is set at construction, so the first interval starts before any message.
    QCOMPARE(stats.previousTime, start);
    clock.advance(elapsedMs);
    QCOMPARE(stats.step(100).trendChanged, point);
    QCOMPARE(stats.merTrend.size(), point ? 1 : 0);
    QCOMPARE(stats.previousTime, point ? clock.now : start);
}

void TestMerStatistics::trendPointFields()
{
    ManualClock clock;
    MerStatistics stats(clock.function());
    stats.step(123);
    stats.step(124);
    clock.advance(3456);
    stats.step(124);
    QCOMPARE(stats.merTrend.size(), 1);
    QCOMPARE(stats.merTrend.front().x, double(start.toMSecsSinceEpoch() + 3456));
    // 12.3666... is kept as its two-decimal text reads.
    QCOMPARE(stats.merTrend.front().y, 12.37);

    // The next interval counts from this point, not from the start.
    clock.advance(2999);
    // This is 6455 ms after the start, beyond a second 3 s mark, yet only 2999 ms after the last
    // point.
    QVERIFY(!stats.step(124).trendChanged);
    clock.advance(1);
    QVERIFY(stats.step(124).trendChanged);
}

void TestMerStatistics::trendSlidesAtTwenty()
{
    ManualClock clock;
    MerStatistics stats(clock.function());
    // Two messages a second for a minute and a half.
    for (int i = 0; i < 180; ++i) {
        // 180 steps of 500 ms span 90 s: every sixth step adds a point, 30 in all, and the oldest
        // 10 fall out.
        clock.advance(500);
        stats.step(100 + i);
        QVERIFY(stats.merTrend.size() <= 20);
    }
    QCOMPARE(stats.merTrend.size(), 20);
    for (qsizetype i = 1; i < stats.merTrend.size(); ++i)
        QCOMPARE(stats.merTrend[i].x - stats.merTrend[i - 1].x, 3000.0);
    // The last step falls at 90 s, a multiple of 3 s, so the newest point bears the clock's
    // present time.
    QCOMPARE(stats.merTrend.back().x, double(clock.now.toMSecsSinceEpoch()));
}

QTEST_GUILESS_MAIN(TestMerStatistics)
#include "tst_mer_statistics.moc"
