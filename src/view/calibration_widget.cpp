#include "calibration_widget.h"

#include "dish_type.h"
#include "figure_label.h"
#include "trend_chart.h"
#include "view_colors.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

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
// The widest texts beside the figures in full screen: captions on the left,
// the peak on the right.
const QString widestSideText = QStringLiteral("-99.99 dB");
// In full screen the chart keeps at least this share of the height, so that
// the movement of the average shows.
constexpr double dishChartShare = 0.2;

template <typename Label = QLabel> Label *makeRow(QWidget *parent, int pixelSize, int space)
{
    auto *label = new Label(parent);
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
QPalette paletteFor(RowColor color, const QPalette &window)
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
        palette.setColor(QPalette::WindowText, CalibrationWidget::staleColor(window));
        break;
    }
    return palette;
}

void setFontOf(QLabel *row, const QFont &font)
{
    if (row->font() != font)
        row->setFont(font);
}

// "Peak 12.80 dB" as two lines, beside the MER in full screen.
QString besideTheFigure(QString text)
{
    const qsizetype space = text.indexOf(u' ');
    if (space >= 0)
        text[space] = u'\n';
    return text;
}

// The view's pages, of which only the one on top is measured: the others,
// not shown, neither ask for room (a short page must not scroll for the
// rows it does not show) nor have their fonts loaded to be measured.
class TopPageLayout : public QStackedLayout
{
public:
    using QStackedLayout::QStackedLayout;

    QSize sizeHint() const override
    {
        const QWidget *page = currentWidget();
        return page ? page->sizeHint() : QSize(0, 0);
    }

    QSize minimumSize() const override
    {
        const QLayoutItem *item = itemAt(currentIndex());
        return item ? item->minimumSize() : QSize(0, 0);
    }

    bool hasHeightForWidth() const override
    {
        const QLayoutItem *item = itemAt(currentIndex());
        return item && item->hasHeightForWidth();
    }

    int heightForWidth(int width) const override
    {
        const QWidget *page = currentWidget();
        return page ? std::max(page->heightForWidth(width), minimumSize().height()) : -1;
    }
};

} // namespace

CalibrationWidget::CalibrationWidget(QWidget *parent)
    : QWidget(parent)
{
    pages = new TopPageLayout(this);
    buildStatusPages();
    buildRows();
    // The dish view's page is built when full screen first asks for it.
    // Only the page on top asks for room.
    connect(pages, &QStackedLayout::currentChanged, this, &CalibrationWidget::askRoomForCurrentPage);
    askRoomForCurrentPage();
    nameRows();
    draw(MonitorSnapshot());
}

void CalibrationWidget::askRoomForCurrentPage()
{
    for (int i = 0; i < pages->count(); ++i) {
        QWidget *page = pages->widget(i);
        const auto policy = page == pages->currentWidget() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        page->setSizePolicy(policy, policy);
    }
    updateGeometry();
}

void CalibrationWidget::buildStatusPages()
{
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
    unusableText->setPalette(paletteFor(RowColor::Filling, palette()));
    pages->addWidget(unusableText);
}

void CalibrationWidget::buildRows()
{
    column = new QWidget(this);
    rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    merRow = makeRow<FigureLabel>(column, largeTextPx, 0);
    peakRow = makeRow(column, peakTextPx, 0);
    peakRow->hide();
    peakRow->installEventFilter(this);
    averageRow = makeRow<FigureLabel>(column, largeTextPx, 0);
    trendRow = new TrendChart(column);
    stateRow = makeRow(column, smallTextPx, smallRowSpace);
    frequencyRow = makeRow(column, smallTextPx, smallRowSpace);
    closedNote = makeRow(column, smallTextPx, smallRowSpace);
    closedHint = makeRow(column, noteTextPx, 0);
    rows->addWidget(merRow);
    rows->addWidget(averageRow);
    // Below the two figures, so that neither moves when these come and go;
    // their room comes from the chart (giveChartRoom).
    rows->addWidget(peakRow);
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
}

void CalibrationWidget::buildDishPage()
{
    // Full screen: the figures with their captions on the left and the peak
    // on the right, over the whole width so that the figures stay centred
    // and nothing beside them moves them; under them the line that says
    // what matters most, its detail, and the chart.
    dishPage = new QWidget(this);
    dishRows = new QVBoxLayout(dishPage);
    dishRows->setContentsMargins(0, 0, 0, 0);
    dishRows->setSpacing(0);
    figures = new QGridLayout;
    figures->setContentsMargins(0, 0, 0, 0);
    figures->setSpacing(0);
    dishMer = makeRow<FigureLabel>(dishPage, largeTextPx, 0);
    dishAverage = makeRow<FigureLabel>(dishPage, largeTextPx, 0);
    merCaption = makeRow(dishPage, smallTextPx, 0);
    averageCaption = makeRow(dishPage, smallTextPx, 0);
    progressText = makeRow(dishPage, smallTextPx, 0);
    for (QLabel *caption : { merCaption, averageCaption, progressText })
        caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    dishPeak = makeRow(dishPage, smallTextPx, 0);
    dishPeak->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    dishPeak->installEventFilter(this);
    // Kept in its place while hidden, so that nothing shifts when it shows.
    QSizePolicy keep = dishPeak->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    dishPeak->setSizePolicy(keep);
    auto *averageSide = new QVBoxLayout;
    averageSide->setSpacing(0);
    averageSide->addStretch();
    averageSide->addWidget(averageCaption);
    averageSide->addWidget(progressText);
    averageSide->addStretch();
    figures->addWidget(dishMer, 0, 0, 1, 3);
    figures->addWidget(dishAverage, 1, 0, 1, 3);
    figures->addWidget(merCaption, 0, 0);
    figures->addLayout(averageSide, 1, 0);
    figures->addWidget(dishPeak, 0, 2);
    figures->setColumnStretch(1, 1);
    dishRows->addLayout(figures);
    headline = makeRow(dishPage, smallTextPx, 0);
    detail = makeRow(dishPage, smallTextPx, 0);
    dishRows->addWidget(headline);
    dishRows->addWidget(detail);
    const QSizePolicy::Policy ignored = QSizePolicy::Ignored;
    dishPage->setSizePolicy(ignored, ignored);
    pages->addWidget(dishPage);
    nameDishRows();
}

void CalibrationWidget::nameRows()
{
    merRow->setAccessibleName(tr("Current MER"));
    merRow->setToolTip(tr("MER of the latest status message: how cleanly the carrier is received"));
    peakRow->setAccessibleName(tr("Peak MER"));
    peakRow->setToolTip(tr("Highest MER since peak hold was turned on.\nClick or press R to start again."));
    averageRow->setAccessibleName(tr("Average MER"));
    averageRow->setToolTip(tr("Average MER of the last %1 samples:\nred while filling, green once settled")
                               .arg(MerStatistics::windowSize));
    trendRow->setAccessibleName(tr("Trend of the average"));
    // A point needs more than trendIntervalSeconds whole seconds since the
    // last: with messages arriving steadily, one second more.
    const qint64 pointSeconds = MerStatistics::trendIntervalSeconds + 1;
    trendRow->setAccessibleDescription(tr("The average MER every %1 seconds or so, the last %2 points")
                                           .arg(pointSeconds)
                                           .arg(MerStatistics::trendLength));
    trendRow->setToolTip(tr("Trend of the average MER, a point every %1 seconds or so").arg(pointSeconds));
    stateRow->setAccessibleName(tr("Demodulator state"));
    stateRow->setToolTip(tr("Demodulator state: Hunting, Header, then Lock once the carrier is found"));
    frequencyRow->setAccessibleName(tr("Frequency"));
    frequencyRow->setToolTip(tr("Frequency the receiver is tuned to"));
}

void CalibrationWidget::nameDishRows()
{
    dishMer->setAccessibleName(merRow->accessibleName());
    dishMer->setToolTip(merRow->toolTip());
    dishAverage->setAccessibleName(averageRow->accessibleName());
    dishAverage->setToolTip(averageRow->toolTip());
    dishPeak->setAccessibleName(peakRow->accessibleName());
    dishPeak->setToolTip(peakRow->toolTip());
    headline->setAccessibleName(tr("Signal"));
    detail->setAccessibleName(tr("Signal detail"));
}

CalibrationWidget::~CalibrationWidget() = default;

QFont CalibrationWidget::statusFont(QFont font)
{
    font.setPixelSize(statusTextPx);
    return font;
}

// The two are told apart by lightness as well as by hue: the green is 2.4
// times as light as the red (relative luminance with the 0.05 of WCAG's
// contrast, 0.255 against 0.105), which still reads when red and green look
// alike, and both keep over 3:1, what large type needs, on a white or light
// grey window.
QColor CalibrationWidget::averageFillingColor()
{
    return QColor(0x8B, 0x00, 0x00); // dark red
}

QColor CalibrationWidget::averageFullColor()
{
    return QColor(0x38, 0x8E, 0x3C); // green, the lighter of the two
}

QColor CalibrationWidget::staleColor(const QPalette &palette)
{
    return mutedColor(palette);
}

void CalibrationWidget::setFillsHeight(bool on)
{
    if (on == fillsHeight)
        return;
    fillsHeight = on;
    if (on && !dishPage)
        buildDishPage();
    // One chart, in whichever view is on screen.
    if (on) {
        rows->removeWidget(trendRow);
        dishRows->addWidget(trendRow, 1);
    } else {
        dishRows->removeWidget(trendRow);
        rows->insertWidget(rows->indexOf(stateRow), trendRow);
    }
    trendRow->setFillsHeight(on);
    fitRows();
    draw(shown);
}

void CalibrationWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (fillsHeight)
        fitDish();
}

void CalibrationWidget::fitRows()
{
    if (fillsHeight) {
        fitDish();
        return;
    }
    setFontOf(statusText, unusableText->font());
    setFontOf(reasonText, closedHint->font());
    giveChartRoom();
}

void CalibrationWidget::fitDish()
{
    // Sized from the screen's height (the window's, in full screen): the
    // headlines' capitals to be read from three metres, the figures as
    // large as what is left allows, the chart no less than its share.
    const double cap = dishCapHeight(window()->height());
    QFont base = font();
    base.setBold(false);
    base.setCapitalization(QFont::MixedCase);
    QFont half = base;
    half.setPixelSize(pixelSizeForCapHeight(base, cap / 2));
    setFontOf(statusText, dishHeadlineFont(base, cap));
    setFontOf(reasonText, half);
    const int side = fitDishSides(base, cap, half);
    fitDishFigures(base, cap, side);
    // Labels of the chart's axis: read at the laptop rather than from the
    // dish, and small enough for a few of them on the chart's height.
    trendRow->setAxisLabelPixelSize(pixelSizeForCapHeight(base, cap / 4));
    trendRow->setMaximumHeight(QWIDGETSIZE_MAX);
}

int CalibrationWidget::fitDishSides(const QFont &base, double cap, const QFont &half)
{
    // Beside the figures: bold captions, and the progress and the peak.
    QFont caption = dishHeadlineFont(base, cap / 2);
    setFontOf(merCaption, caption);
    setFontOf(averageCaption, caption);
    setFontOf(progressText, half);
    setFontOf(dishPeak, half);
    const int gap = int(cap / 2);
    const int side = gap
        + int(std::ceil(std::max({ QFontMetricsF(caption).horizontalAdvance(QStringLiteral("Average")),
            QFontMetricsF(half).horizontalAdvance(widestSideText),
            QFontMetricsF(half).horizontalAdvance(QStringLiteral("200 / 200")) })));
    for (QLabel *beside : { merCaption, averageCaption, progressText })
        beside->setContentsMargins(gap, 0, 0, 0);
    dishPeak->setContentsMargins(0, 0, gap, 0);
    return side;
}

void CalibrationWidget::fitDishFigures(const QFont &base, double cap, int side)
{
    // The largest figure whose rows leave the chart its share: the headline
    // under them is at least half as tall as their digits, and its detail
    // half the headline.
    const int room = height();
    const int chartRoom = std::max(TrendChart::compactHeight, int(room * dishChartShare));
    QFont figure = base;
    QFont line;
    QFont lineDetail;
    const auto fits = [&](int pixels) {
        figure.setPixelSize(pixels);
        const QFontMetricsF figureMetrics(figure);
        line = dishHeadlineFont(base, std::max(cap, figureMetrics.capHeight() / 2));
        lineDetail = base;
        lineDetail.setPixelSize(pixelSizeForCapHeight(base, QFontMetricsF(line).capHeight() / 2));
        const double taken = 2 * std::ceil(figureMetrics.height()) + std::ceil(QFontMetricsF(line).height())
            + std::ceil(QFontMetricsF(lineDetail).height()) + chartRoom;
        const double across = figureMetrics.horizontalAdvance(widestFigure) + 2 * side;
        return taken <= room && across <= width();
    };
    int low = smallTextPx;
    int high = std::max(low, room);
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (fits(middle))
            low = middle;
        else
            high = middle - 1;
    }
    fits(low);
    setFontOf(dishMer, figure);
    setFontOf(dishAverage, figure);
    setFontOf(headline, line);
    setFontOf(detail, lineDetail);
}

void CalibrationWidget::giveChartRoom()
{
    // In a window, what comes and goes under the figures takes its room from
    // the chart, so that the state and the frequency stay where they are.
    int taken = 0;
    for (QLabel *row : { peakRow, closedNote, closedHint }) {
        if (row->isVisibleTo(this))
            taken += row->sizeHint().height();
    }
    const int usual = trendRow->sizeHint().height();
    trendRow->setMaximumHeight(std::max(trendRow->minimumSizeHint().height(), usual - taken));
}

bool CalibrationWidget::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == peakRow || watched == dishPeak) && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        emit peakRestartRequested();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CalibrationWidget::draw(const MonitorSnapshot &snapshot)
{
    if (&snapshot != &shown)
        shown = snapshot;
    if (fillsHeight) {
        drawDish(snapshot);
    } else {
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
            pages->setCurrentWidget(column);
            break;
        }
    }
    // The window's rows follow every snapshot, so that they are right
    // whichever view is shown next.
    if (snapshot.view == ViewState::Readouts) {
        merRow->setText(snapshot.mer);
        averageRow->setText(snapshot.average);
        stateRow->setText(snapshot.state);
        frequencyRow->setText(snapshot.frequency);
        for (QLabel *row : std::initializer_list<QLabel *> { merRow, stateRow, frequencyRow, peakRow })
            tint(row, snapshot.readoutsColor);
        tint(averageRow, snapshot.averageColor);
        // Only while shown: a live message costs nothing here.
        if (snapshot.muted) {
            closedNote->setText(snapshot.staleNote);
            closedHint->setText(snapshot.staleHint);
            closedNote->setAccessibleName(snapshot.staleNote);
        }
        closedNote->setVisible(snapshot.muted);
        closedHint->setVisible(snapshot.muted);
        describeRows(snapshot);
    }
    peakRow->setText(snapshot.peak);
    peakRow->setVisible(snapshot.peakHold);
    if (!fillsHeight)
        giveChartRoom();
    trendRow->setStale(snapshot.muted);
    if (snapshot.trendRevision != trendRevisionShown) {
        trendRevisionShown = snapshot.trendRevision;
        trendRow->setTrend(snapshot.trend);
    }
}

void CalibrationWidget::tint(QLabel *row, RowColor color)
{
    // A palette's key changes with every change of it, the application's
    // scheme included, which reaches the view as a palette of its own.
    const std::pair<RowColor, qint64> wanted(color, palette().cacheKey());
    auto given = tints.find(row);
    if (given != tints.end() && *given == wanted)
        return;
    tints.insert(row, wanted);
    row->setPalette(paletteFor(color, palette()));
}

void CalibrationWidget::drawDish(const MonitorSnapshot &snapshot)
{
    const DishLines &dish = snapshot.dish;
    if (!dish.figures) {
        statusText->setText(dish.headline);
        reasonText->setText(dish.detail);
        reasonText->setVisible(!dish.detail.isEmpty());
        pages->setCurrentWidget(statusPage);
        return;
    }
    dishMer->setText(dish.mer);
    dishAverage->setText(dish.average);
    tint(dishMer, dish.merColor);
    tint(dishAverage, dish.averageColor);
    merCaption->setText(dish.merCaption);
    averageCaption->setText(dish.averageCaption);
    progressText->setText(dish.averageProgress);
    dishPeak->setText(besideTheFigure(dish.peak));
    tint(dishPeak, dish.peakColor);
    dishPeak->setVisible(snapshot.peakHold);
    headline->setText(dish.headline);
    // Trouble is a dark band across the screen, its words in the window's
    // colour: seen without telling colours apart, and not the red of an
    // average still filling.
    QPalette band;
    if (dish.alert) {
        band.setColor(QPalette::Window, palette().color(QPalette::WindowText));
        band.setColor(QPalette::WindowText, palette().color(QPalette::Window));
    }
    headline->setAutoFillBackground(dish.alert);
    headline->setPalette(band);
    detail->setText(dish.detail);
    dishMer->setAccessibleDescription(dish.merDescription);
    dishAverage->setAccessibleDescription(dish.averageDescription);
    pages->setCurrentWidget(dishPage);
}

void CalibrationWidget::describeRows(const MonitorSnapshot &snapshot)
{
    const RowDescriptions &words = snapshot.descriptions;
    merRow->setAccessibleDescription(words.mer);
    peakRow->setAccessibleDescription(words.peak);
    averageRow->setAccessibleDescription(words.average);
    stateRow->setAccessibleDescription(words.state);
    frequencyRow->setAccessibleDescription(words.frequency);
}

} // namespace monitor
