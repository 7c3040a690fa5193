#include "calibration_widget.h"

#include "trend_chart.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace monitor {

namespace {

constexpr int largeTextPx = 90;
constexpr int smallTextPx = 30;
constexpr int smallRowSpace = 10;
constexpr int statusTextPx = 30;
constexpr int peakTextPx = 30;
constexpr int noteTextPx = 18;
// The widest figure a large row shows, which must fit the width in full
// screen.
const QString widestFigure = QStringLiteral("-12.30 dB");

QLabel *makeRow(QWidget *parent, int pixelSize, int space)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(space, space, space, space);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A row's text colour, through its palette so that a change costs no
// re-polish and the normal colour stays the window's own (a light or dark
// scheme). A palette that sets nothing gives the row the window's again.
QPalette paletteFor(RowColor color)
{
    QPalette palette;
    switch (color) {
    case RowColor::Normal:
        break;
    case RowColor::Filling:
        palette.setColor(QPalette::WindowText, CalibrationWidget::averageFillingColor());
        break;
    case RowColor::Settled:
        palette.setColor(QPalette::WindowText, CalibrationWidget::averageFullColor());
        break;
    case RowColor::Muted:
        palette.setColor(QPalette::WindowText, CalibrationWidget::staleColor());
        break;
    }
    return palette;
}

} // namespace

CalibrationWidget::CalibrationWidget(QWidget *parent)
    : QWidget(parent)
{
    pages = new QStackedLayout(this);

    // The page without readouts: what is missing, and below it, smaller,
    // which address is tried and what is known of it.
    statusPage = new QWidget(this);
    auto *statusLines = new QVBoxLayout(statusPage);
    statusLines->setContentsMargins(0, 0, 0, 0);
    statusLines->setSpacing(0);
    statusText = makeRow(statusPage, statusTextPx, smallRowSpace);
    reasonText = makeRow(statusPage, noteTextPx, 0);
    reasonText->setWordWrap(true);
    reasonText->setAccessibleName(tr("Connection"));
    statusLines->addStretch();
    statusLines->addWidget(statusText);
    statusLines->addWidget(reasonText);
    statusLines->addStretch();
    pages->addWidget(statusPage);

    unusableText = makeRow(this, statusTextPx, smallRowSpace);
    unusableText->setWordWrap(true);
    unusableText->setPalette(paletteFor(RowColor::Filling));
    pages->addWidget(unusableText);

    column = new QWidget(this);
    rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    merRow = makeRow(column, largeTextPx, 0);
    peakRow = makeRow(column, peakTextPx, 0);
    peakRow->hide();
    peakRow->installEventFilter(this);
    averageRow = makeRow(column, largeTextPx, 0);
    trendRow = new TrendChart(column);
    stateRow = makeRow(column, smallTextPx, smallRowSpace);
    frequencyRow = makeRow(column, smallTextPx, smallRowSpace);
    closedNote = makeRow(column, smallTextPx, smallRowSpace);
    closedNote->setText(receiverClosedText);
    closedHint = makeRow(column, noteTextPx, 0);
    closedHint->setText(tr("F5 connects again"));
    rows->addWidget(merRow);
    rows->addWidget(peakRow);
    rows->addWidget(averageRow);
    // Right under the large figures, where it is seen with them.
    rows->addWidget(closedNote);
    rows->addWidget(closedHint);
    // The chart gives up height first, so that what the rows above add never
    // pushes the state and the frequency out of the window.
    rows->addWidget(trendRow);
    rows->addWidget(stateRow);
    rows->addWidget(frequencyRow);
    rows->addStretch();
    pages->addWidget(column);
    // Only the page on top asks for room: a short page must not scroll for
    // the rows it does not show.
    connect(pages, &QStackedLayout::currentChanged, this, [this] {
        for (int i = 0; i < pages->count(); ++i) {
            QWidget *page = pages->widget(i);
            const auto policy = page == pages->currentWidget() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            page->setSizePolicy(policy, policy);
        }
        updateGeometry();
    });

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

    draw(MonitorSnapshot());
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

void CalibrationWidget::setFillsHeight(bool on)
{
    fillsHeight = on;
    fitRows();
}

void CalibrationWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (fillsHeight)
        fitRows();
}

void CalibrationWidget::fitRows()
{
    int large = largeTextPx;
    int small = smallTextPx;
    int peakPx = peakTextPx;
    if (fillsHeight) {
        // Sized from the line height per pixel of type, which is close to
        // linear: the large rows as large as the height leaves room for,
        // with the small ones at a quarter of them and the chart at least a
        // seventh of the height, and no wider than the width.
        QFont probe = merRow->font();
        probe.setPixelSize(100);
        const QFontMetricsF metrics(probe);
        const double linePerPx = metrics.height() / 100;
        const double widthPerPx = metrics.horizontalAdvance(widestFigure) / 100;
        int smallRows = 2;
        int textRows = 2 + smallRows;
        double perLargePx = 2 * linePerPx;
        if (peakRow->isVisibleTo(this)) {
            perLargePx += linePerPx / 3;
            ++textRows;
        }
        if (closedNote->isVisibleTo(this)) {
            ++smallRows;
            ++textRows;
        }
        // Each row's line is a whole number of pixels, up to one more than
        // its share; the hint under the closed line keeps its size.
        int taken = std::max(TrendChart::compactHeight, height() / 7) + smallRows * 2 * smallRowSpace + textRows;
        if (closedHint->isVisibleTo(this))
            taken += closedHint->sizeHint().height();
        const double room = height() - taken;
        // On a short screen (or at a large scale) a quarter of the large
        // type is less than the small rows' usual size, which they keep:
        // the large rows then take what those leave.
        const double byHeight = std::min(
            room / (perLargePx + smallRows * linePerPx / 4), (room - smallRows * smallTextPx * linePerPx) / perLargePx);
        const double byWidth = width() * 0.95 / widthPerPx;
        large = std::max(largeTextPx, int(std::min(byHeight, byWidth)));
        small = std::max(smallTextPx, large / 4);
        peakPx = std::max(peakTextPx, large / 3);
    }
    const auto setPixelSize = [](QLabel *row, int pixels) {
        if (row->font().pixelSize() == pixels)
            return;
        QFont font = row->font();
        font.setPixelSize(pixels);
        row->setFont(font);
    };
    for (QLabel *row : { merRow, averageRow })
        setPixelSize(row, large);
    setPixelSize(peakRow, peakPx);
    for (QLabel *row : { stateRow, frequencyRow, closedNote })
        setPixelSize(row, small);
    trendRow->setFillsHeight(fillsHeight);
    // Filling the screen, the chart takes what the rows leave.
    rows->setStretchFactor(trendRow, fillsHeight ? 1 : 0);
}

bool CalibrationWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == peakRow && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        emit peakRestartRequested();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CalibrationWidget::draw(const MonitorSnapshot &snapshot)
{
    const bool peakShown = peakRow->isVisibleTo(this);
    const bool closedShown = closedNote->isVisibleTo(this);
    switch (snapshot.view) {
    case ViewState::NotConnected:
    case ViewState::NoData:
        statusText->setText(snapshot.status);
        reasonText->setText(snapshot.reason);
        reasonText->setVisible(!snapshot.reason.isEmpty());
        pages->setCurrentWidget(statusPage);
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
        // Setting the palette a row already has does nothing, so the rows
        // are given theirs with every message.
        for (QLabel *row : { merRow, stateRow, frequencyRow, peakRow })
            row->setPalette(paletteFor(snapshot.readoutsColor));
        averageRow->setPalette(paletteFor(snapshot.averageColor));
        closedNote->setVisible(snapshot.muted);
        closedHint->setVisible(snapshot.muted);
        describeRows(snapshot);
        pages->setCurrentWidget(column);
        break;
    }
    peakRow->setText(snapshot.peak);
    peakRow->setVisible(snapshot.peakHold);
    // Rows that come or go change what the others may take of the screen.
    if (fillsHeight && (peakShown != peakRow->isVisibleTo(this) || closedShown != closedNote->isVisibleTo(this)))
        fitRows();
    if (snapshot.trendRevision != trendRevisionShown) {
        trendRevisionShown = snapshot.trendRevision;
        trendRow->setTrend(snapshot.trend);
    }
}

void CalibrationWidget::describeRows(const MonitorSnapshot &snapshot)
{
    // The figures in words for a screen reader, and whether the average has
    // settled without relying on its colour.
    const QString ended = snapshot.muted ? QStringLiteral(". ") + receiverClosedText : QString();
    merRow->setAccessibleDescription(snapshot.mer + ended);
    peakRow->setAccessibleDescription(snapshot.peak + ended);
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
