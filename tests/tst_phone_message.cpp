// The message a phone's page draws from one snapshot: the dish view's words
// as the session decided them, its colours by name, the tone's MER or none,
// the peak only while peak hold is on, and the trend as the dish view plots
// and marks it.
#include "phone_share.h"
#include "trend_plot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

using namespace monitor;

// Turns snapshots into JSON through share::phoneMessage and reads the result back, in two
// data-driven tests. Both start from the snapshot readouts() builds anew for each row, so no row
// sees another's changes. fields() lets the row's function alter that snapshot and then compares
// the message key by key, while trend() swaps in the row's points and compares the message with
// what plotTrend gives for the same points. The changes travel as std::function values, which
// QTest can hold in a data column because the type is declared a metatype here.
Q_DECLARE_METATYPE(std::function<void(MonitorSnapshot &)>)

namespace {

using Shape = std::function<void(MonitorSnapshot &)>;

// A snapshot of live readouts, locked, that each case changes into its own.
MonitorSnapshot readouts()
{
    MonitorSnapshot snapshot;
    snapshot.view = ViewState::Readouts;
    snapshot.address = QStringLiteral("ws://receiver.local:8080");
    // A reference, so the lines below write into the snapshot that is returned.
    DishLines &dish = snapshot.dish;
    dish.figures = true;
    dish.mer = QStringLiteral("12.30 dB");
    dish.average = QStringLiteral("11.87 dB");
    dish.merColor = RowColor::Normal;
    dish.averageColor = RowColor::Filling;
    dish.merCaption = QStringLiteral("MER");
    dish.averageCaption = QStringLiteral("Average");
    dish.averageProgress = QStringLiteral("137 / 200");
    dish.headline = QStringLiteral("Lock DVB-S2");
    dish.detail = QStringLiteral("10,714.250 MHz");
    dish.peak = QStringLiteral("Peak 12.80 dB");
    dish.merDescription = QStringLiteral("MER 12.30 dB");
    dish.averageDescription = QStringLiteral("Average 11.87 dB, 137 / 200");
    // The peak text is set although peakHold is not. The row that changes nothing can then show
    // that the message leaves an existing peak out.
    snapshot.peak = dish.peak;
    snapshot.toneMer = 12.3;
    snapshot.trend = { { 0, 11.5 }, { 1, 12.5 }, { 2, 12.25 } };
    return snapshot;
}

// Unparsable bytes or a document that isn't an object give an empty object, which fields() checks
// for before it compares anything.
QJsonObject messageOf(const MonitorSnapshot &snapshot)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(share::phoneMessage(snapshot), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

} // namespace

class TestPhoneMessage : public QObject
{
    Q_OBJECT

private slots:
    void fields_data();
    void fields();
    void trend_data();
    void trend();
};

void TestPhoneMessage::fields_data()
{
    // Each row streams its values in this order, and QFETCH finds them by these names and types.
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<QString>("peak");
    QTest::addColumn<QJsonValue>("toneMer");
    QTest::addColumn<QString>("merColor");
    QTest::addColumn<QString>("averageColor");

    // A JSON null is not equal to the undefined value that a missing key reads as, so these rows
    // need toneMer to be present and null.
    const QJsonValue none(QJsonValue::Null);
    // Without peak hold the expected peak is an empty string, not a null and not a missing key.
    QTest::addRow("readouts, peak hold off")
        << Shape([](MonitorSnapshot &) {}) << QString() << QJsonValue(12.3) << "normal"
        << "filling";
    QTest::addRow("peak hold on") << Shape([](MonitorSnapshot &s) {
        s.peakHold = true;
        s.dish.averageColor = RowColor::Settled;
        s.dish.averageProgress = QStringLiteral("settled");
    }) << QStringLiteral("Peak 12.80 dB")
                                  << QJsonValue(12.3) << "normal"
                                  << "settled";
    QTest::addRow("no lock") << Shape([](MonitorSnapshot &s) {
        s.dish.headline = QStringLiteral("No lock");
        s.dish.alert = true;
        s.dish.detail = QStringLiteral("Hunting \u00B7 10,714.250 MHz");
        s.dish.merColor = s.dish.averageColor = RowColor::Muted;
        // Empties the optional, for which the message must say null instead of a number such as 0.
        s.toneMer.reset();
    }) << QString() << none << "muted"
                             << "muted";
    QTest::addRow("closed, peak hold on") << Shape([](MonitorSnapshot &s) {
        s.peakHold = true;
        s.muted = true;
        s.linkDown = true;
        s.staleNote = receiverClosedText;
        s.staleHint = QStringLiteral("F5 connects again");
        s.dish.headline = QStringLiteral("Connection closed");
        s.dish.alert = true;
        // The peak stays in the message here but muted. This is the row that takes the muted
        // branch of peakColor in fields().
        s.dish.merColor = s.dish.averageColor = s.dish.peakColor = RowColor::Muted;
        s.toneMer.reset();
    }) << QStringLiteral("Peak 12.80 dB") << none
                                          << "muted"
                                          << "muted";
    QTest::addRow("unusable") << Shape([](MonitorSnapshot &s) {
        // The message has no key for the view. The figures stay set from readouts(), and the
        // message must still carry them as they are.
        s.view = ViewState::Unusable;
        s.dish.headline = QStringLiteral("Unreadable message");
        s.dish.detail = QStringLiteral("Waiting for the next one");
        s.dish.alert = true;
        s.dish.merColor = s.dish.averageColor = RowColor::Muted;
        s.toneMer.reset();
    }) << QString() << none << "muted"
                              << "muted";
    QTest::addRow("no data") << Shape([](MonitorSnapshot &s) {
        // Drops everything readouts() filled in, so the expected "normal" and "filling" are the
        // colours of a default snapshot.
        s = MonitorSnapshot();
        s.view = ViewState::NoData;
        s.linkDown = true;
        s.address = QStringLiteral("wss://user@receiver.local");
        s.dish.headline = QStringLiteral("No Data Received");
        s.dish.detail = QStringLiteral("connecting");
    }) << QString() << none << "normal"
                             << "filling";
    QTest::addRow("silent") << Shape([](MonitorSnapshot &s) {
        s.muted = true;
        s.linkDown = true;
        s.staleNote = QStringLiteral("No message for 8 s");
        s.staleHint = QStringLiteral("Reconnecting in 4 s, attempt 3");
        s.dish.headline = QStringLiteral("No message");
        s.dish.alert = true;
        s.dish.merColor = s.dish.averageColor = RowColor::Muted;
        s.toneMer.reset();
    }) << QString() << none << "muted"
                            << "muted";
}

// Every word the page shows comes from the snapshot, under its name.
void TestPhoneMessage::fields()
{
    QFETCH(Shape, shape);
    QFETCH(QString, peak);
    QFETCH(QJsonValue, toneMer);
    QFETCH(QString, merColor);
    QFETCH(QString, averageColor);

    MonitorSnapshot snapshot = readouts();
    shape(snapshot);
    const QJsonObject message = messageOf(snapshot);
    QVERIFY(!message.isEmpty());
    const DishLines &dish = snapshot.dish;
    // Values that pass straight through are taken from the changed snapshot. Those the message
    // converts or may withhold (peak, tone and the two figures' colours) come from the row, so the
    // conversion is checked against a literal.
    const QList<std::pair<QString, QJsonValue>> expected {
        { "figures", dish.figures },
        { "mer", dish.mer },
        { "average", dish.average },
        { "merColor", merColor },
        { "averageColor", averageColor },
        { "merCaption", dish.merCaption },
        { "averageCaption", dish.averageCaption },
        { "averageProgress", dish.averageProgress },
        { "headline", dish.headline },
        { "alert", dish.alert },
        { "detail", dish.detail },
        { "peak", peak },
        { "peakColor", dish.peakColor == RowColor::Muted ? "muted" : "normal" },
        { "merDescription", dish.merDescription },
        { "averageDescription", dish.averageDescription },
        { "address", snapshot.address },
        { "staleNote", snapshot.staleNote },
        { "staleHint", snapshot.staleHint },
        { "linkDown", snapshot.linkDown },
        { "toneMer", toneMer },
    };
    // The comparison is by type as well as value, so a number sent as text fails. The failure
    // names the key, since one loop checks them all.
    for (const auto &[name, value] : expected)
        QVERIFY2(message.value(name) == value,
            qPrintable(name + QStringLiteral(": ") + message.value(name).toVariant().toString()));
    // The loop can't notice a key it doesn't know, but the count can: 20 listed here and the trend
    // make 21. A key added to the message must be added to the list too.
    QCOMPARE(message.size(), expected.size() + 1); // and the trend
}

void TestPhoneMessage::trend_data()
{
    QTest::addColumn<QList<TrendPoint>>("points");
    QTest::addColumn<double>("span"); // of the y axis, at least

    // With no points there is no least span to ask for, so any axis that isn't inverted passes.
    QTest::addRow("none") << QList<TrendPoint> {} << 0.0;
    QTest::addRow("one point") << QList<TrendPoint> { { 0, 12.3 } } << dishViewSpanDb;
    QTest::addRow("a flat line") << QList<TrendPoint> { { 0, 12.3 }, { 1, 12.3 }, { 2, 12.3 } } << dishViewSpanDb;
    // The points differ by only 0.03 dB, yet the axis must span the full minimum.
    QTest::addRow("a wander of hundredths")
        << QList<TrendPoint> { { 0, 12.30 }, { 1, 12.33 }, { 2, 12.31 } } << dishViewSpanDb;
    // The span is the data's own: 12.5 - 4 = 8.5. The x values have gaps, so a point's index can't
    // stand in for its x.
    QTest::addRow("a swing of dB") << QList<TrendPoint> { { 0, 4 }, { 5, 12.5 }, { 9, 8 } } << 8.5;
}

// The trend's points and marks are the dish view's: its y axis spans at least
// its minimum, and the marks are a few, inside it, in dB.
void TestPhoneMessage::trend()
{
    QFETCH(QList<TrendPoint>, points);
    QFETCH(double, span);

    MonitorSnapshot snapshot = readouts();
    snapshot.trend = points;
    const QJsonObject trend = messageOf(snapshot).value(QStringLiteral("trend")).toObject();
    // The same function and minimum span serve as the reference, so the message must agree with
    // the plot; the span check below then tests the plot itself.
    const TrendPlot plot = plotTrend(points, dishViewSpanDb);
    QCOMPARE(trend.value("minX").toDouble(), plot.minX);
    QCOMPARE(trend.value("maxX").toDouble(), plot.maxX);
    QCOMPARE(trend.value("minY").toDouble(), plot.minY);
    QCOMPARE(trend.value("maxY").toDouble(), plot.maxY);
    // The slack absorbs rounding in the subtraction.
    QVERIFY(plot.maxY - plot.minY >= span - 1e-9);
    const QJsonArray drawn = trend.value("points").toArray();
    // QCOMPARE leaves the test on a mismatch, so the loop below indexes both lists within range.
    // Each point is sent as an [x, y] pair.
    QCOMPARE(drawn.size(), points.size());
    for (qsizetype i = 0; i < points.size(); ++i) {
        QCOMPARE(drawn.at(i).toArray().at(0).toDouble(), points.at(i).x);
        QCOMPARE(drawn.at(i).toArray().at(1).toDouble(), points.at(i).y);
    }
    const QJsonArray ticks = trend.value("ticks").toArray();
    // Marks are missing exactly when points are: even a single point needs at least one.
    QCOMPARE(ticks.isEmpty(), points.isEmpty());
    QVERIFY(ticks.size() <= 6);
    for (const QJsonValue &tick : ticks) {
        const double value = tick.toObject().value("value").toDouble();
        // A mark may lie right on the edge of the axis, where rounding could put it a hair
        // outside.
        QVERIFY(value >= plot.minY - 1e-9 && value <= plot.maxY + 1e-9);
        QVERIFY(tick.toObject().value("text").toString().endsWith(QLatin1String(" dB")));
    }
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestPhoneMessage)
#include "tst_phone_message.moc"
