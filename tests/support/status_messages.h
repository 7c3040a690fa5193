// Status messages in the receiver's format, for the tests.
#pragma once

#include <QByteArray>
#include <QJsonValue>

namespace testsupport {

// A status message with the given members under packet.rx; an undefined
// value leaves the member out.
QByteArray statusMessage(
    const QJsonValue &mer, const QJsonValue &demodState = 4, const QJsonValue &frequency = 1296000000);

} // namespace testsupport
