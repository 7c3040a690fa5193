// Feeds arbitrary bytes to the WebSocket frame parser, as either end would
// read them, in arbitrary pieces. The first bytes of an input choose the
// reading role, the message-size cap and how the rest is cut up, so that a
// finding replays exactly. The same bytes are then sent the right way, in
// frames encoded here, and must come back unchanged. Besides crashes and undefined behaviour it traps
// on what the connections rely on: no text that is not UTF-8, nothing over
// the cap, nothing after a fault or a close, no bytes piling up, and the
// same messages however the bytes were cut.
#include "protocol.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <limits>

using ws::FrameParser;
using Message = ws::FrameParser::Message;

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// UTF-8 decoded to code points, written independently of ws::isValidUtf8 so
// that the two check each other.
bool referenceUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        quint32 c = p[i];
        qsizetype length;
        quint32 smallest;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, c &= 0x1F, smallest = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, c &= 0x0F, smallest = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, c &= 0x07, smallest = 0x10000;
        } else {
            return false;
        }
        if (n - i < length)
            return false;
        for (qsizetype k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

bool isWireCloseCode(quint16 code)
{
    return (code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006)
        || (code >= 3000 && code <= 4999);
}

bool isControl(Message::Kind kind)
{
    return kind == Message::Kind::Ping || kind == Message::Kind::Pong || kind == Message::Kind::Close;
}

bool same(const Message &a, const Message &b)
{
    return a.kind == b.kind && a.payload == b.payload && a.closeCode == b.closeCode && a.closeReason == b.closeReason;
}

// Caps from none at all to more than any input can fill, with the edges of
// the length encodings in between.
constexpr qint64 caps[16] = { 0, 1, 2, 16, 125, 126, 127, 255, 1000, 4096, 65535, 65536, 65537, 256 * 1024,
    qint64(1) << 40, std::numeric_limits<qint64>::max() };
// The longest piece handed over at once; the last means everything at once.
constexpr qsizetype pieces[8] = { 1, 2, 3, 7, 31, 128, 1024, std::numeric_limits<qsizetype>::max() };

struct Outcome
{
    QList<Message> messages;
    std::optional<FrameParser::Fault> fault;
};

// Takes every message there is, checking each against the promises of the
// parser, until it needs more bytes.
void drain(FrameParser &parser, Outcome &outcome, qint64 cap, qint64 fed)
{
    const bool closedBefore = !outcome.messages.isEmpty() && outcome.messages.last().kind == Message::Kind::Close;
    const bool faultedBefore = parser.fault().has_value();
    while (std::optional<Message> message = parser.next()) {
        require(!closedBefore && !faultedBefore);
        require(outcome.messages.isEmpty() || outcome.messages.last().kind != Message::Kind::Close);
        require(!parser.fault());
        if (isControl(message->kind))
            require(message->payload.size() <= ws::maxControlPayload);
        else
            require(message->payload.size() <= cap);
        if (message->kind == Message::Kind::Text)
            require(referenceUtf8(message->payload));
        if (message->kind == Message::Kind::Close) {
            if (message->payload.isEmpty()) {
                require(message->closeCode == quint16(ws::CloseCode::NoStatus) && message->closeReason.isEmpty());
            } else {
                require(message->payload.size() >= 2 && isWireCloseCode(message->closeCode));
                require(message->closeCode == (quint16(uchar(message->payload[0])) << 8 | uchar(message->payload[1])));
                const QByteArrayView reason = QByteArrayView(message->payload).sliced(2);
                require(referenceUtf8(reason) && message->closeReason == QString::fromUtf8(reason));
            }
        } else {
            require(message->closeCode == 0 && message->closeReason.isEmpty());
        }
        outcome.messages.append(*message);
    }
    if (faultedBefore)
        require(parser.fault()->code == outcome.fault->code);
    if (parser.fault()) {
        const ws::CloseCode code = parser.fault()->code;
        require(code == ws::CloseCode::ProtocolError || code == ws::CloseCode::InvalidPayload
            || code == ws::CloseCode::TooBig);
        require(!parser.fault()->reason.isEmpty());
        // A fault lets go of everything taken.
        require(parser.buffered() == 0);
        outcome.fault = parser.fault();
    }
    // At most one unfinished message and one unfinished frame are held.
    const qint64 held = ws::maxControlPayload + ws::maxFrameHeaderSize;
    require(parser.buffered() <= std::min(fed, cap > std::numeric_limits<qint64>::max() - held ? cap : cap + held));
}

// Encodes a message again and reads it back alone: the same message.
void requireRoundTrip(const Message &message, ws::Role role, qint64 cap, quint32 key)
{
    ws::Opcode opcode = ws::Opcode::Binary;
    switch (message.kind) {
    case Message::Kind::Text:
        opcode = ws::Opcode::Text;
        break;
    case Message::Kind::Binary:
        opcode = ws::Opcode::Binary;
        break;
    case Message::Kind::Ping:
        opcode = ws::Opcode::Ping;
        break;
    case Message::Kind::Pong:
        opcode = ws::Opcode::Pong;
        break;
    case Message::Kind::Close:
        opcode = ws::Opcode::Close;
        break;
    }
    const std::optional<quint32> mask = role == ws::Role::Server ? std::optional<quint32>(key) : std::nullopt;
    FrameParser again(role, cap);
    again.append(ws::encodeFrame(opcode, message.payload, true, mask));
    const std::optional<Message> read = again.next();
    require(read && same(*read, message) && !again.fault() && again.buffered() == 0);
}

quint32 nextRandom(quint32 &state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Two messages made of the input's bytes, encoded here with encodeFrame in
// fragments cut at pseudo-random places with pings between them, come back
// exactly as they went in: what the parser makes of frames whose contents
// are known. `lengthen` makes the first longer than a 16-bit length holds.
void requireEncodedMessagesReadBack(QByteArrayView wire, ws::Role role, quint32 &random, bool lengthen)
{
    QByteArray first = wire.toByteArray();
    if (lengthen) {
        const QByteArray filler = first.isEmpty() ? QByteArray("-") : first;
        while (first.size() <= 0xFFFF)
            first += filler;
    }
    const QByteArray second = wire.first(wire.size() / 2).toByteArray();
    const auto mask = [&]() -> std::optional<quint32> {
        if (role == ws::Role::Client)
            return std::nullopt;
        return nextRandom(random);
    };

    QByteArray stream;
    QList<Message> expected;
    for (const QByteArray &payload : { first, second }) {
        const bool text = referenceUtf8(payload);
        qsizetype at = 0;
        do {
            const qsizetype piece
                = payload.isEmpty() ? 0 : 1 + qsizetype(nextRandom(random) % quint32(payload.size() - at));
            const bool fin = at + piece == payload.size();
            const ws::Opcode opcode
                = at > 0 ? ws::Opcode::Continuation : (text ? ws::Opcode::Text : ws::Opcode::Binary);
            stream += ws::encodeFrame(opcode, QByteArrayView(payload).sliced(at, piece), fin, mask());
            at += piece;
            if (!fin) {
                const QByteArray ping = payload.left(qMin<qsizetype>(at % 126, ws::maxControlPayload));
                stream += ws::encodeFrame(ws::Opcode::Ping, ping, true, mask());
                expected.append(Message { Message::Kind::Ping, ping, 0, {} });
            }
        } while (at < payload.size());
        expected.append(Message { text ? Message::Kind::Text : Message::Kind::Binary, payload, 0, {} });
    }

    FrameParser parser(role, first.size());
    parser.append(stream);
    for (const Message &message : std::as_const(expected)) {
        const std::optional<Message> read = parser.next();
        require(read && same(*read, message));
    }
    require(!parser.next() && !parser.fault() && parser.buffered() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const ws::Role role = data[0] & 1 ? ws::Role::Server : ws::Role::Client;
    const qint64 cap = caps[(data[0] >> 1) & 0x0F];
    quint32 random = (quint32(data[1]) << 8 | data[2]) * 2654435761u + 1;
    const qsizetype longestPiece = pieces[data[2] & 0x07];
    const QByteArrayView wire(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3));

    require(ws::isValidUtf8(wire) == referenceUtf8(wire));

    // All at once.
    Outcome whole;
    FrameParser wholeParser(role, cap);
    wholeParser.append(wire);
    drain(wholeParser, whole, cap, wire.size());

    // The same bytes in pieces of pseudo-random lengths, with the parser
    // drained after each.
    Outcome cut;
    FrameParser cutParser(role, cap);
    qsizetype at = 0;
    while (at < wire.size()) {
        const qsizetype piece
            = longestPiece == pieces[7] ? wire.size() - at : 1 + qsizetype(nextRandom(random) % quint32(longestPiece));
        const qsizetype length = std::min(piece, wire.size() - at);
        cutParser.append(wire.sliced(at, length));
        at += length;
        drain(cutParser, cut, cap, at);
    }

    require(whole.messages.size() == cut.messages.size());
    for (qsizetype i = 0; i < whole.messages.size(); ++i)
        require(same(whole.messages.at(i), cut.messages.at(i)));
    require(whole.fault.has_value() == cut.fault.has_value());
    if (whole.fault)
        require(whole.fault->code == cut.fault->code);

    // Nothing comes out of more bytes once it is over.
    if (whole.fault || (!whole.messages.isEmpty() && whole.messages.last().kind == Message::Kind::Close)) {
        wholeParser.append(wire);
        require(!wholeParser.next());
        require(wholeParser.fault().has_value() == whole.fault.has_value());
    }

    qsizetype delivered = 0;
    for (const Message &message : std::as_const(whole.messages)) {
        delivered += message.payload.size();
        requireRoundTrip(message, role, cap, random);
    }
    require(delivered <= wire.size());

    requireEncodedMessagesReadBack(wire, role, random, (data[0] & 0x60) == 0x60);
    return 0;
}
