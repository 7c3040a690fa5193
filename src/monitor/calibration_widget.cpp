#include "calibration_widget.h"

#include "readouts.h"
#include "trend_chart.h"

#include <QCoreApplication>
#include <QLabel>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

namespace {

// What the transport reads per turn of the UI loop while frames are small:
// about a hundred 2 KB reports, so one repaint of the large rows is shared by
// many of them, yet a flood of tiny messages still returns to the loop within
// tens of milliseconds.
constexpr qint64 smallReadChunk = 256 * 1024;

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

// Whether Qt ended the connection itself because the peer broke the protocol
// (too large a message or frame, bad UTF-8, malformed frames). Qt 6.4 reports
// that as an ordinary close handshake, with its own close frame and no error
// signal, so the only witness is the diagnostic it puts in closeReason(). A
// peer sending one of these texts in its own close frame is treated alike.
bool closedByProtocolFailure(const QWebSocket &socket)
{
    switch (socket.closeCode()) {
    case QWebSocketProtocol::CloseCodeProtocolError:
    case QWebSocketProtocol::CloseCodeWrongDatatype:
    case QWebSocketProtocol::CloseCodeTooMuchData:
        break;
    default:
        return false;
    }
    struct Diagnostic
    {
        const char *context;
        const char *text; // a "%1" in it matches any text from there on
    };
    static constexpr Diagnostic diagnostics[] = {
        { "QWebSocketFrame", "Maximum framesize exceeded." },
        { "QWebSocketFrame", "Rsv field is non-zero" },
        { "QWebSocketFrame", "Used reserved opcode" },
        { "QWebSocketFrame", "Control frame is larger than 125 bytes" },
        { "QWebSocketFrame", "Control frames cannot be fragmented" },
        { "QWebSocketFrame", "Invalid opcode detected: %1" },
        { "QWebSocketDataProcessor", "Received message is too big." },
        { "QWebSocketDataProcessor", "Invalid UTF-8 code encountered." },
        { "QWebSocketDataProcessor", "Received Continuation frame, while there is nothing to continue." },
        { "QWebSocketDataProcessor",
            "All data frames after the initial data frame must have opcode 0 (continuation)." },
        { "QWebSocketDataProcessor", "Payload of close frame is too small." },
        { "QWebSocketDataProcessor", "Invalid close code %1 detected." },
    };
    const QString reason = socket.closeReason();
    for (const Diagnostic &diagnostic : diagnostics) {
        const QString text = QCoreApplication::translate(diagnostic.context, diagnostic.text);
        const qsizetype placeholder = text.indexOf(QLatin1String("%1"));
        if (placeholder < 0 ? reason == text : reason.startsWith(text.left(placeholder)))
            return true;
    }
    return false;
}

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
    unusableText->setText(tr("The receiver sent a status message that cannot be read.\n"
                             "Waiting for the next one."));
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
    rows->addWidget(merRow);
    rows->addWidget(averageRow);
    rows->addWidget(trendRow);
    rows->addWidget(stateRow);
    rows->addWidget(frequencyRow);
    rows->addStretch();
    pages->addWidget(column);

    render();
}

CalibrationWidget::~CalibrationWidget()
{
    dropSubscription();
}

QColor CalibrationWidget::averageFillingColor()
{
    return QColor(0xB7, 0x1C, 0x1C); // deep red: strong contrast on white in daylight
}

QColor CalibrationWidget::averageFullColor()
{
    return QColor(0x1B, 0x5E, 0x20); // deep green, told from the red by lightness too
}

void CalibrationWidget::setHost(const QString &host)
{
    configuredHost = host;
    connectToReceiver();
    render();
}

void CalibrationWidget::connectToReceiver()
{
    const auto notConnected = [this] {
        dropSubscription();
        currentMessage.reset();
        shown = ViewState::NotConnected;
    };

    if (configuredHost.isEmpty())
        return notConnected();

    const QUrl url(configuredHost, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")) || url.host().isEmpty())
        return notConnected();

    auto *next = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    next->setMaxAllowedIncomingMessageSize(maxIncomingSize);
    next->setMaxAllowedIncomingFrameSize(maxIncomingSize);
    // Without a limit the socket takes in all the kernel holds at once, and a
    // receiver sending faster than the meter reads would keep the UI loop in
    // one read for seconds. The rest waits in the kernel; the bound is
    // tightened further below once the connection is open.
    next->setReadBufferSize(readChunkSize);
    // Signals first: Qt reports some failures from inside open().
    connect(next, &QWebSocket::textMessageReceived, this, [this, next](const QString &message) {
        if (next == socket)
            presentMessage(message.toUtf8());
    });
    connect(next, &QWebSocket::binaryMessageReceived, this, [this, next] {
        if (next == socket)
            presentUnusable();
    });
    connect(next, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this, next](QAbstractSocket::SocketError error) { onError(next, error); });
    connect(next, &QWebSocket::disconnected, this, [this, next] { onDisconnected(next); });

    QWebSocketHandshakeOptions options;
    options.setSubprotocols({ QStringLiteral("monitor") });
    opening = true;
    openFailed = false;
    next->open(url, options);
    opening = false;

    if (openFailed) {
        next->disconnect(this);
        next->abort();
        next->deleteLater();
        return notConnected();
    }

    // A buffer of one largest frame still holds thousands of small messages,
    // which a flood turns into a loop turn of near 100 ms. So the transport
    // (a direct child of the QWebSocket, which has no readyRead of its own)
    // reads a small chunk at a time and grows to the full bound only while a
    // full buffer holds no whole frame: Qt 6.4 needs a frame whole in it.
    if (auto *transport = next->findChild<QAbstractSocket *>(QString(), Qt::FindDirectChildrenOnly)) {
        transport->setReadBufferSize(smallReadChunk);
        // Connected after Qt's own handler, so this sees what Qt left unread.
        connect(transport, &QIODevice::readyRead, this, [transport] {
            const qint64 limit = transport->readBufferSize();
            if (transport->bytesAvailable() >= limit)
                transport->setReadBufferSize(readChunkSize);
            else if (limit > smallReadChunk && transport->bytesAvailable() < smallReadChunk)
                transport->setReadBufferSize(smallReadChunk);
        });
    }

    dropSubscription();
    socket = next;
    // The last readouts stay until the new connection has something to say.
    if (shown == ViewState::NotConnected)
        shown = ViewState::NoData;
}

void CalibrationWidget::dropSubscription()
{
    if (!socket)
        return;
    QWebSocket *old = socket;
    socket = nullptr;
    old->disconnect(this);
    old->abort();
    old->deleteLater();
}

void CalibrationWidget::presentMessage(QByteArrayView message)
{
    std::optional<monitor::TakenMessage> taken = monitor::takeStatusMessage(statistics, message);
    if (!taken)
        return presentUnusable();

    ++presentedCount;
    if (taken->trendChanged)
        trendRow->setTrend(statistics.merTrend);
    currentMessage = std::move(taken->readouts);
    shown = ViewState::Readouts;
    render();
}

void CalibrationWidget::presentUnusable()
{
    currentMessage.reset();
    shown = ViewState::Unusable;
    render();
}

void CalibrationWidget::onError(QWebSocket *source, QAbstractSocket::SocketError)
{
    if (opening) {
        openFailed = true;
        return;
    }
    if (source != socket)
        return;
    // A failed handshake leaves the socket connecting; nothing more will come.
    dropSubscription();
    currentMessage.reset();
    shown = ViewState::NoData;
    render();
}

void CalibrationWidget::onDisconnected(QWebSocket *source)
{
    if (source != socket)
        return;
    // Qt giving up on a misbehaving peer is a broken connection, not an end.
    if (closedByProtocolFailure(*source))
        return onError(source, QAbstractSocket::RemoteHostClosedError);
    // A normal end: the last readouts stay on screen.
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
        pages->setCurrentWidget(unusableText);
        break;
    case ViewState::Readouts:
        merRow->setText(currentMessage->mer);
        averageRow->setText(currentMessage->average);
        // A style sheet change re-polishes the row, which costs more than all
        // the rest of a message; the colour changes once per window fill.
        if (averageFullShown != currentMessage->windowFull) {
            averageFullShown = currentMessage->windowFull;
            averageRow->setStyleSheet(colorStyle(*averageFullShown ? averageFullColor() : averageFillingColor()));
        }
        stateRow->setText(currentMessage->state);
        frequencyRow->setText(currentMessage->frequency);
        pages->setCurrentWidget(column);
        break;
    }
}
