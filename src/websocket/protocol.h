// The WebSocket wire format (RFC 6455) as far as the meter and its peers
// speak it: frames, close codes, and a parser that turns the bytes of one
// direction into messages or into the fault that ends the connection. Qt
// Core only, so that the parser is fuzzed and tested without sockets.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace ws {

enum class Opcode : quint8
{
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

// The close codes this implementation sends or tells apart.
enum class CloseCode : quint16
{
    Normal = 1000,
    GoingAway = 1001,
    ProtocolError = 1002,
    UnsupportedData = 1003,
    // Never on the wire: a close frame without a code.
    NoStatus = 1005,
    // Never on the wire: the connection ended without a close frame.
    AbnormalDisconnection = 1006,
    InvalidPayload = 1007, // a text message that is not UTF-8
    PolicyViolation = 1008,
    TooBig = 1009,
    MissingExtension = 1010,
    InternalError = 1011,
};

// Which end reads the bytes: a client reads a server's frames, which must
// not be masked; a server reads a client's, which must be.
enum class Role
{
    Client,
    Server,
};

// Largest payload of a control frame (ping, pong, close).
constexpr qsizetype maxControlPayload = 125;
// Longest frame header: 2 bytes, a 64-bit length and a masking key.
constexpr qsizetype maxFrameHeaderSize = 14;

// Whether `bytes` are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, nothing cut off.
bool isValidUtf8(QByteArrayView bytes);

// One whole frame. `maskKey` masks the payload (a client must; a server must
// not).
QByteArray encodeFrame(
    Opcode opcode, QByteArrayView payload, bool fin = true, std::optional<quint32> maskKey = std::nullopt);

// The payload of a close frame: the code in network order and the reason as
// UTF-8, cut to fit a control frame without splitting a character.
QByteArray closePayload(CloseCode code, const QString &reason);

// What one direction of a connection delivers, taken from the bytes as they
// come in. Fragmented messages are put together; control frames may arrive
// between their fragments.
class FrameParser
{
public:
    struct Message
    {
        enum class Kind
        {
            Text, // `payload` is valid UTF-8
            Binary,
            Ping,
            Pong,
            Close,
        };
        Kind kind = Kind::Binary;
        QByteArray payload;
        // For Close: the code (NoStatus for an empty close frame) and reason.
        quint16 closeCode = 0;
        QString closeReason;
    };

    // What ended the connection: the code to close with and why.
    struct Fault
    {
        CloseCode code = CloseCode::ProtocolError;
        QString reason;
    };

    FrameParser(Role reading, qint64 maxMessageSize);

    // Takes more bytes from the peer.
    void append(QByteArrayView bytes);
    // The next complete message, or nothing until more bytes arrive. After a
    // fault, or once a close frame was returned, nothing more.
    std::optional<Message> next();
    // What went wrong, once something has; from then on the parser is done.
    const std::optional<Fault> &fault() const { return failure; }
    // Bytes taken but not yet part of a returned message.
    qsizetype buffered() const { return buffer.size() - consumed + partial.size(); }

private:
    // A frame's header, read whole.
    struct Header
    {
        bool fin = false;
        quint8 opcode = 0;
        bool masked = false;
        quint64 length = 0;
        qsizetype size = 0; // of the header, with its key
        uchar key[4] = {};
    };

    std::optional<Message> fail(CloseCode code, const QString &reason);
    // The stages of a frame, as they are read: its header (nothing until
    // all of it is buffered, or when it is wrong), whether it may come now,
    // its payload, then the message it ends, if any.
    std::optional<Header> readHeader();
    std::optional<Fault> outOfSequence(const Header &header) const;
    QByteArray takePayload(const Header &header);
    std::optional<Message> controlMessage(Opcode opcode, const QByteArray &payload);
    std::optional<Message> dataMessage(const Header &header, const QByteArray &payload);

    Role reading;
    qint64 maxMessageSize;
    QByteArray buffer;
    qsizetype consumed = 0;
    // A fragmented data message so far, and its kind.
    QByteArray partial;
    std::optional<Message::Kind> partialKind;
    bool closed = false;
    std::optional<Fault> failure;
};

} // namespace ws
