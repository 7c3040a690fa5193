#include "monitor_session.h"

#include "receiver_address.h"

#include <algorithm>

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
const QString reconnectsByItselfText = QStringLiteral("Reconnects by itself");
const QString waitingForNextShortText = QStringLiteral("Waiting for the next one");
const QString noMessagesText = QStringLiteral("No messages");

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

MonitorSession::MonitorSession(QObject *parent, MerStatistics::Clock clock, SessionAlarms alarms)
    : QObject(parent)
    , clock(clock)
    , statistics(std::move(clock))
    , receiver(this)
    , silenceAlarm(alarms([this] { onSilenceAlarm(); }))
    , reconnectAlarm(alarms([this] { onReconnectAlarm(); }))
{
    qDebug("init State");

    connect(&receiver, &ReceiverConnection::connected, this, [this] {
        connectionNote = QStringLiteral("connected, waiting for the first message");
        heardAt = this->clock();
        // A gap across connections is the outage's, not the receiver's.
        gapOnThisConnection = false;
        gapsMs.clear();
        publish(SessionEvent::Connected);
    });
    connect(&receiver, &ReceiverConnection::textMessageReceived, this, [this](const QByteArray &message) {
        heard();
        presentMessage(message);
    });
    connect(&receiver, &ReceiverConnection::unusableMessageReceived, this, [this] {
        heard();
        presentUnusable();
    });
    connect(&receiver, &ReceiverConnection::broken, this, &MonitorSession::onBroken);
    connect(&receiver, &ReceiverConnection::ended, this, &MonitorSession::onEnded);

    latest.at = statistics.previousTime;
    latest.status = noDataText;
    latest.peak = peak.text();
}

MonitorSession::~MonitorSession() = default;

void MonitorSession::setHost(const QString &host)
{
    const bool changed = host != configuredHost;
    configuredHost = host;
    // A peak belongs to one receiver.
    if (changed)
        peak.restart();
    // Whoever sets the address connects now: a pending attempt is void.
    attempts = 0;
    nextAttemptAt.reset();
    connectToReceiver();
    publish(changed ? SessionEvent::AddressChanged : SessionEvent::Configured);
}

void MonitorSession::setAutoReconnect(bool on)
{
    if (on == autoReconnect)
        return;
    autoReconnect = on;
    attempts = 0;
    nextAttemptAt.reset();
    publish(SessionEvent::ReconnectChanged);
    // Without a connection to wait for, the first attempt is now.
    if (on && !linkOpen && ReceiverConnection::openableUrl(configuredHost))
        attemptReconnect();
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
    if (!url) {
        receiver.close();
        linkOpen = false;
        heardAt.reset();
        currentMessage.reset();
        lastUsable.reset();
        stale = false;
        shown = ViewState::NotConnected;
        return;
    }
    // However it fails from here on, the address is fine: a failure is
    // "no data", reported by the connection in its own time.
    receiver.open(*url);
    linkOpen = true;
    // Reconnecting by itself counts a connection's silence from its opening:
    // a peer that takes the connection and never answers the handshake is
    // as silent as one that stops sending.
    heardAt = clock();
    connectionNote = QStringLiteral("connecting");
    // The last readouts stay until the new connection has something to say.
    if (shown == ViewState::NotConnected)
        shown = ViewState::NoData;
}

void MonitorSession::heard()
{
    const QDateTime now = clock();
    if (lastMessageAt && gapOnThisConnection) {
        gapsMs.push_back(std::max<qint64>(0, lastMessageAt->msecsTo(now)));
        if (gapsMs.size() > gapsKept)
            gapsMs.pop_front();
    }
    lastMessageAt = now;
    gapOnThisConnection = true;
    heardAt = now;
    attempts = 0;
    nextAttemptAt.reset();
    if (silent) {
        silent = false;
        publish(SessionEvent::Resumed);
    }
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

void MonitorSession::onBroken(const ConnectionFailure &why)
{
    connectionNote = describe(why);
    currentMessage.reset();
    lastUsable.reset();
    stale = false;
    silent = false;
    linkOpen = false;
    heardAt.reset();
    shown = ViewState::NoData;
    scheduleReconnect(clock());
    publish(SessionEvent::Broken);
}

void MonitorSession::onEnded(int closeCode)
{
    // The last readouts stay, marked as no longer current; with none, the
    // reason says what happened.
    connectionNote = closeCode == int(ws::CloseCode::NoStatus)
        ? QStringLiteral("the receiver closed the connection")
        : QStringLiteral("the receiver closed the connection (code %1)").arg(closeCode);
    stale = true;
    silent = false;
    linkOpen = false;
    heardAt.reset();
    scheduleReconnect(clock());
    publish(SessionEvent::Ended);
}

void MonitorSession::publish(SessionEvent event)
{
    MonitorSnapshot next;
    next.event = event;
    next.at = clock();
    next.address = redactedAddress(configuredHost);
    next.view = shown;
    next.muted = stale || silent;
    if (next.muted) {
        next.staleNote = stale ? receiverClosedText : silenceText(next.at);
        next.staleHint = staleHint(next.at);
    }
    if (silent) {
        next.silentSince = lastMessageAt;
        next.silentAfterMs = qint64(silenceThreshold().count());
    }
    next.linkDown = shown == ViewState::NotConnected || shown == ViewState::NoData || stale || silent;
    next.autoReconnect = autoReconnect;
    next.peakHold = peakHoldOn;
    next.peak = peak.text();
    next.trend = statistics.merTrend;
    next.trendRevision = trendRevision;
    next.presented = presentedCount;
    // What both the window and the dish view say, page by page.
    switch (shown) {
    case ViewState::NotConnected:
    case ViewState::NoData:
        describeStatusPage(next);
        break;
    case ViewState::Unusable:
        describeUnusable(next);
        break;
    case ViewState::Readouts:
        describeReadouts(next);
        break;
    }
    // The alarms follow what the snapshot says, before anyone reacts to it.
    setSilenceAlarm(next.at);
    setReconnectAlarm(next.at);
    latest = std::move(next);
    emit snapshotChanged(latest);
}

void MonitorSession::describeStatusPage(MonitorSnapshot &next) const
{
    if (shown == ViewState::NotConnected) {
        next.status = notConnectedText;
        next.reason = notConnectedReason(configuredHost);
    } else {
        next.status = noDataText;
        next.reason = next.address + QStringLiteral(": ") + connectionNote;
        if (const QString note = reconnectNote(next.at); !note.isEmpty())
            next.reason += QStringLiteral("; ") + note;
    }
    next.dish.headline = next.status;
    next.dish.detail = next.reason;
}

void MonitorSession::describeUnusable(MonitorSnapshot &next) const
{
    // The window shows the notice alone; the dish view keeps the last
    // usable figures under it.
    next.status = unusableMessageText + u'\n' + (next.muted ? next.staleNote : waitingForNextText);
    DishLines &dish = next.dish;
    if (!describeNotLive(next)) {
        dish.headline = unreadableText;
        dish.alert = true;
        dish.detail = waitingForNextShortText;
    }
    if (lastUsable)
        describeDishFigures(next, *lastUsable, false);
}

void MonitorSession::describeReadouts(MonitorSnapshot &next) const
{
    const Readouts &message = *currentMessage;
    next.mer = message.mer;
    next.average = message.average;
    next.state = message.state;
    next.frequency = message.frequency;
    next.samples = message.samples;
    next.windowFull = message.windowFull;
    next.lock = lockOf(message.demodState);
    next.readoutsColor = next.muted ? RowColor::Muted : RowColor::Normal;
    next.averageColor = next.muted ? RowColor::Muted : message.windowFull ? RowColor::Settled : RowColor::Filling;
    // The tone follows only a MER that is current: not frozen readouts of an
    // ended connection or of a silent receiver.
    if (!next.muted)
        next.toneMer = message.rawMer / 10;
    next.merTenths = message.rawMer;
    next.averageDb = message.averageDb;
    next.demodState = message.demodState;
    next.frequencyHz = message.frequencyValue;

    // The rows in words for a screen reader, and whether the average has
    // settled without relying on its colour.
    const QString ended = next.muted ? QStringLiteral(". ") + next.staleNote : QString();
    next.descriptions.mer = next.mer + ended;
    next.descriptions.peak = next.peak + ended;
    const QString window = message.windowFull
        ? QStringLiteral("settled")
        : QStringLiteral("filling (%1 of %2)").arg(message.samples).arg(MerStatistics::windowSize);
    next.descriptions.average = QStringLiteral("%1. Average MER of the last %2 samples, %3")
                                    .arg(next.average)
                                    .arg(MerStatistics::windowSize)
                                    .arg(window)
        + ended;
    next.descriptions.state = next.state + ended;
    next.descriptions.frequency = next.frequency + ended;

    // One line under the dish view's figures: the lock, or what is wrong. A
    // closed connection says so first: whatever the lock was, the figures
    // are of a receiver that is gone.
    DishLines &dish = next.dish;
    if (!describeNotLive(next)) {
        if (next.lock == Lock::NotLocked) {
            // The state's name goes below, with the frequency still tuned.
            dish.headline = noLockText;
            dish.alert = true;
            dish.detail = next.state + QStringLiteral(" \u00B7 ") + next.frequency;
        } else {
            dish.headline = next.lock == Lock::Locked ? next.state.trimmed() : unknownStateText;
            dish.detail = next.frequency;
        }
    }
    describeDishFigures(next, message, !next.muted && next.lock != Lock::NotLocked);
}

bool MonitorSession::describeNotLive(MonitorSnapshot &next) const
{
    if (!stale && !silent)
        return false;
    DishLines &dish = next.dish;
    dish.headline = stale ? connectionClosedText : noMessagesText;
    dish.alert = true;
    dish.detail = stale ? next.staleHint : next.staleNote + QStringLiteral(" \u00B7 ") + next.staleHint;
    return true;
}

void MonitorSession::describeDishFigures(MonitorSnapshot &next, const Readouts &figures, bool current) const
{
    DishLines &dish = next.dish;
    dish.figures = true;
    dish.mer = figures.mer;
    dish.average = figures.average;
    dish.merCaption = QStringLiteral("MER");
    dish.averageCaption = QStringLiteral("Average");
    dish.averageProgress = progressText(figures);
    // What no longer describes a live, locked signal looks it: an ended
    // connection, a silent receiver, a message that could not be read, a
    // lost lock.
    dish.merColor = current ? RowColor::Normal : RowColor::Muted;
    dish.averageColor = !current ? RowColor::Muted : figures.windowFull ? RowColor::Settled : RowColor::Filling;
    // A peak is history, still true while the lock is lost; only figures
    // that are no longer live grey it, as in the window.
    dish.peakColor = next.muted ? RowColor::Muted : RowColor::Normal;
    dish.peak = next.peak;
    const QString alert
        = dish.alert ? QStringLiteral(". ") + dish.headline + QStringLiteral(". ") + dish.detail : QString();
    dish.merDescription = dish.merCaption + QStringLiteral(" ") + dish.mer + alert;
    dish.averageDescription = dish.averageCaption + QStringLiteral(" ") + dish.average + QStringLiteral(", ")
        + dish.averageProgress + alert;
}

bool MonitorSession::watchingSilence() const
{
    return lastMessageAt && !stale && (shown == ViewState::Readouts || shown == ViewState::Unusable);
}

std::chrono::milliseconds MonitorSession::silenceThreshold() const
{
    const qint64 longestGap = gapsMs.empty() ? 0 : *std::max_element(gapsMs.cbegin(), gapsMs.cend());
    return std::max(shortestSilence, std::chrono::milliseconds(silenceGapFactor * longestGap));
}

QString MonitorSession::silenceText(const QDateTime &now) const
{
    const qint64 seconds = std::max<qint64>(0, lastMessageAt->msecsTo(now)) / 1000;
    if (seconds < 60)
        return QStringLiteral("No message for %1 s").arg(seconds);
    return QStringLiteral("No message for %1 min").arg(seconds / 60);
}

void MonitorSession::setSilenceAlarm(const QDateTime &now)
{
    if (!watchingSilence()) {
        silenceAlarm->cancel();
        return;
    }
    const qint64 since = std::max<qint64>(0, lastMessageAt->msecsTo(now));
    if (!silent) {
        silenceAlarm->set(std::chrono::milliseconds(qint64(silenceThreshold().count()) - since));
        return;
    }
    // Silent: the next moment the count on screen changes, each second for
    // the first minute, then each minute.
    const qint64 step = since < 60'000 ? 1000 : 60'000;
    silenceAlarm->set(std::chrono::milliseconds(step - since % step));
}

void MonitorSession::onSilenceAlarm()
{
    if (!watchingSilence())
        return;
    const QDateTime now = clock();
    if (silent) {
        publish(SessionEvent::TimePassed);
        return;
    }
    if (lastMessageAt->msecsTo(now) < qint64(silenceThreshold().count())) {
        // Rang early (a timer is allowed to): wait for the rest.
        setSilenceAlarm(now);
        return;
    }
    silent = true;
    publish(SessionEvent::Silent);
}

void MonitorSession::scheduleReconnect(const QDateTime &now)
{
    // An address that cannot be opened is never tried again by itself: it
    // takes a person to mend it.
    if (!autoReconnect || !ReceiverConnection::openableUrl(configuredHost))
        return;
    const std::size_t step = std::min<std::size_t>(std::size_t(attempts), reconnectDelays.size() - 1);
    nextAttemptAt = now.addMSecs(std::chrono::milliseconds(reconnectDelays[step]).count());
}

void MonitorSession::attemptReconnect()
{
    nextAttemptAt.reset();
    ++attempts;
    connectToReceiver();
    publish(SessionEvent::Configured);
}

void MonitorSession::setReconnectAlarm(const QDateTime &now)
{
    if (!autoReconnect) {
        reconnectAlarm->cancel();
        return;
    }
    if (nextAttemptAt) {
        // Each second of the countdown on screen, then the attempt.
        const qint64 left = now.msecsTo(*nextAttemptAt);
        reconnectAlarm->set(std::chrono::milliseconds(left <= 0 ? 0 : (left - 1) % 1000 + 1));
        return;
    }
    if (linkOpen && heardAt) {
        const qint64 quiet = std::max<qint64>(0, heardAt->msecsTo(now));
        reconnectAlarm->set(std::chrono::milliseconds(
            std::chrono::milliseconds(silenceBeforeReconnect).count() - std::min(quiet, qint64(1'000'000))));
        return;
    }
    reconnectAlarm->cancel();
}

void MonitorSession::onReconnectAlarm()
{
    if (!autoReconnect)
        return;
    const QDateTime now = clock();
    if (nextAttemptAt) {
        if (now >= *nextAttemptAt)
            attemptReconnect();
        else
            publish(SessionEvent::TimePassed);
        return;
    }
    if (!linkOpen || !heardAt)
        return;
    if (heardAt->msecsTo(now) < std::chrono::milliseconds(silenceBeforeReconnect).count()) {
        setReconnectAlarm(now);
        return;
    }
    // A connection that has said nothing for so long is let go: a
    // read-only client never learns whether such a peer is still there.
    receiver.close();
    linkOpen = false;
    heardAt.reset();
    connectionNote = QStringLiteral("nothing arrived for %1 s").arg(silenceBeforeReconnect.count());
    scheduleReconnect(now);
    publish(SessionEvent::TimePassed);
}

QString MonitorSession::reconnectNote(const QDateTime &now) const
{
    if (!autoReconnect)
        return {};
    if (nextAttemptAt) {
        const qint64 left = std::max<qint64>(0, now.msecsTo(*nextAttemptAt));
        return QStringLiteral("reconnecting in %1 s, attempt %2").arg((left + 999) / 1000).arg(attempts + 1);
    }
    if (attempts > 0)
        return QStringLiteral("attempt %1").arg(attempts);
    return {};
}

QString MonitorSession::staleHint(const QDateTime &now) const
{
    if (!autoReconnect)
        return reconnectHintText;
    const QString note = reconnectNote(now);
    if (note.isEmpty())
        return reconnectsByItselfText;
    if (nextAttemptAt)
        return note.at(0).toUpper() + note.mid(1);
    return QStringLiteral("Connecting, ") + note;
}

} // namespace monitor
