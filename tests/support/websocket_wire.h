// The few pieces of the WebSocket wire format that the test and benchmark
// peers write by hand, so that they control every byte they send.
#pragma once

#include <QByteArray>

namespace wire {

// The value of an HTTP header in a request head, matched without regard to
// case; empty when absent.
QByteArray headerValue(const QByteArray &head, const QByteArray &name);

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
QByteArray acceptKey(const QByteArray &clientKey);

// The header of an unmasked frame announcing `length` payload bytes.
QByteArray frameHeader(quint8 opcode, quint64 length, bool fin = true);

// One unmasked frame, as a server sends it.
QByteArray frame(quint8 opcode, const QByteArray &payload, bool fin = true);

} // namespace wire
