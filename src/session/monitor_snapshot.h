// What the calibration view shows at one moment, as the monitor session
// decides it: Qt Core only, so that whatever draws or records the snapshots
// (the view, the record of the readings, the tone) needs nothing of the
// connection or its sockets.
#pragma once

#include "mer_statistics.h"
#include "readouts.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>

#include <cstddef>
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
    Silent, // no message for the receiver's silence threshold, the connection open
    Resumed, // a message after a silence (its own snapshot follows)
    TimePassed, // a count or a countdown on screen moved on
    ReconnectChanged, // reconnecting by itself was switched
};

// What full screen, the view read from the dish, shows: the large figures
// with captions, and one line under them that says at once whether all is
// well (the lock) or what is wrong, with a detail below it. Decided with the
// rest of the snapshot, so that the view only draws it.
struct DishLines
{
    // The MER and the average are on screen: those of the current message,
    // or the last usable one's under a notice.
    bool figures = false;
    QString mer;
    QString average;
    // Muted once they no longer describe a live, locked signal.
    RowColor merColor = RowColor::Normal;
    RowColor averageColor = RowColor::Filling;
    QString merCaption;
    QString averageCaption;
    // The average's window in words: "137 / 200", then "settled".
    QString averageProgress;
    // The demodulator state while it is locked (or unknown); otherwise what
    // is wrong: no lock, a connection closed, a message that cannot be read.
    // Without figures, the page's text ("No Data Received").
    QString headline;
    // The headline says something is wrong, and is drawn to be seen.
    bool alert = false;
    // The frequency, the state without a lock, or what to do about it.
    QString detail;
    // The peak beside the MER ("Peak 12.80 dB"), and its colour.
    QString peak;
    RowColor peakColor = RowColor::Normal;
    // The figures in words for a screen reader, with what is wrong.
    QString merDescription;
    QString averageDescription;
};

// The window's rows in words for a screen reader: the figure, whether the
// average has settled, and why the rows are no longer live.
struct RowDescriptions
{
    QString mer;
    QString average;
    QString peak;
    QString state;
    QString frequency;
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
    RowColor readoutsColor = RowColor::Normal;
    RowColor averageColor = RowColor::Filling;
    // The readouts are no longer live: the receiver has ended the connection
    // or has gone silent.
    bool muted = false;
    // While muted, the line under the readouts that says why ("Receiver
    // closed the connection", "No message for 8 s") and the one under it
    // ("F5 connects again", "Reconnecting in 4 s, attempt 3").
    QString staleNote;
    QString staleHint;
    // The time of the last message, once the receiver is silent: nothing
    // has arrived since.
    std::optional<QDateTime> silentSince;
    // How long without a message made it silent, in milliseconds.
    qint64 silentAfterMs = 0;
    // No current data for a reason of the link: no connection, a failed or
    // closed one, a silent receiver. Not a lost lock, nor a message that
    // cannot be read.
    bool linkDown = false;
    // Reconnecting by itself is on.
    bool autoReconnect = false;
    std::size_t samples = 0; // in the average's window
    bool windowFull = false;
    Lock lock = Lock::Unknown;

    RowDescriptions descriptions;
    DishLines dish;

    bool peakHold = false;
    QString peak; // "Peak 12.30 dB", "Peak —"

    // The MER the alignment tone follows: that of the current message while
    // it is live, nothing otherwise.
    std::optional<double> toneMer;

    // The figures the row texts were made from, while view is Readouts: what
    // keeps or compares readings takes these, and formats them itself with
    // the functions of readouts.h if it writes them.
    std::optional<double> merTenths; // as sent, tenths of a dB
    std::optional<double> averageDb; // NaN over an empty window
    QJsonValue demodState; // the code as sent, Undefined when missing
    QJsonValue frequencyHz; // as sent: a number, or whatever else the receiver put there

    QList<TrendPoint> trend;
    // Grows whenever the trend gains a point, so a drawing can tell.
    quint64 trendRevision = 0;
    // Usable messages presented so far, each once however often it is shown.
    quint64 presented = 0;
};

} // namespace monitor

Q_DECLARE_METATYPE(monitor::MonitorSnapshot)
