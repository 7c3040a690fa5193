/*
 * Shows a monitoring session on one of three stacked pages: a status line, a wrapped notice in
 * red, or a column of figures with a trend chart. The constructor builds the pages, and afterwards
 * each change arrives as a snapshot in draw(), which picks the page and fills in texts, colours
 * and the trend. A click on the peak row goes the other way, into the session. The style last set
 * on each recoloured row is remembered, so that frequent snapshots stay cheap.
 */
#include "calibration_widget.h"

#include "trend_chart.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace monitor {

namespace {

constexpr int largeTextPx = 90;
constexpr int smallTextPx = 30;
constexpr int smallRowSpace = 10;
constexpr int statusTextPx = 30;
constexpr int peakTextPx = 30;

QLabel *makeRow(QWidget *parent, int pixelSize, int space)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(space, space, space, space);
    // Without this a label guesses the format, and text that looks like markup would be rendered
    // instead of shown as it is.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString colorStyle(const QColor &color)
{
    return QStringLiteral("color: %1").arg(color.name());
}

// Normal gives an empty string, which clears the row's own style sheet and lets the inherited text
// colour return. With no default case, a compiler can warn when a new RowColor is not handled
// here.
QString styleFor(RowColor color)
{
    switch (color) {
    case RowColor::Normal:
        break;
    case RowColor::Filling:
        return colorStyle(CalibrationWidget::averageFillingColor());
    case RowColor::Settled:
        return colorStyle(CalibrationWidget::averageFullColor());
    case RowColor::Muted:
        return colorStyle(CalibrationWidget::staleColor());
    }
    return QString();
}

// A style sheet change re-polishes the row, which costs more than all the
// rest of a message, so a row is restyled only when its look changes.
void restyle(QLabel *row, QString &shown, const QString &style)
{
    if (shown == style)
        return;
    // `shown` must be the string kept for this same row; sharing one between rows would skip a
    // restyle that is needed.
    shown = style;
    row->setStyleSheet(style);
}

} // namespace

CalibrationWidget::CalibrationWidget(QWidget *parent, MerStatistics::Clock clock)
    : QWidget(parent)
    , monitorSession(this, std::move(clock))
{
    pages = new QStackedLayout(this);

    statusText = makeRow(this, statusTextPx, smallRowSpace);
    pages->addWidget(statusText);

    unusableText = makeRow(this, statusTextPx, smallRowSpace);
    unusableText->setWordWrap(true);
    // Set once here, as this page has a single look and draw() changes its text alone.
    unusableText->setStyleSheet(colorStyle(averageFillingColor()));
    pages->addWidget(unusableText);

    column = new QWidget(this);
    auto *rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    merRow = makeRow(column, largeTextPx, 0);
    peakRow = makeRow(column, peakTextPx, 0);
    peakRow->hide();
    // A QLabel has no clicked signal, so eventFilter() watches for the mouse release instead.
    peakRow->installEventFilter(this);
    averageRow = makeRow(column, largeTextPx, 0);
    trendRow = new TrendChart(column);
    stateRow = makeRow(column, smallTextPx, smallRowSpace);
    frequencyRow = makeRow(column, smallTextPx, smallRowSpace);
    closedNote = makeRow(column, smallTextPx, smallRowSpace);
    closedNote->setText(receiverClosedText);
    rows->addWidget(merRow);
    rows->addWidget(peakRow);
    rows->addWidget(averageRow);
    // Right under the large figures, where it is seen with them.
    rows->addWidget(closedNote);
    rows->addWidget(trendRow);
    rows->addWidget(stateRow);
    rows->addWidget(frequencyRow);
    // Spare height collects below the rows, which therefore stay together at the top.
    rows->addStretch();
    pages->addWidget(column);

    connect(&monitorSession, &MonitorSession::snapshotChanged, this, &CalibrationWidget::draw);

    merRow->setAccessibleName(tr("Current MER"));
    merRow->setToolTip(tr("MER of the latest status message: how cleanly the carrier is received"));
    peakRow->setAccessibleName(tr("Peak MER"));
    peakRow->setToolTip(tr("Highest MER since peak hold was turned on.\nClick or press R to start again."));
    averageRow->setAccessibleName(tr("Average MER"));
    averageRow->setToolTip(tr("Average MER of the last %1 samples:\nred while filling, green once settled")
                               .arg(MerStatistics::windowSize));
    trendRow->setAccessibleName(tr("Trend of the average"));
    trendRow->setAccessibleDescription(tr("The average MER every three seconds or so, the last twenty points"));
    trendRow->setToolTip(tr("Trend of the average MER, a point every three seconds or so"));
    stateRow->setAccessibleName(tr("Demodulator state"));
    stateRow->setToolTip(tr("Demodulator state: Hunting, Header, then Lock once the carrier is found"));
    frequencyRow->setAccessibleName(tr("Frequency"));
    frequencyRow->setToolTip(tr("Frequency the receiver is tuned to"));
    closedNote->setAccessibleName(receiverClosedText);

    // The signal tells of changes from now on, so the state at the start is drawn by hand. This
    // has to follow the building of the pages, since draw() uses their widgets.
    draw(monitorSession.snapshot());
}

CalibrationWidget::~CalibrationWidget() = default;

QColor CalibrationWidget::averageFillingColor()
{
    return QColor(0xB7, 0x1C, 0x1C); // deep red: strong contrast on white in daylight
}

QColor CalibrationWidget::averageFullColor()
{
    return QColor(0x1B, 0x5E, 0x20); // deep green, told from the red by lightness too
}

QColor CalibrationWidget::staleColor()
{
    return QColor(0x9E, 0x9E, 0x9E); // grey: still legible, plainly not live
}

// Sizes the two large rows by their line height, or returns them to the usual type when no height
// is given. The measure is always taken at the usual size, so repeated calls do not build on each
// other.
void CalibrationWidget::setLargeRowHeight(std::optional<int> pixels)
{
    QFont font = merRow->font();
    font.setPixelSize(largeTextPx);
    if (pixels) {
        // A large row is as tall as its font's line; scale the type to fit.
        const int lineAtDefault = QFontMetrics(font).height();
        // If a line is 120 pixels high at size 90, a wanted height of 60 gives 60 * 90 / 120 = 45.
        // Multiplying first keeps the integer division from losing the ratio, and the floor of 1
        // is there because Qt refuses a pixel size of zero or less.
        font.setPixelSize(std::max(1, *pixels * largeTextPx / lineAtDefault));
    }
    // Both large rows get the same font here and in the constructor, so comparing one is enough to
    // skip a needless relayout.
    if (font == merRow->font())
        return;
    merRow->setFont(font);
    averageRow->setFont(font);
}

bool CalibrationWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == peakRow && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        monitorSession.restartPeak();
        // Consumed, so the label does not handle the release as well; other events on the row pass
        // through untouched.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Texts and styles are set before the page is switched, so a page comes to the front already up to
// date. Rows on the pages that stay hidden keep their old contents until their own view returns.
void CalibrationWidget::draw(const MonitorSnapshot &snapshot)
{
    switch (snapshot.view) {
    case ViewState::NotConnected:
    case ViewState::NoData:
        statusText->setText(snapshot.status);
        pages->setCurrentWidget(statusText);
        break;
    case ViewState::Unusable:
        unusableText->setText(snapshot.status);
        pages->setCurrentWidget(unusableText);
        break;
    case ViewState::Readouts:
        merRow->setText(snapshot.mer);
        averageRow->setText(snapshot.average);
        stateRow->setText(snapshot.state);
        frequencyRow->setText(snapshot.frequency);
        restyle(merRow, merStyleShown, styleFor(snapshot.merColor));
        restyle(averageRow, averageStyleShown, styleFor(snapshot.averageColor));
        // State, frequency and peak take the colour of the current MER, so they change together
        // with it; the average alone has a colour of its own.
        restyle(stateRow, stateStyleShown, styleFor(snapshot.merColor));
        restyle(frequencyRow, frequencyStyleShown, styleFor(snapshot.merColor));
        restyle(peakRow, peakStyleShown, styleFor(snapshot.merColor));
        closedNote->setVisible(snapshot.muted);
        describeRows(snapshot);
        pages->setCurrentWidget(column);
        break;
    }
    // Outside the switch, so the peak and the trend follow the session whichever page is in front,
    // and are current when the column comes back.
    peakRow->setText(snapshot.peak);
    peakRow->setVisible(snapshot.peakHold);
    // Any difference in the number counts, not just a higher one. Snapshots that leave the trend
    // alone do not touch the chart.
    if (snapshot.trendRevision != trendRevisionShown) {
        trendRevisionShown = snapshot.trendRevision;
        trendRow->setTrend(snapshot.trend);
    }
}

// Called for the readouts page, after the texts are set. Each description is rebuilt whole, so the
// closing remark disappears again once the snapshot is no longer muted.
void CalibrationWidget::describeRows(const MonitorSnapshot &snapshot)
{
    // The figures in words for a screen reader, and whether the average has
    // settled without relying on its colour.
    const QString ended = snapshot.muted ? QStringLiteral(". ") + receiverClosedText : QString();
    merRow->setAccessibleDescription(snapshot.mer + ended);
    peakRow->setAccessibleDescription(snapshot.peak + ended);
    // With 12 samples in a window not yet full, this reads "filling (12 of N)", N being the window
    // size; a full window reads "settled".
    const QString window = snapshot.windowFull
        ? tr("settled")
        : tr("filling (%1 of %2)").arg(snapshot.samples).arg(MerStatistics::windowSize);
    averageRow->setAccessibleDescription(tr("%1. Average MER of the last %2 samples, %3")
                                             .arg(snapshot.average)
                                             .arg(MerStatistics::windowSize)
                                             .arg(window)
        + ended);
    stateRow->setAccessibleDescription(snapshot.state + ended);
    frequencyRow->setAccessibleDescription(snapshot.frequency + ended);
}

} // namespace monitor
