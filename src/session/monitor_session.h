// The calibration view's memory and rules, without any widget: the receiver
// connection, the MER statistics, the peak and the current message, and the
// decision of what the view shows. After every event it publishes one
// immutable snapshot (monitor_snapshot.h); the view draws it, the record keeps
// it, the tone follows it.
#pragma once

#include "mer_statistics.h"
#include "monitor_snapshot.h"
#include "peak_hold.h"
#include "readouts.h"
#include "receiver_connection.h"
#include "session_alarm.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace monitor {

class MonitorSession : public QObject
{
    Q_OBJECT

public:
    // A receiver is silent after this long without a message, or after
    // silenceGapFactor times its longest gap among its last gapsKept
    // messages when that is longer: one that sends every 2 s after 6 s.
    static constexpr std::chrono::milliseconds shortestSilence { 3000 };
    static constexpr int silenceGapFactor = 3;
    static constexpr std::size_t gapsKept = 10;
    // Reconnecting by itself: a connection that has said nothing for this
    // long is given up, and the attempts after a failure wait these spans,
    // the last one over and over, until a message arrives.
    static constexpr std::chrono::seconds silenceBeforeReconnect { 10 };
    static constexpr std::array<std::chrono::seconds, 6> reconnectDelays { std::chrono::seconds(1),
        std::chrono::seconds(2), std::chrono::seconds(3), std::chrono::seconds(5), std::chrono::seconds(8),
        std::chrono::seconds(10) };

    explicit MonitorSession(QObject *parent = nullptr, MerStatistics::Clock clock = &QDateTime::currentDateTimeUtc,
        SessionAlarms alarms = timerAlarms());
    ~MonitorSession() override;

    // Renders with a configuration: (re)connects to `host` and shows the
    // current message again without counting it a second time.
    void setHost(const QString &host);
    QString host() const { return configuredHost; }

    // Peak hold: off at start; measured from the moment it is switched on.
    void setPeakHold(bool on);
    // The peak starts again from the next message.
    void restartPeak();

    // Reconnecting by itself, off at start: after a failure, an orderly
    // close or a connection silent for silenceBeforeReconnect, the session
    // connects again on a schedule that backs off, as a refresh would.
    // Switched on without a connection, it connects at once.
    void setAutoReconnect(bool on);
    bool autoReconnects() const { return autoReconnect; }

    const MonitorSnapshot &snapshot() const { return latest; }

    const ReceiverConnection &connection() const { return receiver; }
    const std::deque<double> &merSamples() const { return statistics.merSamples; }

signals:
    void snapshotChanged(const monitor::MonitorSnapshot &snapshot);

private:
    void connectToReceiver();
    // Something arrived on the connection, readable or not.
    void heard();
    void presentMessage(QByteArrayView message);
    void presentUnusable();
    void onBroken(const ConnectionFailure &why);
    void onEnded(int closeCode);
    void publish(SessionEvent event);
    // The words of each page, for the window and the dish view alike.
    void describeStatusPage(MonitorSnapshot &next) const;
    void describeUnusable(MonitorSnapshot &next) const;
    void describeReadouts(MonitorSnapshot &next) const;
    // The dish view's band for figures that are no longer live (a closed
    // connection, a silent receiver), if they are not; the same over
    // readouts and over an unreadable message.
    bool describeNotLive(MonitorSnapshot &next) const;
    void describeDishFigures(MonitorSnapshot &next, const Readouts &figures, bool current) const;

    // Silence: counted from the last message while a message is shown on a
    // connection the receiver has not ended.
    bool watchingSilence() const;
    std::chrono::milliseconds silenceThreshold() const;
    void onSilenceAlarm();
    void setSilenceAlarm(const QDateTime &now);
    QString silenceText(const QDateTime &now) const;

    // Reconnecting by itself.
    void scheduleReconnect(const QDateTime &now);
    void attemptReconnect();
    void onReconnectAlarm();
    void setReconnectAlarm(const QDateTime &now);
    QString reconnectNote(const QDateTime &now) const;
    QString staleHint(const QDateTime &now) const;

    MerStatistics::Clock clock;
    QString configuredHost;
    MerStatistics statistics;
    ReceiverConnection receiver;
    PeakHold peak;
    bool peakHoldOn = false;
    std::optional<Readouts> currentMessage;
    // What full screen keeps showing under the notice of a message that
    // cannot be read: the last usable one.
    std::optional<Readouts> lastUsable;
    quint64 presentedCount = 0;
    quint64 trendRevision = 0;
    ViewState shown = ViewState::NoData;
    bool stale = false;
    // What is known of the connection, for when there is no data.
    QString connectionNote;

    std::optional<QDateTime> lastMessageAt;
    // The last message came on the current connection, so the next one's
    // gap to it is the receiver's own.
    bool gapOnThisConnection = false;
    std::deque<qint64> gapsMs;
    bool silent = false;
    std::unique_ptr<SessionAlarm> silenceAlarm;

    bool autoReconnect = false;
    // A connection is opening or open.
    bool linkOpen = false;
    // When the connection last showed life: its opening, its handshake or a
    // message.
    std::optional<QDateTime> heardAt;
    // Attempts made since the last message.
    int attempts = 0;
    std::optional<QDateTime> nextAttemptAt;
    std::unique_ptr<SessionAlarm> reconnectAlarm;

    MonitorSnapshot latest;
};

} // namespace monitor
