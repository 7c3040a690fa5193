/*
 * Reads header values, computes the handshake reply key and builds unmasked WebSocket frames, all
 * as plain byte arrays with no socket involved.
 */
#include "websocket_wire.h"

#include <QCryptographicHash>
#include <QList>

namespace wire {

QByteArray headerValue(const QByteArray &head, const QByteArray &name)
{
    const QList<QByteArray> lines = head.split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        // The first colon ends the name, so a value such as localhost:8080 stays whole; trimming
        // also drops the carriage return left by the split.
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

QByteArray acceptKey(const QByteArray &clientKey)
{
    static const QByteArray guid = QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return QCryptographicHash::hash(clientKey + guid, QCryptographicHash::Sha1).toBase64();
}

QByteArray frameHeader(quint8 opcode, quint64 length, bool fin)
{
    QByteArray out;
    out.append(char((fin ? 0x80 : 0x00) | opcode));
    // The shortest of three length forms is used: 5 is one byte, 300 becomes 126, 1, 44, and 65536
    // becomes 127 and eight bytes, highest first.
    if (length < 126) {
        out.append(char(length));
    } else if (length <= 0xFFFF) {
        out.append(char(126));
        out.append(char(length >> 8));
        out.append(char(length & 0xFF));
    } else {
        out.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(char((length >> shift) & 0xFF));
    }
    return out;
}

QByteArray frame(quint8 opcode, const QByteArray &payload, bool fin)
{
    return frameHeader(opcode, quint64(payload.size()), fin) + payload;
}

} // namespace wire
