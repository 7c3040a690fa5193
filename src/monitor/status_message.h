// Decoding of one receiver status message and the texts of the readout rows
// that come straight from it.
#pragma once

#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace monitor {

// The members of a status report that the meter reads; everything else in the
// report is ignored.
struct StatusMessage
{
    double mer = 0; // packet.rx.mer, tenths of a dB as sent
    QJsonValue demodState; // packet.rx.demod_state, Undefined when missing
    QJsonValue frequency; // packet.rx.frequency, Undefined when missing
};

// Returns nothing for a message the meter cannot use: not JSON, not an object,
// `packet` or `rx` not objects, `mer` missing or not a number.
std::optional<StatusMessage> decodeStatusMessage(QByteArrayView json);

// Fixed-point text with correct rounding; not-a-number reads "NaN" and the
// infinities "Infinity" / "-Infinity".
QString formatFixed(double value, int decimals);

// Row 1: the wire MER in dB with two decimals, e.g. 123 -> "12.30 dB".
QString formatMer(double rawMer);

// Row 4: the display name of a demodulator-state code, "null" when unknown.
QString demodStateName(const QJsonValue &code);

// Row 5: the frequency as received followed by " Hz".
QString formatFrequency(const QJsonValue &frequency);

} // namespace monitor
