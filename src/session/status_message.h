// Decoding of one receiver status message into what the meter reads of it.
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

} // namespace monitor
