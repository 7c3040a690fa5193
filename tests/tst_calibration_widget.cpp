// The calibration view's drawing: which page it shows for a snapshot, and
// the texts, colours and muted look of the rows, and the peak row's click.
// What the snapshots hold is the session's business (tst_monitor_session).
#include "calibration_widget.h"
#include "fake_receiver.h"
#include "session_and_view.h"
#include "test_support.h"
#include "trend_chart.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QtTest>

using namespace monitor;
using testsupport::statusMessage;

namespace {

MonitorSnapshot readouts(RowColor average, bool muted)
{
    MonitorSnapshot snapshot;
    snapshot.event = SessionEvent::Message;
    snapshot.view = ViewState::Readouts;
    snapshot.mer = QStringLiteral("12.30 dB");
    snapshot.average = QStringLiteral("11.95 dB");
    snapshot.state = QStringLiteral("Lock DVB-S2 ");
    snapshot.frequency = QStringLiteral("10714250000 Hz");
    snapshot.readoutsColor = muted ? RowColor::Muted : RowColor::Normal;
    snapshot.averageColor = average;
    snapshot.muted = muted;
    snapshot.samples = 137;
    snapshot.windowFull = average == RowColor::Settled;
    snapshot.peak = QStringLiteral("Peak 12.80 dB");
    return snapshot;
}

MonitorSnapshot page(ViewState view, const QString &status)
{
    MonitorSnapshot snapshot;
    snapshot.view = view;
    snapshot.status = status;
    return snapshot;
}

// The colour a row's text is drawn in: the one its palette gives the text,
// provided the row as grabbed has pixels of it (the inside of a glyph); an
// invalid colour where none has.
QColor drawnColor(QLabel *row)
{
    const QColor text = row->palette().color(row->foregroundRole());
    const QImage image = row->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).rgb() == text.rgb())
                return text;
        }
    }
    return QColor();
}

} // namespace

class TestCalibrationWidget : public QObject
{
    Q_OBJECT

private slots:
    void pages_data();
    void pages();
    void rowColors_data();
    void rowColors();
    void peakRow();
    void chartRedrawnOnlyForANewTrend();
    void drawsTheSessionsSnapshots();
};

void TestCalibrationWidget::pages_data()
{
    QTest::addColumn<MonitorSnapshot>("snapshot");
    QTest::addColumn<QString>("page"); // which page is on top
    QTest::addColumn<QString>("text"); // what it reads
    QTest::addRow("not connected") << page(ViewState::NotConnected, QStringLiteral("Not Connected"))
                                   << QStringLiteral("status") << QStringLiteral("Not Connected");
    QTest::addRow("no data") << page(ViewState::NoData, QStringLiteral("No Data Received")) << QStringLiteral("status")
                             << QStringLiteral("No Data Received");
    QTest::addRow("unusable") << page(ViewState::Unusable, QStringLiteral("cannot be read\nWaiting"))
                              << QStringLiteral("unusable") << QStringLiteral("cannot be read\nWaiting");
    QTest::addRow("readouts") << readouts(RowColor::Filling, false) << QStringLiteral("rows")
                              << QStringLiteral("12.30 dB");
}

void TestCalibrationWidget::pages()
{
    QFETCH(MonitorSnapshot, snapshot);
    QFETCH(QString, page);
    QFETCH(QString, text);

    CalibrationWidget widget;
    widget.resize(960, 640);
    widget.show();
    // From the rows first, so that every page must be brought forward.
    widget.draw(readouts(RowColor::Filling, false));
    widget.draw(snapshot);

    const QLabel *shown = page == QLatin1String("status") ? widget.statusLabel()
        : page == QLatin1String("unusable")               ? widget.unusableLabel()
                                                          : widget.merLabel();
    QVERIFY(shown->isVisible());
    QCOMPARE(shown->text(), text);
    QCOMPARE(widget.merLabel()->isVisible(), page == QLatin1String("rows"));
    // Why the readouts are missing is said in the filling average's red.
    if (page == QLatin1String("unusable"))
        QCOMPARE(drawnColor(widget.unusableLabel()), CalibrationWidget::averageFillingColor());
    if (page == QLatin1String("rows")) {
        QCOMPARE(widget.averageLabel()->text(), snapshot.average);
        QCOMPARE(widget.stateLabel()->text(), QStringLiteral("Lock DVB-S2 "));
        QCOMPARE(widget.frequencyLabel()->text(), QStringLiteral("10714250000 Hz"));
        QVERIFY(widget.trendChart()->isVisible());
        QCOMPARE(widget.averageLabel()->accessibleDescription(),
            QStringLiteral("11.95 dB. Average MER of the last 200 samples, filling (137 of 200)"));
    }
}

void TestCalibrationWidget::rowColors_data()
{
    QTest::addColumn<MonitorSnapshot>("snapshot");
    // An invalid colour stands for the window's own text colour.
    QTest::addColumn<QColor>("readoutsColor");
    QTest::addColumn<QColor>("averageColor");
    QTest::addColumn<bool>("closedLine");
    const QColor grey = CalibrationWidget::staleColor();
    QTest::addRow("filling: red") << readouts(RowColor::Filling, false) << QColor()
                                  << CalibrationWidget::averageFillingColor() << false;
    QTest::addRow("settled: green") << readouts(RowColor::Settled, false) << QColor()
                                    << CalibrationWidget::averageFullColor() << false;
    QTest::addRow("muted: all grey, with the closed line") << readouts(RowColor::Muted, true) << grey << grey << true;
}

void TestCalibrationWidget::rowColors()
{
    QFETCH(MonitorSnapshot, snapshot);
    QFETCH(QColor, readoutsColor);
    QFETCH(QColor, averageColor);
    QFETCH(bool, closedLine);

    CalibrationWidget widget;
    widget.show();
    // Drawn over another look, so that a row left as it was shows up.
    widget.draw(readouts(closedLine ? RowColor::Settled : RowColor::Muted, !closedLine));
    widget.draw(snapshot);

    const QColor windowText = widget.palette().color(QPalette::WindowText);
    if (!readoutsColor.isValid())
        readoutsColor = windowText;
    if (!averageColor.isValid())
        averageColor = windowText;
    QCOMPARE(drawnColor(widget.merLabel()), readoutsColor);
    QCOMPARE(drawnColor(widget.averageLabel()), averageColor);
    QCOMPARE(drawnColor(widget.stateLabel()), readoutsColor);
    QCOMPARE(drawnColor(widget.frequencyLabel()), readoutsColor);
    QCOMPARE(widget.closedLabel()->isVisible(), closedLine);
    QCOMPARE(widget.closedLabel()->text(), QStringLiteral("Receiver closed the connection"));
    QCOMPARE(widget.merLabel()->accessibleDescription().endsWith(QLatin1String("Receiver closed the connection")),
        closedLine);
}

void TestCalibrationWidget::peakRow()
{
    CalibrationWidget widget;
    widget.show();
    MonitorSnapshot snapshot = readouts(RowColor::Filling, false);
    widget.draw(snapshot);
    QVERIFY(!widget.peakLabel()->isVisible());

    snapshot.peakHold = true;
    widget.draw(snapshot);
    QVERIFY(widget.peakLabel()->isVisible());
    QCOMPARE(widget.peakLabel()->text(), QStringLiteral("Peak 12.80 dB"));
    // Between the MER and the average.
    QVERIFY(widget.peakLabel()->y() > widget.merLabel()->y());
    QVERIFY(widget.peakLabel()->y() < widget.averageLabel()->y());

    // A click asks for the peak to start again; the view has no peak of its
    // own to restart.
    QSignalSpy restarts(&widget, &CalibrationWidget::peakRestartRequested);
    QTest::mouseClick(widget.peakLabel(), Qt::RightButton);
    QCOMPARE(restarts.size(), 0);
    QTest::mouseClick(widget.peakLabel(), Qt::LeftButton);
    QCOMPARE(restarts.size(), 1);
    QCOMPARE(widget.peakLabel()->text(), QStringLiteral("Peak 12.80 dB"));

    snapshot = readouts(RowColor::Muted, true);
    snapshot.peakHold = true;
    widget.draw(snapshot);
    QCOMPARE(drawnColor(widget.peakLabel()), CalibrationWidget::staleColor());
}

void TestCalibrationWidget::chartRedrawnOnlyForANewTrend()
{
    CalibrationWidget widget;
    widget.show();
    QSignalSpy redraws(widget.trendChart(), &TrendChart::drawingChanged);
    MonitorSnapshot snapshot = readouts(RowColor::Filling, false);
    snapshot.trend = { { 1000, 10 }, { 4000, 11 } };
    // The same revision as what is drawn, message after message: nothing new
    // to draw.
    widget.draw(snapshot);
    snapshot.mer = QStringLiteral("12.40 dB");
    widget.draw(snapshot);
    QCOMPARE(redraws.size(), 0);
    QCOMPARE(widget.trendChart()->drawing().points.size(), 0);

    snapshot.trendRevision = 1;
    widget.draw(snapshot);
    QTRY_COMPARE(widget.trendChart()->drawing().points.size(), 2);
    QCOMPARE(widget.trendChart()->drawing().points.at(1), QPointF(4000, 11));
    const qsizetype drawn = redraws.size();
    QVERIFY(drawn > 0);
    // The next message without a new point leaves the chart alone. Its
    // trend is left empty here, which the chart would show at once, so that
    // a chart touched by it does not hide behind a move still to come.
    snapshot.mer = QStringLiteral("12.50 dB");
    snapshot.trend.clear();
    widget.draw(snapshot);
    QCOMPARE(redraws.size(), drawn);
    QCOMPARE(widget.trendChart()->drawing().points.size(), 2);
}

// The view draws what the session it is wired to publishes, from the first
// message on.
void TestCalibrationWidget::drawsTheSessionsSnapshots()
{
    FakeReceiver receiver;
    QVERIFY(receiver.listen());
    testsupport::SessionAndView meter;
    CalibrationWidget &widget = meter.widget;
    widget.show();
    QCOMPARE(widget.statusLabel()->text(), QStringLiteral("No Data Received"));
    meter.session.setHost(QString());
    QCOMPARE(widget.statusLabel()->text(), QStringLiteral("Not Connected"));

    QSignalSpy handshakes(&receiver, &FakeReceiver::handshakeDone);
    meter.session.setHost(receiver.url());
    QTRY_COMPARE(handshakes.size(), 1);
    receiver.sendText(statusMessage(123, 3, 11700000000.0));
    QTRY_COMPARE(widget.merLabel()->text(), QStringLiteral("12.30 dB"));
    QVERIFY(widget.merLabel()->isVisible());
    QCOMPARE(widget.stateLabel()->text(), QStringLiteral("Lock DVB-S"));
    QCOMPARE(widget.frequencyLabel()->text(), QStringLiteral("11700000000 Hz"));
}

QUARNEL_TEST_MAIN(TestCalibrationWidget)
#include "tst_calibration_widget.moc"
