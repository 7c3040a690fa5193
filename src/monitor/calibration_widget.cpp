#include "calibration_widget.h"

#include "readouts.h"
#include "receiver_connection.h"
#include "trend_chart.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace monitor {

namespace {

constexpr int largeTextPx = 90;
constexpr int smallTextPx = 30;
constexpr int smallRowSpace = 10;
constexpr int statusTextPx = 30;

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
    averageRow = makeRow(column, largeTextPx, 0);
    trendRow = new TrendChart(column);
    stateRow = makeRow(column, smallTextPx, smallRowSpace);
    frequencyRow = makeRow(column, smallTextPx, smallRowSpace);
    closedNote = makeRow(column, smallTextPx, smallRowSpace);
    closedNote->setText(receiverClosedText);
    rows->addWidget(merRow);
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
        closedNote->setVisible(stale);
        pages->setCurrentWidget(column);
        break;
    }
    }
}

} // namespace monitor
