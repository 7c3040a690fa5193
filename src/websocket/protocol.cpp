/*
 * Encodes WebSocket frames and turns a received byte stream back into messages. Bytes go into
 * append() in pieces of any size, and next() is called until it returns nothing, which means that
 * more bytes are needed or that parsing has ended. next() reads a header, waits for the whole
 * payload, then passes it to controlMessage() or to dataMessage(), which gathers fragments in
 * `partial`. `consumed` marks how much of `buffer` has been used. A failure or a valid close frame
 * ends parsing for good, and later input is ignored. encodeFrame() and closePayload() keep no
 * state.
 */
#include "protocol.h"

#include <QtEndian>

namespace ws {

namespace {

// Close, Ping and Pong are 8, 9 and 10, with the top bit of the four-bit opcode set; Continuation,
// Text and Binary are 0, 1 and 2.
bool isControl(quint8 opcode)
{
    return opcode & 0x8;
}

bool isKnown(quint8 opcode)
{
    switch (Opcode(opcode)) {
    case Opcode::Continuation:
    case Opcode::Text:
    case Opcode::Binary:
    case Opcode::Close:
    case Opcode::Ping:
    case Opcode::Pong:
        return true;
    }
    return false;
}

// Codes a peer may put in a close frame: the registered ones that are meant
// for the wire, and those for private or application use.
bool isSendableCloseCode(quint16 code)
{
    if (code >= 3000 && code <= 4999)
        return true;
    // Codes such as 1005 and 1006 are missing because an endpoint only reports them locally;
    // controlMessage() refuses a peer that sends one.
    switch (code) {
    case 1000:
    case 1001:
    case 1002:
    case 1003:
    case 1007:
    case 1008:
    case 1009:
    case 1010:
    case 1011:
    case 1012:
    case 1013:
    case 1014:
        return true;
    default:
        return false;
    }
}

// XOR undoes itself, so the same call masks and unmasks. `data` must point at the payload's first
// byte, since the key's position is counted from there.
void applyMask(char *data, qsizetype size, const uchar key[4])
{
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(uchar(data[i]) ^ key[i % 4]);
}

} // namespace

// Checks each character by its lead byte, which sets how many bytes follow and the range of the
// first of them. Empty input is valid.
bool isValidUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        const uchar lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int continuation;
        // The smallest allowed second byte and the largest, which exclude
        // overlong forms, surrogates and code points above U+10FFFF.
        uchar low = 0x80, high = 0xBF;
        // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the refusal, as
        // do stray continuation bytes and leads above 0xF4.
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The lead and all its continuation bytes must be there before they are read: E2 82 at the
        // end leaves 2 bytes where 3 are needed, and is refused.
        if (end - p <= continuation)
            return false;
        // For ED A0 80, a surrogate, `high` is 0x9F, so the second byte 0xA0 is refused.
        if (p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= continuation; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
        p += continuation + 1;
    }
    return true;
}

// A frame is masked exactly when `maskKey` is given. A client must pass one and a server must not,
// or a FrameParser at the other end refuses the frame.
QByteArray encodeFrame(Opcode opcode, QByteArrayView payload, bool fin, std::optional<quint32> maskKey)
{
    QByteArray frame;
    frame.reserve(maxFrameHeaderSize + payload.size());
    frame.append(char((fin ? 0x80 : 0x00) | quint8(opcode)));
    const quint8 maskBit = maskKey ? 0x80 : 0x00;
    const quint64 length = quint64(payload.size());
    // The shortest length form that fits is required; readHeader() refuses a longer one. A payload
    // of 300 bytes gets the marker 126 and then 01 2C.
    if (length <= 125) {
        frame.append(char(maskBit | quint8(length)));
    } else if (length <= 0xFFFF) {
        frame.append(char(maskBit | 126));
        char field[2];
        qToBigEndian(quint16(length), field);
        frame.append(field, 2);
    } else {
        frame.append(char(maskBit | 127));
        char field[8];
        qToBigEndian(length, field);
        frame.append(field, 8);
    }
    if (!maskKey) {
        frame.append(payload.data(), payload.size());
        return frame;
    }
    // The key goes out in the same byte order in which it is applied, so the receiver can use the
    // four bytes as they arrive.
    uchar key[4];
    qToBigEndian(*maskKey, key);
    frame.append(reinterpret_cast<const char *>(key), 4);
    const qsizetype start = frame.size();
    frame.append(payload.data(), payload.size());
    // Masking works on the copy inside the frame, so the caller's payload is unchanged.
    applyMask(frame.data() + start, payload.size(), key);
    return frame;
}

QByteArray closePayload(CloseCode code, const QString &reason)
{
    QByteArray payload(2, Qt::Uninitialized);
    qToBigEndian(quint16(code), payload.data());
    QByteArray text = reason.toUtf8();
    // The two code bytes count toward the control frame limit. With a limit of 125 the reason gets
    // 123 bytes; if a three-byte character starts at byte 122, the cut moves back from 123 to 122
    // and drops it whole.
    if (text.size() > maxControlPayload - 2) {
        qsizetype cut = maxControlPayload - 2;
        // Back to the start of a character.
        while (cut > 0 && (uchar(text.at(cut)) & 0xC0) == 0x80)
            --cut;
        text.truncate(cut);
    }
    return payload + text;
}

FrameParser::FrameParser(Role reading, qint64 maxMessageSize)
    : reading(reading)
    , maxMessageSize(maxMessageSize)
{ }

void FrameParser::append(QByteArrayView bytes)
{
    if (failure || closed)
        return;
    // Drop what earlier messages used before the buffer grows again.
    if (consumed > 0 && consumed >= buffer.size() / 2) {
        buffer.remove(0, consumed);
        consumed = 0;
    }
    buffer.append(bytes.data(), bytes.size());
}

// Returns nothing, so that a method yielding a message can record the fault and leave in one
// statement.
std::optional<FrameParser::Message> FrameParser::fail(CloseCode code, const QString &reason)
{
    failure = Fault { code, reason };
    buffer.clear();
    partial.clear();
    consumed = 0;
    return std::nullopt;
}

std::optional<FrameParser::Message> FrameParser::next()
{
    while (!failure && !closed) {
        const std::optional<Header> header = readHeader();
        if (!header)
            return std::nullopt;
        // Nothing is consumed while the payload is incomplete, so the next call reads the same
        // header again. The subtraction can't go negative, as readHeader() has seen all of the
        // header.
        if (quint64(buffer.size() - consumed - header->size) < header->length)
            return std::nullopt;
        QByteArray payload = takePayload(*header);
        // A control frame may arrive between the fragments of a message. It is returned at once
        // and leaves `partial` and `partialKind` as they are.
        if (isControl(header->opcode))
            return controlMessage(Opcode(header->opcode), payload);
        std::optional<Message> message = dataMessage(*header, payload);
        if (message || failure)
            return message;
        // A fragment: the message goes on in a later frame.
    }
    return std::nullopt;
}

std::optional<FrameParser::Header> FrameParser::readHeader()
{
    const auto *data = reinterpret_cast<const uchar *>(buffer.constData()) + consumed;
    const qsizetype available = buffer.size() - consumed;
    if (available < 2)
        return std::nullopt;
    // Nothing is returned both for a fault and for a header still incomplete; `failure` tells them
    // apart.
    const auto wrong = [this](CloseCode code, const QString &reason) {
        fail(code, reason);
        return std::nullopt;
    };

    Header header;
    header.fin = data[0] & 0x80;
    header.opcode = data[0] & 0x0F;
    header.masked = data[1] & 0x80;
    if (data[0] & 0x70)
        return wrong(CloseCode::ProtocolError, QStringLiteral("reserved bits set"));
    if (!isKnown(header.opcode))
        return wrong(CloseCode::ProtocolError, QStringLiteral("unknown opcode %1").arg(header.opcode));
    // `reading` is the side that parses, so a client expects unmasked frames and a server masked
    // ones.
    if (reading == Role::Client && header.masked)
        return wrong(CloseCode::ProtocolError, QStringLiteral("masked frame from the server"));
    if (reading == Role::Server && !header.masked)
        return wrong(CloseCode::ProtocolError, QStringLiteral("unmasked frame from the client"));

    header.size = 2;
    header.length = data[1] & 0x7F;
    // 126 and 127 are markers for a 16-bit or a 64-bit length in the next bytes; smaller values
    // are the length itself.
    if (header.length == 126) {
        if (available < 4)
            return std::nullopt;
        header.length = qFromBigEndian<quint16>(data + 2);
        header.size = 4;
        if (header.length < 126)
            return wrong(CloseCode::ProtocolError, QStringLiteral("length not in its shortest form"));
    } else if (header.length == 127) {
        if (available < 10)
            return std::nullopt;
        header.length = qFromBigEndian<quint64>(data + 2);
        header.size = 10;
        // With the top bit clear, adding the size of `partial` in outOfSequence() can't overflow
        // 64 bits.
        if (header.length >> 63)
            return wrong(CloseCode::ProtocolError, QStringLiteral("length with its top bit set"));
        if (header.length <= 0xFFFF)
            return wrong(CloseCode::ProtocolError, QStringLiteral("length not in its shortest form"));
    }
    // Checked before the mask key and payload arrive, so a frame that breaks the order or the size
    // limit is refused without buffering its payload.
    if (const std::optional<Fault> out = outOfSequence(header))
        return wrong(out->code, out->reason);

    if (header.masked) {
        if (available < header.size + 4)
            return std::nullopt;
        std::copy(data + header.size, data + header.size + 4, header.key);
        // From here `size` includes the key, so it is the payload's offset from the frame's start.
        header.size += 4;
    }
    return header;
}

std::optional<FrameParser::Fault> FrameParser::outOfSequence(const Header &header) const
{
    if (isControl(header.opcode)) {
        if (!header.fin)
            return Fault { CloseCode::ProtocolError, QStringLiteral("fragmented control frame") };
        if (header.length > quint64(maxControlPayload))
            return Fault { CloseCode::ProtocolError, QStringLiteral("control frame over 125 bytes") };
        return std::nullopt;
    }
    if (header.opcode == quint8(Opcode::Continuation)) {
        if (!partialKind)
            return Fault { CloseCode::ProtocolError, QStringLiteral("continuation with nothing to continue") };
    } else if (partialKind) {
        return Fault { CloseCode::ProtocolError, QStringLiteral("new message inside a fragmented one") };
    }
    // Too much is known from the header alone: no need to wait for it.
    if (quint64(partial.size()) + header.length > quint64(maxMessageSize))
        return Fault { CloseCode::TooBig, QStringLiteral("message over %1 bytes").arg(maxMessageSize) };
    return std::nullopt;
}

QByteArray FrameParser::takePayload(const Header &header)
{
    // The payload is copied out before the buffer may be cleared, and next() has made sure that
    // all of it is there.
    QByteArray payload(buffer.constData() + consumed + header.size, qsizetype(header.length));
    consumed += header.size + qsizetype(header.length);
    if (consumed == buffer.size()) {
        buffer.clear();
        consumed = 0;
    }
    if (header.masked)
        applyMask(payload.data(), payload.size(), header.key);
    return payload;
}

std::optional<FrameParser::Message> FrameParser::controlMessage(Opcode opcode, const QByteArray &payload)
{
    Message message;
    message.payload = payload;
    switch (opcode) {
    case Opcode::Ping:
        message.kind = Message::Kind::Ping;
        return message;
    case Opcode::Pong:
        message.kind = Message::Kind::Pong;
        return message;
    default:
        break;
    }
    message.kind = Message::Kind::Close;
    message.closeCode = quint16(CloseCode::NoStatus);
    // A close frame may be empty, which is reported as NoStatus, or begin with a two-byte code; a
    // single byte is neither.
    if (payload.size() == 1)
        return fail(CloseCode::ProtocolError, QStringLiteral("close frame with a one-byte payload"));
    if (payload.size() >= 2) {
        message.closeCode = qFromBigEndian<quint16>(payload.constData());
        if (!isSendableCloseCode(message.closeCode))
            return fail(CloseCode::ProtocolError, QStringLiteral("close code %1").arg(message.closeCode));
        const QByteArrayView text = QByteArrayView(payload).sliced(2);
        if (!isValidUtf8(text))
            return fail(CloseCode::InvalidPayload, QStringLiteral("close reason not UTF-8"));
        message.closeReason = QString::fromUtf8(text);
    }
    // Set only once the code and reason have passed. Whatever followed the close frame in the
    // buffer is dropped.
    closed = true;
    buffer.clear();
    consumed = 0;
    return message;
}

std::optional<FrameParser::Message> FrameParser::dataMessage(const Header &header, const QByteArray &payload)
{
    // Only the first frame of a message names its kind; continuations keep the one already set,
    // which outOfSequence() has made sure exists.
    if (header.opcode != quint8(Opcode::Continuation))
        partialKind = header.opcode == quint8(Opcode::Text) ? Message::Kind::Text : Message::Kind::Binary;
    if (!header.fin) {
        partial.append(payload);
        return std::nullopt;
    }
    Message message;
    message.kind = *partialKind;
    message.payload = partial.isEmpty() ? payload : partial + payload;
    partial.clear();
    partialKind.reset();
    // Text is checked once it is whole, since a fragment may end in the middle of a character.
    if (message.kind == Message::Kind::Text && !isValidUtf8(message.payload))
        return fail(CloseCode::InvalidPayload, QStringLiteral("text message not UTF-8"));
    return message;
}

} // namespace ws
