// The calibration view's memory and rules, without any widget: the receiver
// connection, the MER statistics, the peak and the current message, and the
// decision of what the view shows. After every event it publishes one
// immutable snapshot; the view draws it, the tone follows it.
#pragma once

#include "mer_statistics.h"
#include "peak_hold.h"
#include "readouts.h"
#include "receiver_connection.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace monitor {

// Under readouts the receiver has since ended the connection.
inline const QString receiverClosedText = QStringLiteral("Receiver closed the connection");

// What the view shows in place of, or as, its column of readouts.
enum class ViewState
{
    NotConnected, // an address that is empty, malformed or not ws/wss
    NoData, // no message at hand: connecting, unreachable, or broken
    Readouts, // the rows of the current message
    Unusable, // the last message could not be read
};

// How a readout row is coloured.
enum class RowColor
{
    Normal, // the window's text colour
    Filling, // the average before its window is full
    Settled, // the average once its window is full
    Muted, // figures of a connection the receiver has ended
};

// What happened to make a snapshot.
enum class SessionEvent
{
    Configured, // the view was rendered with an address (same or new)
    AddressChanged, // ... with an address other than the previous one
    Connected, // the receiver answered the handshake
    Message, // a usable status message arrived
    Unusable, // a message arrived that cannot be read
    Ended, // the receiver ended the connection in order
    Broken, // the connection failed or broke
    PeakChanged, // peak hold was switched or restarted
};

struct MonitorSnapshot
{
    SessionEvent event = SessionEvent::Configured;
    // When the event was handled, from the session's clock.
    QDateTime at;
    // The address the view is configured with, its password removed.
    QString address;

    ViewState view = ViewState::NoData;
    // The text of a page without readouts ("Not Connected", ...).
    QString status;
    // While there is no data: the address and what is known of the
    // connection ("connecting", "connection refused", ...).
    QString reason;

    // The rows of the current message; meaningful while view is Readouts.
    QString mer;
    QString average;
    QString state;
    QString frequency;
    RowColor merColor = RowColor::Normal;
    RowColor averageColor = RowColor::Filling;
    // The readouts are of a connection the receiver has since ended.
    bool muted = false;
    std::size_t samples = 0; // in the average's window
    bool windowFull = false;

    bool peakHold = false;
    QString peak; // "Peak 12.30 dB", "Peak —"

    // The MER the alignment tone follows: that of the current message while
    // it is live, nothing otherwise.
    std::optional<double> toneMer;

    QList<TrendPoint> trend;
    // Grows whenever the trend gains a point, so a drawing can tell.
    quint64 trendRevision = 0;
    // Usable messages presented so far, each once however often it is shown.
    quint64 presented = 0;
};

class MonitorSession : public QObject
{
    Q_OBJECT

public:
    explicit MonitorSession(QObject *parent = nullptr, MerStatistics::Clock clock = &QDateTime::currentDateTimeUtc);
    ~MonitorSession() override;

    // Renders with a configuration: (re)connects to `host` and shows the
    // current message again without counting it a second time.
    void setHost(const QString &host);
    QString host() const { return configuredHost; }

    // Peak hold: off at start; measured from the moment it is switched on.
    void setPeakHold(bool on);
    // The peak starts again from the next message.
    void restartPeak();

    const MonitorSnapshot &snapshot() const { return latest; }

    const ReceiverConnection &connection() const { return receiver; }
    const std::deque<double> &merSamples() const { return statistics.merSamples; }
    const QList<TrendPoint> &merTrend() const { return statistics.merTrend; }
    QDateTime previousTime() const { return statistics.previousTime; }

signals:
    void snapshotChanged(const monitor::MonitorSnapshot &snapshot);

private:
    void connectToReceiver();
    void presentMessage(QByteArrayView message);
    void presentUnusable();
    void onBroken(const ConnectionFailure &why);
    void onEnded(int closeCode);
    void publish(SessionEvent event);

    MerStatistics::Clock clock;
    QString configuredHost;
    MerStatistics statistics;
    ReceiverConnection receiver;
    PeakHold peak;
    bool peakHoldOn = false;
    std::optional<Readouts> currentMessage;
    quint64 presentedCount = 0;
    quint64 trendRevision = 0;
    ViewState shown = ViewState::NoData;
    bool stale = false;
    // What is known of the connection, for when there is no data.
    QString connectionNote;
    MonitorSnapshot latest;
};

} // namespace monitor

Q_DECLARE_METATYPE(monitor::MonitorSnapshot)
