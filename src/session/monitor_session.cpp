/*
 * Turns connection events, address changes and peak-hold switches into a single state and
 * publishes it as a snapshot. Each handler first updates the shared fields (the page shown, the
 * stale flag, the current and last usable readouts, the connection note) and then calls publish(),
 * which builds the whole snapshot afresh from them. The fields must therefore be consistent before
 * that call. An ended connection keeps its readouts and marks them stale, while a broken one
 * discards them. The full-screen lines are derived last, from the snapshot just filled.
 */
#include "monitor_session.h"

#include "receiver_address.h"

namespace monitor {

namespace {

const QString notConnectedText = QStringLiteral("Not Connected");
const QString noDataText = QStringLiteral("No Data Received");
const QString unusableMessageText = QStringLiteral("The receiver sent a status message that cannot be read.");
const QString waitingForNextText = QStringLiteral("Waiting for the next one.");

// Full screen: short enough to stand on one line in type read from the dish.
const QString noLockText = QStringLiteral("No lock");
const QString unknownStateText = QStringLiteral("State unknown");
const QString connectionClosedText = QStringLiteral("Connection closed");
const QString unreadableText = QStringLiteral("Unreadable message");
const QString reconnectHintText = QStringLiteral("F5 connects again");
const QString waitingForNextShortText = QStringLiteral("Waiting for the next one");

// Words a failure so that it can follow the address and a colon on the "no data" page, which is
// why the texts begin in lower case.
QString describe(const ConnectionFailure &why)
{
    using Kind = ConnectionFailure::Kind;
    switch (why.kind) {
    case Kind::Refused:
        return QStringLiteral("connection refused");
    case Kind::NotWebSocket:
        // A password the receiver does not take, or most often the port of
        // its web pages instead of its monitoring service.
        if (why.httpStatus == 401 || why.httpStatus == 403)
            return QStringLiteral("refused with HTTP status %1: check the user name and password").arg(why.httpStatus);
        // A status of 0 means there is no HTTP answer to quote, so the detail text stands in for
        // it below.
        if (why.httpStatus != 0)
            return QStringLiteral("not a WebSocket service (HTTP status %1): check the port").arg(why.httpStatus);
        return QStringLiteral("not a WebSocket monitoring service (%1): check the port").arg(why.detail);
    case Kind::Unreachable:
        return QStringLiteral("receiver not reachable");
    case Kind::TimedOut:
        return QStringLiteral("timed out");
    case Kind::Certificate:
        return why.detail.isEmpty() ? QStringLiteral("TLS certificate refused")
                                    : QStringLiteral("TLS certificate refused: ") + why.detail;
    case Kind::Closed:
        // This code stands for a connection that dropped without a closing handshake, so there is
        // no code from the receiver worth showing.
        if (why.closeCode == int(ws::CloseCode::AbnormalDisconnection))
            return QStringLiteral("connection lost");
        return QStringLiteral("closed with code %1").arg(why.closeCode);
    case Kind::TooLarge:
        return QStringLiteral("message too large (over %1 KiB)").arg(ReceiverConnection::maxIncomingSize / 1024);
    case Kind::Other:
        break;
    }
    return QStringLiteral("connection failed");
}

// The average's window in words, beside its colour.
QString progressText(const Readouts &readouts)
{
    if (readouts.windowFull)
        return QStringLiteral("settled");
    // With 37 samples in the window this reads "37 / 200".
    return QStringLiteral("%1 / %2").arg(readouts.samples).arg(MerStatistics::windowSize);
}

// Why an address is not one to connect to, in the words of what to type.
QString notConnectedReason(const QString &address)
{
    if (address.trimmed().isEmpty())
        return QStringLiteral("No receiver address: enter one with the gear, beginning with ws:// or wss://");
    // An address without a scheme gives an empty string here and falls through to the hint about
    // the beginning.
    const QString scheme = QUrl(address).scheme().toLower();
    if (scheme == QLatin1String("ws") || scheme == QLatin1String("wss"))
        return QStringLiteral("Not a valid address: ws:// or wss://, then the receiver's name or IP address");
    return QStringLiteral("The address must begin with ws:// or wss://, e.g. ws://192.168.1.100:8080");
}

} // namespace

// The clock is copied into the member before the parameter is moved into the statistics, so both
// hold a working clock. This relies on the member being declared ahead of the statistics.
MonitorSession::MonitorSession(QObject *parent, MerStatistics::Clock clock)
    : QObject(parent)
    , clock(clock)
    , statistics(std::move(clock))
    , receiver(this)
{
    qDebug("init State");

    connect(&receiver, &ReceiverConnection::connected, this, [this] {
        connectionNote = QStringLiteral("connected, waiting for the first message");
        publish(SessionEvent::Connected);
    });
    // The temporary UTF-8 bytes live until presentMessage() returns, which is long enough for the
    // view it takes; it must not keep that view.
    connect(&receiver, &ReceiverConnection::textMessageReceived, this,
        [this](const QString &message) { presentMessage(message.toUtf8()); });
    connect(&receiver, &ReceiverConnection::unusableMessageReceived, this, &MonitorSession::presentUnusable);
    connect(&receiver, &ReceiverConnection::broken, this, &MonitorSession::onBroken);
    connect(&receiver, &ReceiverConnection::ended, this, &MonitorSession::onEnded);

    // Filled in directly rather than published, so snapshot() is meaningful before the first event
    // and no signal is sent during construction.
    latest.at = statistics.previousTime;
    latest.status = noDataText;
    latest.peak = peak.text();
}

MonitorSession::~MonitorSession() = default;

// The same address connects again too, which makes this the way to reconnect. The statistics carry
// on across a change of address; only the peak restarts.
void MonitorSession::setHost(const QString &host)
{
    const bool changed = host != configuredHost;
    configuredHost = host;
    // A peak belongs to one receiver.
    if (changed)
        peak.restart();
    // Must come before publish(), since it settles which page is shown and what the connection
    // note says.
    connectToReceiver();
    publish(changed ? SessionEvent::AddressChanged : SessionEvent::Configured);
}

void MonitorSession::setPeakHold(bool on)
{
    if (on == peakHoldOn)
        return;
    peakHoldOn = on;
    // Measured from now: what came before the button was pressed is not in it.
    peak.restart();
    publish(SessionEvent::PeakChanged);
}

void MonitorSession::restartPeak()
{
    if (!peakHoldOn)
        return;
    peak.restart();
    publish(SessionEvent::PeakChanged);
}

void MonitorSession::connectToReceiver()
{
    const std::optional<QUrl> url = ReceiverConnection::openableUrl(configuredHost);
    // Nothing to connect to: any earlier connection is closed and its readouts are dropped, the
    // last usable ones included, so no old figures stand beside the address error.
    if (!url) {
        receiver.close();
        currentMessage.reset();
        lastUsable.reset();
        stale = false;
        shown = ViewState::NotConnected;
        return;
    }
    // However it fails from here on, the address is fine: a failure is
    // "no data", reported by the connection in its own time.
    receiver.open(*url);
    connectionNote = QStringLiteral("connecting");
    // The last readouts stay until the new connection has something to say.
    if (shown == ViewState::NotConnected)
        shown = ViewState::NoData;
}

void MonitorSession::presentMessage(QByteArrayView message)
{
    std::optional<TakenMessage> taken = takeStatusMessage(statistics, message);
    if (!taken)
        return presentUnusable();

    ++presentedCount;
    // The peak sees messages only while hold is on, so switching it on starts from the next usable
    // message.
    if (peakHoldOn)
        peak.take(taken->readouts.rawMer);
    if (taken->trendChanged)
        ++trendRevision;
    // The readouts are moved out of the taken message, so the copy on the next line has to come
    // from currentMessage.
    currentMessage = std::move(taken->readouts);
    lastUsable = currentMessage;
    stale = false;
    shown = ViewState::Readouts;
    publish(SessionEvent::Message);
}

// Reached both from the connection and from a text that fails to decode. lastUsable is kept on
// purpose: the full-screen lines go on showing its figures, muted, under the notice.
void MonitorSession::presentUnusable()
{
    currentMessage.reset();
    stale = false;
    shown = ViewState::Unusable;
    publish(SessionEvent::Unusable);
}

// Unlike an orderly end, a break clears both sets of readouts, so neither the rows nor the
// full-screen figures outlive it.
void MonitorSession::onBroken(const ConnectionFailure &why)
{
    connectionNote = describe(why);
    currentMessage.reset();
    lastUsable.reset();
    stale = false;
    shown = ViewState::NoData;
    publish(SessionEvent::Broken);
}

void MonitorSession::onEnded(int closeCode)
{
    // The last readouts stay, marked as no longer current; with none, the
    // reason says what happened.
    connectionNote = closeCode == int(ws::CloseCode::NoStatus)
        ? QStringLiteral("the receiver closed the connection")
        : QStringLiteral("the receiver closed the connection (code %1)").arg(closeCode);
    // The page shown is left as it is: readouts turn muted, an unreadable-message page changes its
    // second line, and a page without data shows the new note.
    stale = true;
    publish(SessionEvent::Ended);
}

// Runs after every state change, and also when nothing but the peak or the address changed; the
// message count and the trend revision are only copied here, so publishing again never advances
// them.
void MonitorSession::publish(SessionEvent event)
{
    MonitorSnapshot next;
    next.event = event;
    next.at = clock();
    next.address = redactedAddress(configuredHost);
    next.view = shown;
    next.muted = stale;
    switch (shown) {
    case ViewState::NotConnected:
        next.status = notConnectedText;
        next.reason = notConnectedReason(configuredHost);
        break;
    case ViewState::NoData:
        next.status = noDataText;
        next.reason = next.address + QStringLiteral(": ") + connectionNote;
        break;
    case ViewState::Unusable:
        next.status = unusableMessageText + u'\n' + (stale ? receiverClosedText : waitingForNextText);
        break;
    case ViewState::Readouts:
        // currentMessage is set whenever the page is Readouts: presentMessage() sets both, and
        // each place that resets it also moves to another page. Keep the two together, or this
        // dereference is undefined.
        next.mer = currentMessage->mer;
        next.average = currentMessage->average;
        next.state = currentMessage->state;
        next.frequency = currentMessage->frequency;
        next.samples = currentMessage->samples;
        next.windowFull = currentMessage->windowFull;
        next.lock = lockOf(currentMessage->demodState);
        next.readoutsColor = stale ? RowColor::Muted : RowColor::Normal;
        // Staleness is tested first, so a full window of an ended connection is muted rather than
        // settled.
        next.averageColor = stale        ? RowColor::Muted
            : currentMessage->windowFull ? RowColor::Settled
                                         : RowColor::Filling;
        // The tone follows only a MER that is current: not frozen readouts
        // of an ended connection.
        if (!stale)
            next.toneMer = currentMessage->rawMer / 10;
        // Still in tenths as received: 123 here goes with a tone MER of 12.3 dB above.
        next.merTenths = currentMessage->rawMer;
        next.averageDb = currentMessage->averageDb;
        next.demodState = currentMessage->demodState;
        next.frequencyHz = currentMessage->frequencyValue;
        break;
    }
    next.peakHold = peakHoldOn;
    next.peak = peak.text();
    next.trend = statistics.merTrend;
    next.trendRevision = trendRevision;
    next.presented = presentedCount;
    // Has to follow the switch, because it reads the status, reason, state, frequency and lock set
    // there.
    next.dish = dishLines(next);
    latest = std::move(next);
    // Stored before the signal goes out, so a slot that calls snapshot() sees the same state it
    // was handed.
    emit snapshotChanged(latest);
}

// Chooses the headline and detail first, then adds the figures if there are any. The page and
// staleness come from the session, the texts and lock from the snapshot being built.
DishLines MonitorSession::dishLines(const MonitorSnapshot &next) const
{
    DishLines dish;
    dish.detail = next.reason;
    switch (shown) {
    case ViewState::NotConnected:
    case ViewState::NoData:
        dish.headline = next.status;
        // These two pages return without figures, leaving the remaining fields at their defaults.
        return dish;
    case ViewState::Unusable:
        dish.headline = stale ? connectionClosedText : unreadableText;
        dish.alert = true;
        dish.detail = stale ? reconnectHintText : waitingForNextShortText;
        break;
    case ViewState::Readouts:
        if (stale) {
            dish.headline = connectionClosedText;
            dish.alert = true;
            dish.detail = reconnectHintText;
        } else if (next.lock == Lock::NotLocked) {
            // The state's name goes below, with the frequency still tuned.
            dish.headline = noLockText;
            dish.alert = true;
            dish.detail = next.state + QStringLiteral(" \u00B7 ") + next.frequency;
        } else {
            // Here the lock is either held or unknown; with an unknown one the state's own name is
            // not used as a headline.
            dish.headline = next.lock == Lock::Locked ? next.state.trimmed() : unknownStateText;
            dish.detail = next.frequency;
        }
        break;
    }
    // The figures of the last usable message, over which any notice stands.
    const std::optional<Readouts> &figures = shown == ViewState::Readouts ? currentMessage : lastUsable;
    // Empty when the first message of a connection was already unreadable; the notice then stands
    // alone.
    if (!figures)
        return dish;
    dish.figures = true;
    dish.mer = figures->mer;
    dish.average = figures->average;
    dish.merCaption = QStringLiteral("MER");
    dish.averageCaption = QStringLiteral("Average");
    dish.averageProgress = progressText(*figures);
    // What no longer describes a live, locked signal looks it: an ended
    // connection, a message that could not be read, a lost lock.
    const bool current = shown == ViewState::Readouts && !stale && next.lock != Lock::NotLocked;
    dish.merColor = current ? RowColor::Normal : RowColor::Muted;
    // For example, a full window reads settled while locked and live, but muted as soon as the
    // lock is lost, although the ordinary rows keep their colour in that case.
    dish.averageColor = !current ? RowColor::Muted : figures->windowFull ? RowColor::Settled : RowColor::Filling;
    return dish;
}

} // namespace monitor
