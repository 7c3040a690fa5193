#include "calibration_widget.h"

#include "readouts.h"
#include "receiver_connection.h"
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
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString colorStyle(const QColor &color)
{
    return QStringLiteral("color: %1").arg(color.name());
}

// A style sheet change re-polishes the row, which costs more than all the
// rest of a message, so a row is restyled only when its look changes.
void restyle(QLabel *row, QString &shown, const QString &style)
{
    if (shown == style)
        return;
    shown = style;
    row->setStyleSheet(style);
}

const QString receiverClosedText = QStringLiteral("Receiver closed the connection");
const QString unusableMessageText = QStringLiteral("The receiver sent a status message that cannot be read.");

} // namespace

CalibrationWidget::CalibrationWidget(QWidget *parent, MerStatistics::Clock clock)
    : QWidget(parent)
    , statistics(std::move(clock))
{
    qDebug("init State");

    pages = new QStackedLayout(this);

    statusText = makeRow(this, statusTextPx, smallRowSpace);
    pages->addWidget(statusText);

    unusableText = makeRow(this, statusTextPx, smallRowSpace);
    unusableText->setWordWrap(true);
    unusableText->setStyleSheet(colorStyle(averageFillingColor()));
    pages->addWidget(unusableText);

    column = new QWidget(this);
    auto *rows = new QVBoxLayout(column);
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
    rows->addWidget(merRow);
    rows->addWidget(peakRow);
    rows->addWidget(averageRow);
    // Right under the large figures, where it is seen with them.
    rows->addWidget(closedNote);
    rows->addWidget(trendRow);
    rows->addWidget(stateRow);
    rows->addWidget(frequencyRow);
    rows->addStretch();
    pages->addWidget(column);

    receiver = new ReceiverConnection(this);
    connect(receiver, &ReceiverConnection::textMessageReceived, this,
        [this](const QString &message) { presentMessage(message.toUtf8()); });
    connect(receiver, &ReceiverConnection::unusableMessageReceived, this, &CalibrationWidget::presentUnusable);
    connect(receiver, &ReceiverConnection::broken, this, &CalibrationWidget::onBroken);
    connect(receiver, &ReceiverConnection::ended, this, &CalibrationWidget::onEnded);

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

    render();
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

void CalibrationWidget::setPeakHold(bool on)
{
    if (on == peakHoldOn)
        return;
    peakHoldOn = on;
    // Measured from now: what came before the button was pressed is not in it.
    peak.restart();
    peakRow->setVisible(on);
    render();
}

void CalibrationWidget::restartPeak()
{
    if (!peakHoldOn)
        return;
    peak.restart();
    render();
}

void CalibrationWidget::setLargeRowHeight(std::optional<int> pixels)
{
    QFont font = merRow->font();
    font.setPixelSize(largeTextPx);
    if (pixels) {
        // A large row is as tall as its font's line; scale the type to fit.
        const int lineAtDefault = QFontMetrics(font).height();
        font.setPixelSize(std::max(1, *pixels * largeTextPx / lineAtDefault));
    }
    if (font == merRow->font())
        return;
    merRow->setFont(font);
    averageRow->setFont(font);
}

bool CalibrationWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == peakRow && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        restartPeak();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CalibrationWidget::setHost(const QString &host)
{
    configuredHost = host;
    connectToReceiver();
    render();
}

void CalibrationWidget::connectToReceiver()
{
    const std::optional<QUrl> url = ReceiverConnection::openableUrl(configuredHost);
    if (!url) {
        receiver->close();
        currentMessage.reset();
        stale = false;
        shown = ViewState::NotConnected;
        return;
    }
    // However it fails from here on, the address is fine: a failure is
    // "no data", reported by the connection in its own time.
    receiver->open(*url);
    // The last readouts stay until the new connection has something to say.
    if (shown == ViewState::NotConnected)
        shown = ViewState::NoData;
}

void CalibrationWidget::presentMessage(QByteArrayView message)
{
    std::optional<TakenMessage> taken = takeStatusMessage(statistics, message);
    if (!taken)
        return presentUnusable();

    ++presentedCount;
    if (peakHoldOn)
        peak.take(taken->readouts.rawMer);
    if (taken->trendChanged)
        trendRow->setTrend(statistics.merTrend);
    currentMessage = std::move(taken->readouts);
    stale = false;
    shown = ViewState::Readouts;
    render();
}

void CalibrationWidget::presentUnusable()
{
    currentMessage.reset();
    stale = false;
    shown = ViewState::Unusable;
    render();
}

void CalibrationWidget::onBroken()
{
    currentMessage.reset();
    stale = false;
    shown = ViewState::NoData;
    render();
}

void CalibrationWidget::onEnded()
{
    // The last readouts stay on screen, marked as no longer current.
    stale = true;
    render();
}

void CalibrationWidget::render()
{
    switch (shown) {
    case ViewState::NotConnected:
        statusText->setText(QStringLiteral("Not Connected"));
        pages->setCurrentWidget(statusText);
        break;
    case ViewState::NoData:
        statusText->setText(QStringLiteral("No Data Received"));
        pages->setCurrentWidget(statusText);
        break;
    case ViewState::Unusable:
        unusableText->setText(
            unusableMessageText + u'\n' + (stale ? receiverClosedText : QStringLiteral("Waiting for the next one.")));
        pages->setCurrentWidget(unusableText);
        break;
    case ViewState::Readouts: {
        merRow->setText(currentMessage->mer);
        averageRow->setText(currentMessage->average);
        const QString muted = stale ? colorStyle(staleColor()) : QString();
        restyle(merRow, merStyleShown, muted);
        restyle(averageRow, averageStyleShown,
            stale ? muted : colorStyle(currentMessage->windowFull ? averageFullColor() : averageFillingColor()));
        restyle(stateRow, stateStyleShown, muted);
        restyle(frequencyRow, frequencyStyleShown, muted);
        stateRow->setText(currentMessage->state);
        frequencyRow->setText(currentMessage->frequency);
        if (peakHoldOn) {
            peakRow->setText(peak.text());
            restyle(peakRow, peakStyleShown, muted);
        }
        closedNote->setVisible(stale);
        describeRows();
        pages->setCurrentWidget(column);
        break;
    }
    }
    // The tone follows only a MER that is current: not frozen readouts of an
    // ended connection, nor anything while there are no readouts.
    tellCurrentMer(
        shown == ViewState::Readouts && !stale ? std::optional<double>(currentMessage->rawMer / 10) : std::nullopt);
}

void CalibrationWidget::describeRows()
{
    // The figures in words for a screen reader, and whether the average has
    // settled without relying on its colour.
    const QString ended = stale ? QStringLiteral(". ") + receiverClosedText : QString();
    merRow->setAccessibleDescription(merRow->text() + ended);
    if (peakHoldOn)
        peakRow->setAccessibleDescription(peakRow->text() + ended);
    const QString window = currentMessage->windowFull
        ? tr("settled")
        : tr("filling (%1 of %2)").arg(currentMessage->samples).arg(MerStatistics::windowSize);
    averageRow->setAccessibleDescription(tr("%1. Average MER of the last %2 samples, %3")
                                             .arg(averageRow->text())
                                             .arg(MerStatistics::windowSize)
                                             .arg(window)
        + ended);
    stateRow->setAccessibleDescription(stateRow->text() + ended);
    frequencyRow->setAccessibleDescription(frequencyRow->text() + ended);
}

void CalibrationWidget::tellCurrentMer(std::optional<double> merDb)
{
    if (merDb == toldMer)
        return;
    toldMer = merDb;
    emit currentMerChanged(merDb);
}

} // namespace monitor
