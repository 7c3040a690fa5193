// The calibration view's drawing: which page it shows for a snapshot, and
// the texts, colours and muted look of the rows, and the peak row's click.
// What the snapshots hold is the session's business (tst_monitor_session).
#include "calibration_widget.h"
#include "dish_type.h"
#include "fake_receiver.h"
#include "session_and_view.h"
#include "test_support.h"
#include "trend_chart.h"
#include "typeface.h"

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
    if (muted) {
        snapshot.staleNote = receiverClosedText;
        snapshot.staleHint = QStringLiteral("F5 connects again");
    }
    // The words a screen reader is given, as the session writes them.
    const QString ended = muted ? QStringLiteral(". ") + receiverClosedText : QString();
    snapshot.descriptions.mer = snapshot.mer + ended;
    snapshot.descriptions.average
        = QStringLiteral("11.95 dB. Average MER of the last 200 samples, filling (137 of 200)") + ended;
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
    snapshot.dish.headline = status;
    snapshot.dish.detail = QStringLiteral("ws://127.0.0.1:9: connection refused");
    return snapshot;
}

// Full screen's lines for a locked signal, then with what is wrong, if
// anything.
MonitorSnapshot dishReadouts(const QString &trouble = QString())
{
    MonitorSnapshot snapshot = readouts(RowColor::Filling, false);
    DishLines &dish = snapshot.dish;
    dish.figures = true;
    dish.mer = snapshot.mer;
    dish.average = snapshot.average;
    dish.merCaption = QStringLiteral("MER");
    dish.averageCaption = QStringLiteral("Average");
    dish.averageProgress = QStringLiteral("137 / 200");
    dish.peak = snapshot.peak;
    dish.headline = QStringLiteral("Lock DVB-S2");
    dish.detail = snapshot.frequency;
    if (!trouble.isEmpty()) {
        dish.headline = trouble;
        dish.alert = true;
        dish.detail = QStringLiteral("F5 connects again");
        dish.merColor = RowColor::Muted;
        dish.averageColor = RowColor::Muted;
    }
    return snapshot;
}

double capHeight(const QLabel *label)
{
    return QFontMetricsF(label->font()).capHeight();
}

// A top-level of a screen's size, the view under a bar as in the window.
struct FullScreen
{
    explicit FullScreen(QSize size)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *bar = new QWidget;
        bar->setFixedHeight(56);
        layout->addWidget(bar);
        layout->addWidget(view = new CalibrationWidget, 1);
        window.resize(size);
        window.show();
        view->setFillsHeight(true);
    }
    QWidget window;
    CalibrationWidget *view = nullptr;
};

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
    void dishViewBuiltWhenFirstAsked();
    void dishViewSizes_data();
    void dishViewSizes();
    void dishViewNothingMoves();
};

void TestCalibrationWidget::dishViewBuiltWhenFirstAsked()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *view = new CalibrationWidget;
    layout->addWidget(view);
    window.resize(960, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The page on top alone asks for room, from the start: the status
    // line, not the rows it hides.
    view->draw(page(ViewState::NotConnected, QStringLiteral("Not Connected")));
    QVERIFY(view->minimumSizeHint().height() < view->merLabel()->sizeHint().height());
    QVERIFY(view->sizeHint().height() < view->merLabel()->sizeHint().height());
    QVERIFY(!view->dishMerLabel());
    QVERIFY(!view->headlineLabel());

    // Full screen's rows come with the first call for them, showing what was
    // drawn before, and stay.
    view->draw(dishReadouts());
    view->setFillsHeight(true);
    QLabel *mer = view->dishMerLabel();
    QVERIFY(mer);
    QTRY_VERIFY(mer->isVisible());
    QCOMPARE(mer->text(), QStringLiteral("12.30 dB"));
    QCOMPARE(view->headlineLabel()->text(), QStringLiteral("Lock DVB-S2"));
    QCOMPARE(mer->accessibleName(), view->merLabel()->accessibleName());
    view->setFillsHeight(false);
    QTRY_VERIFY(view->merLabel()->isVisible());
    QVERIFY(!mer->isVisible());
    view->setFillsHeight(true);
    QCOMPARE(view->dishMerLabel(), mer);
    QCOMPARE(view->findChildren<FigureLabel *>().size(), 4);
}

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
    const QColor grey = CalibrationWidget::staleColor(QApplication::palette());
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
    if (closedLine)
        QCOMPARE(widget.closedLabel()->text(), QStringLiteral("Receiver closed the connection"));
    QCOMPARE(widget.merLabel()->accessibleDescription().endsWith(QLatin1String("Receiver closed the connection")),
        closedLine);
    if (!closedLine)
        return;
    // The same snapshot again under a dark scheme: the grey is worked out
    // from the scheme the view has now.
    QPalette dark = widget.palette();
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    widget.setPalette(dark);
    widget.draw(snapshot);
    QVERIFY(CalibrationWidget::staleColor(dark) != readoutsColor);
    QCOMPARE(drawnColor(widget.merLabel()), CalibrationWidget::staleColor(dark));
    QCOMPARE(drawnColor(widget.averageLabel()), CalibrationWidget::staleColor(dark));
}

void TestCalibrationWidget::peakRow()
{
    CalibrationWidget widget;
    // Room for every row, whatever the screen: squeezed, they would overlap.
    widget.resize(960, 900);
    widget.show();
    MonitorSnapshot snapshot = readouts(RowColor::Filling, false);
    widget.draw(snapshot);
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    // Layouts settle in posted events, a row that comes and goes in a few.
    const auto settle = [] {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    };
    settle();
    QVERIFY(!widget.peakLabel()->isVisible());
    const auto placeOf = [&widget](QWidget *row) { return QRect(row->mapTo(&widget, QPoint()), row->size()); };
    const QRect mer = placeOf(widget.merLabel());
    const QRect average = placeOf(widget.averageLabel());
    const QRect state = placeOf(widget.stateLabel());

    snapshot.peakHold = true;
    widget.draw(snapshot);
    QVERIFY(widget.peakLabel()->isVisible());
    QCOMPARE(widget.peakLabel()->text(), QStringLiteral("Peak 12.80 dB"));
    // Under the two figures, which stay where they were, as does the state
    // under the chart: the peak's room comes from the chart.
    settle();
    QCOMPARE(placeOf(widget.peakLabel()).top(), average.bottom() + 1);
    QCOMPARE(placeOf(widget.merLabel()), mer);
    QCOMPARE(placeOf(widget.averageLabel()), average);
    QCOMPARE(placeOf(widget.stateLabel()), state);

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
    QCOMPARE(drawnColor(widget.peakLabel()), CalibrationWidget::staleColor(widget.palette()));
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

void TestCalibrationWidget::dishViewSizes_data()
{
    QTest::addColumn<QSize>("screen");
    // How much larger than in the window the figures are at least: on a
    // narrow screen the captions beside them take their share.
    QTest::addColumn<double>("growth");
    QTest::addRow("14-inch laptop") << QSize(1366, 768) << 1.85;
    QTest::addRow("full HD") << QSize(1920, 1080) << 2.6;
    QTest::addRow("5:4") << QSize(1280, 1024) << 1.35;
}

void TestCalibrationWidget::dishViewSizes()
{
    QFETCH(QSize, screen);
    QFETCH(double, growth);
    FullScreen full(screen);
    CalibrationWidget *view = full.view;
    const double cap = dishCapHeight(screen.height());

    // Every status page in capitals read from three metres, its second line
    // at least half as tall.
    view->draw(page(ViewState::NoData, QStringLiteral("No Data Received")));
    QTRY_VERIFY(view->statusLabel()->isVisible());
    QCOMPARE(view->statusLabel()->text(), QStringLiteral("No Data Received"));
    QCOMPARE(view->statusLabel()->font().capitalization(), QFont::AllUppercase);
    QVERIFY2(capHeight(view->statusLabel()) >= cap, qPrintable(QString::number(capHeight(view->statusLabel()))));
    QVERIFY(capHeight(view->reasonLabel()) >= cap / 2);
    QVERIFY(view->statusLabel()->sizeHint().width() <= view->width());

    // The figures as large as the rest leaves room for, whole across the
    // width with their captions beside them; the line under them at least
    // half their height and a headline's; the chart keeps its share.
    view->draw(dishReadouts());
    QTRY_VERIFY(view->dishMerLabel()->isVisible());
    const double figure = capHeight(view->dishMerLabel());
    const double windowFigure = capHeight(view->merLabel());
    QVERIFY2(figure >= growth * windowFigure || !testsupport::realTypeface(view->font()),
        qPrintable(QStringLiteral("%1 px against %2 in the window").arg(figure).arg(windowFigure)));
    QCOMPARE(view->dishAverageLabel()->font(), view->dishMerLabel()->font());
    QVERIFY(capHeight(view->headlineLabel()) >= std::max(cap, figure / 2));
    QVERIFY(capHeight(view->detailLabel()) >= capHeight(view->headlineLabel()) / 2);
    const QFontMetricsF figures(view->dishMerLabel()->font());
    QVERIFY(figures.horizontalAdvance(QStringLiteral("-12.30 dB")) + 2 * view->averageCaptionLabel()->sizeHint().width()
        <= view->width());
    QTRY_VERIFY(view->trendChart()->isVisible());
    QVERIFY(view->trendChart()->height() >= view->height() / 5);
    const QRect chart(view->trendChart()->mapTo(view, QPoint()), view->trendChart()->size());
    QVERIFY(view->rect().contains(chart));

    // Back in a window, the rows as they always were.
    view->setFillsHeight(false);
    QTRY_VERIFY(view->merLabel()->isVisible());
    QCOMPARE(view->merLabel()->font().pixelSize(), 90);
    QCOMPARE(view->statusLabel()->font().pixelSize(), 30);
    QCOMPARE(view->statusLabel()->font().capitalization(), QFont::MixedCase);
}

void TestCalibrationWidget::dishViewNothingMoves()
{
    FullScreen full(QSize(1366, 768));
    CalibrationWidget *view = full.view;
    view->draw(dishReadouts());
    QTRY_VERIFY(view->dishMerLabel()->isVisible());
    const auto placeOf = [view](QWidget *row) { return QRect(row->mapTo(view, QPoint()), row->size()); };
    const QRect mer = placeOf(view->dishMerLabel());
    const QRect average = placeOf(view->dishAverageLabel());
    const QRect line = placeOf(view->headlineLabel());
    const QColor text = view->palette().color(QPalette::WindowText);
    const QColor background = view->palette().color(QPalette::Window);
    QVERIFY(!view->headlineLabel()->autoFillBackground());

    // Whatever comes and goes, the figures and the line stay put.
    MonitorSnapshot withPeak = dishReadouts();
    withPeak.peakHold = true;
    withPeak.peak = QStringLiteral("Peak 12.80 dB");
    const QList<std::pair<const char *, MonitorSnapshot>> helpers = {
        { "peak", withPeak },
        { "no lock", dishReadouts(QStringLiteral("No lock")) },
        { "closed", dishReadouts(QStringLiteral("Connection closed")) },
        { "unreadable", dishReadouts(QStringLiteral("Unreadable message")) },
        { "back to the lock", dishReadouts() },
    };
    for (const auto &[name, snapshot] : helpers) {
        view->draw(snapshot);
        QCoreApplication::processEvents();
        QCOMPARE(placeOf(view->dishMerLabel()), mer);
        QCOMPARE(placeOf(view->dishAverageLabel()), average);
        QCOMPARE(placeOf(view->headlineLabel()), line);
        QCOMPARE(view->dishPeakLabel()->isVisible(), snapshot.peakHold);
        // Trouble is a dark band with light words: not a colour to tell.
        const QImage band = view->headlineLabel()->grab().toImage();
        const QColor corner = band.pixelColor(2, 2);
        QVERIFY2(corner == (snapshot.dish.alert ? text : background), name);
        if (snapshot.dish.alert) {
            QCOMPARE(drawnColor(view->headlineLabel()), background);
            QCOMPARE(drawnColor(view->dishMerLabel()), CalibrationWidget::staleColor(view->palette()));
        }
        if (snapshot.peakHold) {
            QCOMPARE(drawnColor(view->dishPeakLabel()), text);
            // Once the receiver has closed the connection, grey as the rest.
            MonitorSnapshot closed = snapshot;
            closed.dish.peakColor = RowColor::Muted;
            view->draw(closed);
            QCOMPARE(drawnColor(view->dishPeakLabel()), CalibrationWidget::staleColor(view->palette()));
        }
    }
    QCOMPARE(view->dishPeakLabel()->text(), QStringLiteral("Peak\n12.80 dB"));
    QCOMPARE(view->progressLabel()->text(), QStringLiteral("137 / 200"));
}

QUARNEL_TEST_MAIN(TestCalibrationWidget)
#include "tst_calibration_widget.moc"
