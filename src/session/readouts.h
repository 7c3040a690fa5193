// The texts of the readout rows, and what the calibration view does with one
// status message short of touching its widgets: decoding, the statistics step
// and those texts. Kept apart from the widget so it can be tested and
// measured without a window.
#pragma once

#include "mer_statistics.h"

#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace monitor {

// Fixed-point text with correct rounding; not-a-number reads "NaN" and the
// infinities "Infinity" / "-Infinity".
QString formatFixed(double value, int decimals);

// Row 1: the wire MER in dB with two decimals, e.g. 123 -> "12.30 dB".
QString formatMer(double rawMer);
// The same without its unit ("12.30"), as the record writes it.
QString merFigure(double rawMer);

// Row 2: whole averages without decimals ("12 dB"), others with two
// ("12.50 dB"), an empty window "NaN dB".
QString formatAverage(double average);
QString averageFigure(double average);

// The demodulator-state code the receiver sent, if it is one of those it has
// names for.
std::optional<int> demodStateCode(const QJsonValue &code);
// Row 4: the display name of a demodulator-state code, "null" when unknown.
QString demodStateName(const QJsonValue &code);

// Whether the demodulator has found the carrier, as far as its state says.
enum class Lock
{
    Locked, // "Lock DVB-S", "Lock DVB-S2 "
    NotLocked, // initializing, hunting, or a header without a lock yet
    Unknown, // a state code the meter has no name for, or none
};
Lock lockOf(const QJsonValue &code);

// Row 5: the frequency as received followed by " Hz".
QString formatFrequency(const QJsonValue &frequency);
QString frequencyFigure(const QJsonValue &frequency);

// The texts of the readout rows for one message.
struct Readouts
{
    double rawMer = 0; // as sent, tenths of a dB
    QString mer;
    QString average;
    bool windowFull = false;
    std::size_t samples = 0; // in the average's window
    QString state;
    QString frequency;
    // What the texts were made from, for those that keep the figures.
    double averageDb = 0;
    QJsonValue demodState; // as sent, Undefined when missing
    QJsonValue frequencyValue; // as sent, Undefined when missing
};

struct TakenMessage
{
    Readouts readouts;
    // The trend gained a point, so the chart has something new to draw.
    bool trendChanged = false;
};

// Decodes `utf8` and, for a usable message, runs the statistics step once and
// makes the row texts. Returns nothing for an unusable message, which leaves
// the statistics untouched.
std::optional<TakenMessage> takeStatusMessage(MerStatistics &statistics, QByteArrayView utf8);

} // namespace monitor
