// The WebSocket implementation against peers that write every byte by hand:
// the client against a plain TCP server on 127.0.0.1 that answers its
// handshake and sends frames as tables give them, the server side against a
// plain TCP client, and the frame parser and UTF-8 check without sockets.
// The peers decode what they read with their own few lines, not with the
// code under test, so that a fault on both sides cannot cancel out.
#include "handshake.h"
#include "protocol.h"
#include "web_socket.h"
#include "web_socket_server.h"

#include <QAbstractSocket>
#include <QCryptographicHash>
#include <QFile>
#include <QMetaEnum>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

namespace {

// What the meter's connection to a receiver takes at most (ReceiverConnection).
constexpr qint64 meterCap = 256 * 1024;
// Patience for things that happen at once on loopback but may be slow under
// the sanitizers; nothing is measured against it.
constexpr int patienceMs = 20000;

// Unscoped on purpose of use: the values are or-ed into a frame's first byte, so `Fin | Text` is
// 0x81 and plain `Text` starts a fragmented message. Bits 0x70 between the two halves are the
// reserved ones, which the fault rows set by hand.
enum : quint8
{
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
    Fin = 0x80,
};

// The header of a frame with any first byte (so also reserved bits and
// opcodes) and any length, in the shortest form unless `form` asks for a
// longer one (2 or 8 length bytes).
QByteArray header(quint8 first, quint64 length, bool masked = false, int form = 0)
{
    // `length` is only what the header announces; nothing here ties it to a payload, so a caller
    // can announce 1 TiB and send none of it. header(Fin | Text, 5) gives 81 05, and with form 2
    // the same length gives 81 7E 00 05.
    QByteArray out(1, char(first));
    const char mask = masked ? char(0x80) : char(0);
    // Lengths up to 125 fit into the second byte itself; 126 and 127 there are markers for the
    // longer forms. Any non-zero `form` skips this branch even for a short length.
    if (form == 0 && length < 126) {
        out.append(char(mask | char(length)));
    } else if (form != 8 && length <= 0xFFFF) {
        out.append(char(mask | 126));
        out.append(char(length >> 8));
        out.append(char(length & 0xFF));
    } else {
        // Reached for lengths above 65535 whatever `form` says, or for form 8 with any length. The
        // eight bytes go out highest first: 1 << 40 becomes 00 00 01 00 00 00 00 00.
        out.append(char(mask | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(char((length >> shift) & 0xFF));
    }
    return out;
}

// An unmasked frame, as a server sends it.
QByteArray frame(quint8 first, const QByteArray &payload)
{
    return header(first, quint64(payload.size())) + payload;
}

// A masked frame, as a client sends it.
QByteArray maskedFrame(quint8 first, const QByteArray &payload, quint32 key = 0x9e3779b9)
{
    // The key goes out with its highest byte first, the order in which takeFrame() puts it
    // together again. The payload byte at index i is combined with key byte i % 4, so byte 4 uses
    // the first key byte again.
    const char keyBytes[4] = { char(key >> 24), char(key >> 16), char(key >> 8), char(key) };
    QByteArray masked = payload;
    for (qsizetype i = 0; i < masked.size(); ++i)
        masked[i] = char(masked[i] ^ keyBytes[i % 4]);
    return header(first, quint64(payload.size()), true) + QByteArray(keyBytes, 4) + masked;
}

QByteArray codeBytes(quint16 code)
{
    // Big-endian, as on the wire: 1000 is 0x03E8 and becomes 03 E8.
    return QByteArray(1, char(code >> 8)) + char(code & 0xFF);
}

QByteArray closeFrame(quint16 code, const QByteArray &reason = {})
{
    // The code is not checked here, because the tests also need frames with codes that may not be
    // sent. closeFrame(1000) is 88 02 03 E8.
    return frame(Fin | Close, codeBytes(code) + reason);
}

QByteArray textFrame(const QByteArray &utf8)
{
    return frame(Fin | Text, utf8);
}

// Sec-WebSocket-Accept worked out here, not by the code under test.
QByteArray expectedAccept(const QByteArray &key)
{
    // The hash runs over the key's base64 text as it stood in the request, not over the 16 bytes
    // it decodes to.
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
}

// Finds the first field of that name, whatever the case of its letters; a repeated field's later
// values are not seen. Lines are split at '\n' and trimmed() takes off the '\r'. A missing field
// gives a null array, which compares equal to an empty one, so tests can expect QByteArray() for
// "not sent".
QByteArray headerValue(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// Long payloads are told by their size and a hash, so that a failure prints
// a line rather than a quarter megabyte.
QString describePayload(const QByteArray &payload)
{
    // Up to 64 bytes the description is the text itself. Tests that look into a description, such
    // as the burst test with its 60-byte payloads, depend on staying within that.
    if (payload.size() <= 64)
        return QString::fromUtf8(payload);
    return QStringLiteral("%1 bytes %2")
        .arg(payload.size())
        .arg(QString::fromLatin1(QCryptographicHash::hash(payload, QCryptographicHash::Sha1).toHex().left(8)));
}

// One frame read off the wire by a peer: its description ("pong:abc",
// "close:1002", "close" without a code), with "unmasked " or "masked " in
// front when the masking is wrong for the direction and "unfinished " when
// FIN is missing.
struct WireFrame
{
    quint8 opcode = 0;
    QByteArray payload;
    QString description;
    // Unset when the frame came unmasked.
    std::optional<quint32> maskKey;
};

// Takes one frame off the front of `buffer`, or returns nothing; each return without a frame comes
// before the buffer is changed, so the caller can append more bytes and ask again. `expectMasked`
// is true for frames from a client and false for those from a server; a mismatch does not stop the
// reading but shows in the description.
std::optional<WireFrame> takeFrame(QByteArray &buffer, bool expectMasked)
{
    if (buffer.size() < 2)
        return std::nullopt;
    // The conversion to quint8 matters: where char is signed, a byte of 0x80 or more would turn
    // negative and spoil the shifts below.
    const auto byte = [&buffer](qsizetype i) { return quint8(buffer.at(i)); };
    const bool masked = byte(1) & 0x80;
    quint64 length = byte(1) & 0x7F;
    qsizetype at = 2;
    // 126 and 127 are markers, not lengths: the real length follows in 2 or 8 bytes, highest
    // first. The bytes 01 00 after a 126 give 256.
    if (length >= 126) {
        const int bytes = length == 126 ? 2 : 8;
        if (buffer.size() < at + bytes)
            return std::nullopt;
        length = 0;
        for (int i = 0; i < bytes; ++i)
            length = length << 8 | byte(at + i);
        at += bytes;
    }
    // Kept because `at` moves on to the payload, while the key is needed again below for both
    // maskKey and the unmasking.
    const qsizetype keyAt = at;
    if (masked)
        at += 4;
    if (quint64(buffer.size() - at) < length)
        return std::nullopt;
    WireFrame frame;
    frame.opcode = byte(0) & 0x0F;
    frame.payload = buffer.mid(at, qsizetype(length));
    if (masked) {
        // Each byte is widened to quint32 before its shift, so that a first byte of 0x80 or more
        // is not shifted into the sign of an int. The result compares directly with the number a
        // mask source returned.
        frame.maskKey = quint32(byte(keyAt)) << 24 | quint32(byte(keyAt + 1)) << 16 | quint32(byte(keyAt + 2)) << 8
            | quint32(byte(keyAt + 3));
        for (qsizetype i = 0; i < frame.payload.size(); ++i)
            frame.payload[i] = char(frame.payload[i] ^ buffer.at(keyAt + i % 4));
    }
    // Wrong framing becomes part of the text, so one comparison of string lists checks direction,
    // FIN and reserved bits along with the content. A pong that should have been masked reads
    // "unmasked pong:abc" and matches no expected row.
    QString prefix;
    if (masked != expectMasked)
        prefix += masked ? QStringLiteral("masked ") : QStringLiteral("unmasked ");
    if (!(byte(0) & 0x80))
        prefix += QStringLiteral("unfinished ");
    if (byte(0) & 0x70)
        prefix += QStringLiteral("reserved bits ");
    switch (frame.opcode) {
    case Text:
        frame.description = QStringLiteral("text:") + describePayload(frame.payload);
        break;
    case Binary:
        frame.description = QStringLiteral("binary:") + QString::fromLatin1(frame.payload.toHex());
        break;
    case Ping:
        frame.description = QStringLiteral("ping:") + describePayload(frame.payload);
        break;
    case Pong:
        frame.description = QStringLiteral("pong:") + describePayload(frame.payload);
        break;
    case Close:
        // The payload bytes 03 EA read as close:1002. Fewer than two bytes cannot hold a code and
        // are described as plain "close".
        frame.description = frame.payload.size() >= 2
            ? QStringLiteral("close:%1").arg(int(quint8(frame.payload[0]) << 8 | quint8(frame.payload[1])))
            : QStringLiteral("close");
        break;
    default:
        frame.description = QStringLiteral("opcode %1").arg(int(frame.opcode));
    }
    frame.description.prepend(prefix);
    // Removed only now, since the unmasking above still read the key out of `buffer`. Whatever
    // follows this frame stays for the next call.
    buffer.remove(0, at + qsizetype(length));
    return frame;
}

// Gives the enumerator's name, such as "ConnectionRefusedError", so that the tables can spell
// errors as text and a failed comparison is readable.
QString errorName(QAbstractSocket::SocketError error)
{
    return QString::fromLatin1(QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error));
}

// Every signal of a WebSocket in the order it came, as text.
void recordEvents(ws::WebSocket &socket, QStringList &events)
{
    // The lambdas keep a reference to `events`, so the list has to exist whenever the socket
    // emits. The subprotocol is part of the entry: "connected:" with nothing after it means that
    // none was agreed. Call this before open(), or before returning from the slot that took the
    // connection, so that no signal is missed.
    QObject::connect(&socket, &ws::WebSocket::connected, &socket,
        [&events, &socket] { events << QStringLiteral("connected:") + socket.subprotocol(); });
    // Turned back into UTF-8 so that the size and hash of a long text are counted in bytes, as
    // they are for the payload on the sending side.
    QObject::connect(&socket, &ws::WebSocket::textMessageReceived, &socket,
        [&events](const QString &text) { events << QStringLiteral("text:") + describePayload(text.toUtf8()); });
    QObject::connect(&socket, &ws::WebSocket::binaryMessageReceived, &socket,
        [&events](const QByteArray &data) { events << QStringLiteral("binary:") + QString::fromLatin1(data.toHex()); });
    QObject::connect(&socket, &ws::WebSocket::pong, &socket,
        [&events](const QByteArray &data) { events << QStringLiteral("pong:") + describePayload(data); });
    QObject::connect(&socket, &ws::WebSocket::errorOccurred, &socket,
        [&events](QAbstractSocket::SocketError error) { events << QStringLiteral("error:") + errorName(error); });
    QObject::connect(
        &socket, &ws::WebSocket::disconnected, &socket, [&events] { events << QStringLiteral("disconnected"); });
}

// The project's own server speaking "monitor" on loopback and a client
// opening a connection to it, whose signals go to `heard`; `onServed` runs on
// the server's side of the connection as soon as it is there.
struct OwnPair
{
    // A failed listen() leaves the constructor early with no client opened. Tests therefore check
    // server.isListening() first, which fails at once instead of waiting out the patience.
    explicit OwnPair(std::function<void(ws::WebSocket &)> onServed)
    {
        server.setSupportedSubprotocols({ QStringLiteral("monitor") });
        if (!server.listen(QHostAddress::LocalHost))
            return;
        // `this` is captured, so the pair has to stay where it was built. The served connection is
        // owned by `served` from the moment it is taken, and `onServed` runs inside the slot,
        // before control is back in the event loop.
        QObject::connect(&server, &ws::WebSocketServer::newConnection, &server, [this, onServed] {
            served.reset(server.nextPendingConnection());
            onServed(*served);
        });
        recordEvents(client, heard);
        client.open(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(int(server.serverPort()))), { QStringLiteral("monitor") });
    }

    // Members are destroyed from the last to the first, so `served` is deleted before the server
    // that handed it out.
    ws::WebSocketServer server;
    std::unique_ptr<ws::WebSocket> served;
    ws::WebSocket client;
    QStringList heard;
};

// A WebSocket server written by hand on a plain TCP server: it answers the
// first request with `answer` (where "{accept}" stands for the right
// Sec-WebSocket-Accept), sends `frames` in the same write, and reads the
// client's frames. It hangs up once the client's close frame is read, after
// echoing it when told to.
class RawServer : public QObject
{
public:
    // This and the settings below have to be in place before the client's request arrives: read()
    // uses the answer and the frames once, when the request head is complete.
    QByteArray answer;
    QByteArray frames;
    // Above 0: an X-Padding field makes the answer's head this long.
    qsizetype headSize = 0;
    bool echoClose = false;
    // When false, the peer keeps its end open after reading a close frame, and ending the
    // connection is left to the client.
    bool hangUpOnClose = true;
    // Hangs up as soon as the frames are written, without a close frame.
    bool hangUpAfterFrames = false;

    // Doubles as the state of the exchange: while it is empty, read() still looks for the end of
    // the request head; afterwards it treats all input as frames.
    QByteArray request;
    QStringList received;
    // In the order the frames were read, one for each masked frame, so that they line up with what
    // a mask source handed out.
    QList<quint32> maskKeys;
    // What followed the two code bytes; empty when the close frame had no reason.
    QByteArray lastCloseReason;

    bool listen()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One newConnection can stand for several waiting sockets, so the loop takes them all.
            // The first is kept as the peer's one connection and others are deleted while it
            // exists.
            while (QTcpSocket *next = server.nextPendingConnection()) {
                if (socket) {
                    delete next;
                    continue;
                }
                socket = next;
                connect(next, &QTcpSocket::readyRead, this, [this] { read(); });
            }
        });
        // Port 0 lets the system pick a free port, so url() means something only after this has
        // succeeded.
        return server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(int(server.serverPort()))); }
    // False as long as no client has connected, so waiting for it cannot succeed before the
    // connection has existed.
    bool clientGone() const { return socket && socket->state() == QAbstractSocket::UnconnectedState; }

private:
    QByteArray filledAnswer(const QByteArray &key) const
    {
        // The accept value goes in first, because it is longer than its placeholder (28 characters
        // against 8) and the padding is worked out from the final length.
        QByteArray head = answer;
        head.replace("{accept}", expectedAccept(key));
        if (headSize > 0) {
            const QByteArray field = "X-Padding: ";
            // The padding field has to make up the difference exactly: its name and separator take
            // 11 bytes and its line end 2, the rest is filled with 'p'. For a head of 160 bytes
            // and headSize 1000 that is 1000 - 160 - 11 - 2 = 827.
            const qsizetype fill = headSize - head.size() - field.size() - 2;
            // Inserted before the last two bytes, which are the empty line closing the head, so
            // `answer` must end with an empty line when headSize is set. If the head is already
            // too long the fill stops at 0 and the head ends up longer than asked.
            head.insert(head.size() - 2, field + QByteArray(qMax<qsizetype>(fill, 0), 'p') + "\r\n");
        }
        return head;
    }

    void read()
    {
        in += socket->readAll();
        if (request.isEmpty()) {
            // The request may arrive in pieces; until its empty line is there the bytes stay in
            // `in` and the next readyRead looks again.
            const qsizetype end = in.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            request = in.left(end + 4);
            // Bytes behind the head are kept, as they are already frames.
            in.remove(0, end + 4);
            // Answer and frames leave in one write, so the client may find frames directly behind
            // the head in the same read and must not lose them. They follow a refusing answer as
            // well, where the client must leave them alone.
            socket->write(filledAnswer(headerValue(request, "Sec-WebSocket-Key")) + frames);
            if (hangUpAfterFrames) {
                // disconnectFromHost() first lets the socket write out what is pending, so the
                // frames still reach the client in full.
                socket->disconnectFromHost();
                return;
            }
        }
        // The loop goes on after a close frame. Anything the client sent behind its close is
        // recorded too and makes the comparison with the expected list fail.
        while (const std::optional<WireFrame> next = takeFrame(in, true)) {
            received << next->description;
            if (next->maskKey)
                maskKeys << *next->maskKey;
            if (next->opcode != Close)
                continue;
            lastCloseReason = next->payload.mid(2);
            // Only the code is echoed, without the reason. A close without a code is answered by
            // an empty one, since left(2) of nothing is nothing.
            if (echoClose)
                socket->write(frame(Fin | Close, next->payload.left(2)));
            if (hangUpOnClose)
                socket->disconnectFromHost();
        }
    }

    QTcpServer server;
    // A QPointer, because the socket belongs to the QTcpServer that made it; it turns null if the
    // socket is deleted.
    QPointer<QTcpSocket> socket;
    QByteArray in;
};

// `fields` must bring its own line ends, since only the closing empty line is added. An empty
// string leaves out the subprotocol. "{accept}" stays in the text until RawServer knows the
// request's key, unless a test replaces it beforehand with a wrong value.
QByteArray switchAnswer(const QByteArray &fields = "Sec-WebSocket-Protocol: monitor\r\n")
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: {accept}\r\n"
        + fields + "\r\n";
}

} // namespace

// Qt Test runs the private slots in the order declared here and calls a test once for each row of
// its `_data` partner. The tests share no members: each builds its own peers, so a row leaves
// nothing behind for the next one.
class TestWebSocket : public QObject
{
    Q_OBJECT

private slots:
    // Its place in this list, not where its body stands, makes it run first. Plugins loaded by an
    // earlier test would stay in the process and show up here.
    void plainConnectionLoadsNoTls();
    void textFromBytes();
    void burstThenHangUpIsReadWhole();
    void client_data();
    void client();
    void clientCloses_data();
    void clientCloses();
    void clientMasksEveryFrame();
    void openingRequest_data();
    void openingRequest();
    void parser_data();
    void parser();
    void utf8_data();
    void utf8();
    void closePayloadFitsAControlFrame();
    void serverAnswers_data();
    void serverAnswers();
    void serverReadsClientFrames_data();
    void serverReadsClientFrames();
};

// A ws:// connection, client and server side, maps neither OpenSSL nor Qt's
// TLS backends into the process: they cost several MiB and are loaded for a
// wss:// address only. Runs first, before anything else here could load them.
void TestWebSocket::plainConnectionLoadsNoTls()
{
#ifndef Q_OS_LINUX
    QSKIP("reads the process's mappings from /proc/self/maps, which only Linux has");
#else
    OwnPair pair([](ws::WebSocket &served) { served.sendTextMessage(QStringLiteral("{}")); });
    QVERIFY(pair.server.isListening());
    // Waiting for the text as well as for the connection makes sure that both ends were fully in
    // use before the mappings are read.
    QTRY_COMPARE_WITH_TIMEOUT(pair.heard.size(), 2, patienceMs);
    QCOMPARE(pair.heard, (QStringList { QStringLiteral("connected:monitor"), QStringLiteral("text:{}") }));

    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    // Qt's TLS backends, which the first use of TLS loads. OpenSSL itself
    // is no sign: other libraries may bring it (on Debian 13 libproxy does,
    // for every Qt Network program).
    QStringList tls;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // The path in a line of maps starts at its first " /". Mappings without a file have none;
        // indexOf() then gives -1, qMax makes it 0 and the whole line is searched, which cannot
        // contain the plugin directory.
        const QString path = QString::fromLocal8Bit(line.mid(qMax(line.indexOf(" /"), 0))).trimmed();
        if (path.contains(QLatin1String("/plugins/tls/")))
            tls << path;
    }
    // A library is usually mapped in several segments, each on a line of its own; once is enough
    // in the failure message.
    tls.removeDuplicates();
    QVERIFY2(tls.isEmpty(), qPrintable(tls.join(QLatin1Char(' '))));
#endif
}

// A text message handed over as bytes goes out as it is, and only if it is
// UTF-8: a peer must never get a text frame it has to close for.
void TestWebSocket::textFromBytes()
{
    // Declared before the pair, whose server-side callback writes to them through references.
    qint64 refused = 0;
    qint64 sent = 0;
    OwnPair pair([&](ws::WebSocket &served) {
        // Byte FF occurs nowhere in UTF-8. The call must return -1 and put nothing on the wire,
        // which is why the client's list below holds a single text.
        refused = served.sendTextMessageBytes(QByteArray("{\"mer\":\"\xff\"}"));
        sent = served.sendTextMessageBytes(QByteArray("{\"mer\":\"12,3 \xc2\xb0\"}"));
    });
    QVERIFY(pair.server.isListening());
    QTRY_COMPARE_WITH_TIMEOUT(pair.heard.size(), 2, patienceMs);
    QCOMPARE(pair.heard,
        (QStringList { QStringLiteral("connected:monitor"), QStringLiteral("text:{\"mer\":\"12,3 \u00b0\"}") }));
    QCOMPARE(refused, -1);
    // Bytes, not characters: the degree sign takes two, so the 16 characters of the JSON count as
    // 17.
    QCOMPARE(sent, 17);
}

// Many turns' worth of messages, then the peer hangs up: every message is
// read, in order, before the connection ends, whichever turn the hang-up
// comes in.
void TestWebSocket::burstThenHangUpIsReadWhole()
{
    // Each frame is 60 bytes of payload and 2 of header, so 6000 of them make 372000 bytes, well
    // above the 262144 checked below. Lower the count and that check fails before the test can
    // lose its point.
    constexpr int count = 6000;
    RawServer peer;
    peer.answer = switchAnswer();
    peer.hangUpAfterFrames = true;
    for (int i = 0; i < count; ++i)
        peer.frames += textFrame(QByteArray::number(i).rightJustified(60, '.'));
    QVERIFY(peer.frames.size() > 4 * 64 * 1024);
    QVERIFY(peer.listen());

    ws::WebSocket client;
    QStringList heard;
    recordEvents(client, heard);
    client.open(peer.url(), { QStringLiteral("monitor") });
    // Waits for the end only, not for a number of messages, so a client that drops the rest at the
    // hang-up fails the count below instead of running into the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(heard.contains(QStringLiteral("disconnected")), patienceMs);

    QStringList texts;
    for (const QString &event : std::as_const(heard)) {
        if (event.startsWith(QLatin1String("text:")))
            texts << event;
    }
    QCOMPARE(texts.size(), count);
    // The dot belongs to the check: ".0" matches message 0 but not 10 or 5990, whose last digit
    // has another digit before it.
    QVERIFY(texts.first().endsWith(QLatin1String(".0")));
    QVERIFY(texts.last().endsWith(QLatin1String(".5999")));
    QCOMPARE(heard.last(), QStringLiteral("disconnected"));
}

void TestWebSocket::client_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<qsizetype>("headSize");
    QTest::addColumn<QByteArray>("frames"); // sent with the answer, in one write
    QTest::addColumn<QStringList>("events"); // the client's signals in order
    QTest::addColumn<QStringList>("sent"); // what the peer read from the client
    QTest::addColumn<int>("closeCode"); // closeCodeValue() at the end
    QTest::addColumn<QString>("closeReason"); // null: not checked
    QTest::addColumn<int>("status"); // handshakeStatus()

    const QString connected = QStringLiteral("connected:monitor");
    const QString disconnected = QStringLiteral("disconnected");
    const QString refused = QStringLiteral("error:ConnectionRefusedError");
    // Most rows end with this, so that the peer starts the closing: the client echoes 1000,
    // RawServer reads that and hangs up, and the row comes to an end by itself.
    const QByteArray bye = closeFrame(1000);

    // Answers the client must refuse: it sends nothing and reports the status.
    const auto refusal = [&](const char *name, const QByteArray &answer, int status, qsizetype headSize = 0) {
        // The close frame behind the answer is bait: a client that went on to read frames after
        // refusing would echo it and `sent` would not be empty. The close code is 1006 because no
        // close frame was ever exchanged.
        QTest::addRow("%s", name) << answer << headSize << bye << QStringList { refused, disconnected }
                                  << QStringList {} << 1006 << QString() << status;
    };
    refusal("403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 403);
    refusal("200", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200);
    refusal("503 on HTTP/1.0", "HTTP/1.0 503 Service Unavailable\r\n\r\n", 503);
    // Ends with an empty line, so the head counts as complete and must be refused for its first
    // line, not for being unfinished. The status is 0 as there is none to read.
    refusal("not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", 0);
    // The placeholder is replaced here by the value for some other key, so RawServer finds nothing
    // left to fill in.
    refusal("wrong Sec-WebSocket-Accept",
        switchAnswer("Sec-WebSocket-Protocol: monitor\r\n").replace("{accept}", expectedAccept("another key")), 0);
    // From here on the answers do say 101 but fail in one field each, and the expected status is
    // 0: the rows report a number only where the server answered with a status other than 101.
    refusal("no Sec-WebSocket-Accept",
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Protocol: monitor\r\n\r\n",
        0);
    refusal("another subprotocol", switchAnswer("Sec-WebSocket-Protocol: chat\r\n"), 0);
    // The answer has to name one of the offered subprotocols; a list is refused even though
    // "monitor" is in it.
    refusal("two subprotocols", switchAnswer("Sec-WebSocket-Protocol: monitor, chat\r\n"), 0);
    refusal("an extension not offered",
        switchAnswer("Sec-WebSocket-Protocol: monitor\r\nSec-WebSocket-Extensions: permessage-deflate\r\n"), 0);
    refusal("upgrade to something else",
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: {accept}\r\nSec-WebSocket-Protocol: monitor\r\n\r\n",
        0);
    refusal("no Connection: Upgrade",
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Accept: {accept}\r\nSec-WebSocket-Protocol: monitor\r\n\r\n",
        0);
    // A correct answer apart from its length. Together with the row at exactly the limit further
    // down it pins the limit to the byte.
    refusal("head one byte over the limit", switchAnswer(), 0, ws::maxHandshakeSize + 1);
    // Never ends: refused once it is too long, not when it ends.
    refusal("head over the limit without an end",
        "HTTP/1.1 101 Switching Protocols\r\nX-Padding: " + QByteArray(ws::maxHandshakeSize, 'p'), 0);

    // Answers taken.
    const auto taken = [&](const char *name, const QByteArray &answer, qsizetype headSize = 0) {
        // The text frame comes in the same write as the head, so these rows also check that bytes
        // behind the head reach the frame reader. A handshake that succeeds leaves the status at
        // 0.
        QTest::addRow("%s", name) << answer << headSize << textFrame("hello") + bye
                                  << QStringList { connected, QStringLiteral("text:hello"), disconnected }
                                  << QStringList { QStringLiteral("close:1000") } << 1000 << QString() << 0;
    };
    taken("switch naming monitor", switchAnswer());
    // Field names, the "WebSocket" token and the "upgrade" token must match in any case, and
    // "upgrade" has to be found as one item of a list.
    taken("names and tokens in other cases",
        "HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\nCONNECTION: keep-alive, upgrade\r\n"
        "sec-websocket-accept: {accept}\r\nsec-websocket-protocol: monitor\r\n\r\n");
    taken("head exactly at the limit", switchAnswer(), ws::maxHandshakeSize);
    // The protocol lets a server choose none of those offered.
    QTest::addRow("no subprotocol chosen")
        << switchAnswer("") << qsizetype(0) << textFrame("hello") + bye
        << QStringList { QStringLiteral("connected:"), QStringLiteral("text:hello"), disconnected }
        << QStringList { QStringLiteral("close:1000") } << 1000 << QString() << 0;

    // Frames the client takes.
    const auto good = [&](const char *name, const QByteArray &frames, const QStringList &heard, const QStringList &sent,
                          int code = 1000, const QString &reason = QString()) {
        // `heard` holds just what lies between connected and disconnected. The default reason is a
        // null string, which client() takes as "do not check"; an empty but non-null one would be
        // compared.
        QTest::addRow("%s", name) << switchAnswer() << qsizetype(0) << frames
                                  << QStringList { connected } + heard + QStringList { disconnected } << sent << code
                                  << reason << 0;
    };
    // The size is given because the literal starts with a NUL byte, at which a plain conversion
    // from const char * would stop.
    good("text and binary", textFrame("hello") + frame(Fin | Binary, QByteArray("\x00\x01\xff", 3)) + bye,
        { QStringLiteral("text:hello"), QStringLiteral("binary:0001ff") }, { QStringLiteral("close:1000") });
    good("empty text", textFrame({}) + bye, { QStringLiteral("text:") }, { QStringLiteral("close:1000") });
    // The ping is answered at once, in the middle of the message, without disturbing what has been
    // collected. It leaves no entry among the events, since recordEvents() listens to no signal
    // for pings.
    good("fragmented text put together, with a ping between the fragments",
        frame(Text, "frag") + frame(Fin | Ping, "p") + frame(Continuation, "men") + frame(Fin | Continuation, "ted")
            + bye,
        { QStringLiteral("text:fragmented") }, { QStringLiteral("pong:p"), QStringLiteral("close:1000") });
    // The bytes C3 A9 make one character. Taken alone, neither fragment is valid UTF-8, so
    // validity can be judged only over the joined message.
    good("character split between fragments", frame(Text, "caf\xc3") + frame(Fin | Continuation, "\xa9") + bye,
        { QStringLiteral("text:caf\u00e9") }, { QStringLiteral("close:1000") });
    // An empty fragment in the middle is allowed and neither ends the message nor counts as a
    // fault.
    good("fragmented binary", frame(Binary, "\x01") + frame(Continuation, {}) + frame(Fin | Continuation, "\x02") + bye,
        { QStringLiteral("binary:0102") }, { QStringLiteral("close:1000") });
    good("ping answered with its payload", frame(Fin | Ping, "abc") + frame(Fin | Ping, {}) + bye, {},
        { QStringLiteral("pong:abc"), QStringLiteral("pong:"), QStringLiteral("close:1000") });
    const QByteArray longest(ws::maxControlPayload, 'z');
    good("ping of 125 bytes", frame(Fin | Ping, longest) + bye, {},
        { QStringLiteral("pong:") + describePayload(longest), QStringLiteral("close:1000") });
    good("unasked pong", frame(Fin | Pong, "xyz") + bye, { QStringLiteral("pong:xyz") },
        { QStringLiteral("close:1000") });
    good("close echoed with its code", closeFrame(1001, "bye"), {}, { QStringLiteral("close:1001") }, 1001,
        QStringLiteral("bye"));
    good("close 4000 with a reason", closeFrame(4000, "shutting down \xe2\x9c\x93"), {},
        { QStringLiteral("close:4000") }, 4000, QStringLiteral("shutting down \u2713"));
    good("close 3000", closeFrame(3000), {}, { QStringLiteral("close:3000") }, 3000);
    good("close 4999", closeFrame(4999), {}, { QStringLiteral("close:4999") }, 4999);
    good("close 1011", closeFrame(1011), {}, { QStringLiteral("close:1011") }, 1011);
    // 1005 stands for "no code received" and is only reported locally; the answer on the wire has
    // to be an empty close, not one carrying 1005.
    good("close without a code answered without one", frame(Fin | Close, {}), {}, { QStringLiteral("close") }, 1005);
    // The late text is in the same write, so it is probably already in the client's buffer when
    // the close is handled, and must still not be reported.
    good("nothing read after the close", bye + textFrame("late"), {}, { QStringLiteral("close:1000") });
    const QByteArray atCap(meterCap, 'a');
    good("text at exactly the cap", textFrame(atCap) + bye, { QStringLiteral("text:") + describePayload(atCap) },
        { QStringLiteral("close:1000") });
    // Two fragments of 131072 bytes make exactly 262144. The ping between them must not count
    // towards the cap, or the sum would be one byte over.
    good("fragments adding up to exactly the cap",
        frame(Text, atCap.left(meterCap / 2)) + frame(Fin | Ping, "p")
            + frame(Fin | Continuation, atCap.mid(meterCap / 2)) + bye,
        { QStringLiteral("text:") + describePayload(atCap) },
        { QStringLiteral("pong:p"), QStringLiteral("close:1000") });

    // Faults: the client closes with a code after the message before, and
    // takes nothing after, not even the peer's close.
    const auto fault = [&](const QString &name, const QByteArray &bad, int code) {
        // The text before shows that messages read ahead of the fault are still delivered. The
        // late text must not appear, and the peer's 1000 must not replace the client's own code,
        // neither on the wire nor in closeCodeValue().
        QTest::addRow("%s", qPrintable(name))
            << switchAnswer() << qsizetype(0) << textFrame("before") + bad + textFrame("late") + closeFrame(1000)
            << QStringList { connected, QStringLiteral("text:before"), disconnected }
            << QStringList { QStringLiteral("close:%1").arg(code) } << code << QString() << 0;
    };
    const QByteArray over(meterCap + 1, 'a');
    fault(QStringLiteral("text one byte over the cap"), textFrame(over), 1009);
    fault(QStringLiteral("binary one byte over the cap"), frame(Fin | Binary, over), 1009);
    // 131072 and 131073 bytes: each fragment is far below the cap, so only the running sum can
    // give the fault away.
    fault(QStringLiteral("fragments adding up to one byte over the cap"),
        frame(Text, over.left(meterCap / 2)) + frame(Fin | Continuation, over.mid(meterCap / 2)), 1009);
    // Nothing of the payload follows: the client must not wait for it.
    fault(QStringLiteral("header announcing 1 TiB"), header(Fin | Binary, quint64(1) << 40), 1009);
    fault(QStringLiteral("header announcing one byte over the cap"), header(Fin | Text, meterCap + 1), 1009);
    // 1000 bytes are already held, and the continuation announces 262144 - 999 = 261145 more,
    // which makes 262145. The fault has to come from the header, as no payload follows that would
    // fit it.
    fault(QStringLiteral("continuation announcing more than the cap leaves"),
        frame(Binary, QByteArray(1000, 'b')) + header(Fin | Continuation, meterCap - 999), 1009);
    // The bits are set one at a time, so that a check covering only some of them is caught. No
    // extension was agreed that could give them a meaning.
    for (const quint8 bit : { 0x40, 0x20, 0x10 })
        fault(QStringLiteral("reserved bit %1").arg(int(bit), 2, 16, QLatin1Char('0')), frame(Fin | bit | Text, "x"),
            1002);
    // The lowest and highest undefined opcodes of both groups: 3 and 7 among the data frames, 11
    // and 15 among the control frames.
    for (const quint8 opcode : { 0x3, 0x7, 0xB, 0xF })
        fault(QStringLiteral("unknown opcode %1").arg(int(opcode)), frame(Fin | opcode, {}), 1002);
    fault(QStringLiteral("masked frame from the server"), maskedFrame(Fin | Text, "masked"), 1002);
    fault(QStringLiteral("fragmented ping"), frame(Ping, "a") + frame(Fin | Continuation, "b"), 1002);
    fault(QStringLiteral("fragmented close"), frame(Close, codeBytes(1000)), 1002);
    // One byte above what a control frame may hold. The header is in its proper 16-bit form, so
    // the size itself has to be the reason for the refusal.
    fault(QStringLiteral("ping of 126 bytes"), frame(Fin | Ping, QByteArray(126, 'p')), 1002);
    // Two bytes of code and 124 of reason make 126.
    fault(QStringLiteral("close of 126 bytes"), closeFrame(1000, QByteArray(124, 'r')), 1002);
    fault(QStringLiteral("continuation with nothing to continue"), frame(Fin | Continuation, "x"), 1002);
    // While a message is in fragments, only control frames may come between them; a new data frame
    // with an opcode of its own is a fault even if it is complete.
    fault(QStringLiteral("text inside a fragmented text"), frame(Text, "a") + textFrame("b"), 1002);
    fault(QStringLiteral("binary inside a fragmented text"), frame(Text, "a") + frame(Fin | Binary, "b"), 1002);
    // Malformed rather than too large, hence 1002 and not 1009: the order of the two checks in the
    // parser shows here and in the next row.
    fault(QStringLiteral("64-bit length with its top bit set"), header(Fin | Binary, quint64(1) << 63), 1002);
    fault(QStringLiteral("64-bit length of all ones"), header(Fin | Binary, ~quint64(0)), 1002);
    // The frame is otherwise in order, 81 7E 00 05 followed by five bytes. Only the needlessly
    // long way of writing 5 is wrong.
    fault(QStringLiteral("length not in its shortest form"), header(Fin | Text, 5, false, 2) + "hello", 1002);
    fault(QStringLiteral("close with a one-byte payload"), frame(Fin | Close, "\x03"), 1002);
    // Both sides of the accepted ranges, together with the codes that may not stand in a frame.
    // The neighbours 1000, 3000 and 4999 are taken in the rows above, so a boundary moved by one
    // breaks a row here or there.
    for (const quint16 code : { 0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535 })
        fault(QStringLiteral("close code %1").arg(int(code)), closeFrame(code), 1002);
    // The reason is a text like any other: what is not UTF-8 in it is invalid
    // data.
    fault(QStringLiteral("close reason not UTF-8"), closeFrame(1000, "\xc3\x28"), 1007);
    // One entry for each way a sequence can be wrong. All arrive in complete frames, so a
    // character cut off at the end is an error and not something to wait for.
    const QList<std::pair<const char *, QByteArray>> notUtf8 {
        { "overlong slash", "\xc0\xaf" },
        { "surrogate", "ok \xed\xa0\x80" },
        { "above U+10FFFF", "\xf4\x90\x80\x80" },
        { "cut off", "euro \xe2\x82" },
        { "lone continuation byte", "\x80" },
        { "byte FF", "\xff" },
    };
    for (const auto &[name, bytes] : notUtf8)
        fault(QStringLiteral("text not UTF-8: %1").arg(QLatin1String(name)), textFrame(bytes), 1007);
    // After the first byte of a character the parser could still hope for more, but this fragment
    // carries FIN, so the message ends there and the fault must be raised.
    fault(QStringLiteral("fragmented text ending inside a character"),
        frame(Text, "caf") + frame(Fin | Continuation, "\xc3"), 1007);
}

// The peer answers, sends its frames and reads what the client sends back
// until the client has let go of the connection.
void TestWebSocket::client()
{
    QFETCH(QByteArray, answer);
    QFETCH(qsizetype, headSize);
    QFETCH(QByteArray, frames);
    QFETCH(QStringList, events);
    QFETCH(QStringList, sent);
    QFETCH(int, closeCode);
    QFETCH(QString, closeReason);
    QFETCH(int, status);

    RawServer peer;
    peer.answer = answer;
    peer.headSize = headSize;
    peer.frames = frames;
    QVERIFY(peer.listen());

    ws::WebSocket client;
    // Set before open(), as the frames may arrive together with the answer.
    client.setMaxIncomingMessageSize(meterCap);
    QStringList heard;
    recordEvents(client, heard);
    client.open(peer.url(), { QStringLiteral("monitor") });
    QTRY_VERIFY_WITH_TIMEOUT(heard.contains(QStringLiteral("disconnected")), patienceMs);
    // The client may report its end before the peer has read the last bytes. Comparing
    // peer.received is only meaningful once the peer sees the connection gone too.
    QTRY_VERIFY_WITH_TIMEOUT(peer.clientGone(), patienceMs);

    QCOMPARE(heard, events);
    QCOMPARE(peer.received, sent);
    QCOMPARE(client.closeCodeValue(), closeCode);
    if (!closeReason.isNull())
        QCOMPARE(client.closeReason(), closeReason);
    QCOMPARE(client.handshakeStatus(), status);
    QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
    // Taken from the expected events rather than from a column of its own: the rows built by
    // refusal() are the ones that begin with an error.
    const bool refused = events.first().startsWith(QLatin1String("error:"));
    QCOMPARE(client.handshakeRefused(), refused);
    if (refused)
        QCOMPARE(client.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestWebSocket::clientCloses_data()
{
    QTest::addColumn<bool>("echo"); // the peer answers the close frame
    QTest::addColumn<bool>("hangUp"); // the peer hangs up once it read it
    QTest::addColumn<QByteArray>("reason");
    // The same as `reason` except where that is too long for a close frame.
    QTest::addColumn<QByteArray>("reasonOnTheWire");

    QTest::addRow("peer echoes and hangs up") << true << true << QByteArray("bye") << QByteArray("bye");
    QTest::addRow("peer echoes and waits") << true << false << QByteArray("bye") << QByteArray("bye");
    QTest::addRow("peer hangs up without a close") << false << true << QByteArray() << QByteArray();
    // Ends after a grace period; nothing here measures it.
    QTest::addRow("peer never answers") << false << false << QByteArray("bye") << QByteArray("bye");
    // 123 bytes is all a close frame has room for besides the code; the cut
    // falls inside the character at 122 and 123, which is left out whole.
    QTest::addRow("reason cut to fit, between characters")
        << true << true << QByteArray(121, 'r') + "\xc3\xa9\xc3\xa9" << QByteArray(121, 'r') + "\xc3\xa9";
    // 122 bytes and a character of two make 124, one more than fits. Cutting at 123 would leave
    // half a character, so only the 122 bytes go out.
    QTest::addRow("reason cut to fit, inside a character")
        << true << true << QByteArray(122, 'r') + "\xc3\xa9" << QByteArray(122, 'r');
}

// The meter ends its connection with a close frame, masked like everything
// it sends, and lets go of it however the peer behaves.
void TestWebSocket::clientCloses()
{
    QFETCH(bool, echo);
    QFETCH(bool, hangUp);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, reasonOnTheWire);

    RawServer peer;
    peer.answer = switchAnswer();
    peer.frames = textFrame("hello");
    peer.echoClose = echo;
    peer.hangUpOnClose = hangUp;
    QVERIFY(peer.listen());

    ws::WebSocket client;
    QStringList heard;
    recordEvents(client, heard);
    client.open(peer.url(), { QStringLiteral("monitor") });
    // Two entries are the connection and the text, so close() is called on a connection known to
    // be working.
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 2, patienceMs);
    client.close(ws::CloseCode::Normal, QString::fromUtf8(reason));
    // Checked without returning to the event loop, so it shows the state close() itself leaves
    // behind, before the peer can have reacted.
    QCOMPARE(client.state(), QAbstractSocket::ClosingState);
    QTRY_VERIFY_WITH_TIMEOUT(heard.contains(QStringLiteral("disconnected")), patienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(peer.clientGone(), patienceMs);

    QCOMPARE(heard,
        QStringList(
            { QStringLiteral("connected:monitor"), QStringLiteral("text:hello"), QStringLiteral("disconnected") }));
    // Exactly one close frame in all rows: the peer's echo must not be answered with another.
    QCOMPARE(peer.received, QStringList { QStringLiteral("close:1000") });
    QCOMPARE(peer.lastCloseReason, reasonOnTheWire);
    // The client's own code counts as the result even where the peer never sends a close frame.
    QCOMPARE(client.closeCodeValue(), 1000);
    QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
    // Closing twice sends nothing more.
    client.close();
    QCOMPARE(heard.size(), 3);
}

// Every frame the client sends is masked with a key of its own, taken from
// the mask source: by default the system's generator, so no two keys of a
// connection repeat in practice, and a constant key (which a proxy could
// foresee) never goes out.
void TestWebSocket::clientMasksEveryFrame()
{
    for (const bool ownSource : { true, false }) {
        RawServer peer;
        peer.answer = switchAnswer();
        // Three pings draw three pongs; with the closing frame that makes four frames from the
        // client, none of them a text the test sent itself.
        peer.frames = frame(Fin | Ping, "a") + frame(Fin | Ping, "b") + frame(Fin | Ping, "c");
        QVERIFY(peer.listen());

        ws::WebSocket client;
        QList<quint32> given;
        if (ownSource) {
            client.setMaskSource([&given] {
                // A different, foreseeable key per call: 0x01020304, then 0x02040608 and so on.
                // The list records what was handed out.
                given << 0x01020304U * quint32(given.size() + 1);
                return given.last();
            });
        }
        client.open(peer.url(), { QStringLiteral("monitor") });
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 3, patienceMs);
        client.close(ws::CloseCode::Normal);
        QTRY_VERIFY_WITH_TIMEOUT(peer.clientGone(), patienceMs);

        QCOMPARE(peer.received,
            QStringList({ QStringLiteral("pong:a"), QStringLiteral("pong:b"), QStringLiteral("pong:c"),
                QStringLiteral("close:1000") }));
        QCOMPARE(peer.maskKeys.size(), 4);
        if (ownSource) {
            // Equal lists mean that the source is asked once for each frame, in order, and that
            // its number is used unchanged.
            QCOMPARE(peer.maskKeys, given);
        } else {
            // A set drops repeats, so four entries left mean four different keys.
            const QSet<quint32> distinct(peer.maskKeys.cbegin(), peer.maskKeys.cend());
            QCOMPARE(distinct.size(), 4);
        }
    }
}

void TestWebSocket::openingRequest_data()
{
    QTest::addColumn<QString>("path"); // after ws://127.0.0.1:<port>
    QTest::addColumn<QByteArray>("startLine");
    QTest::addColumn<QByteArray>("authorization");

    QTest::addRow("no path") << QString() << QByteArray("GET / HTTP/1.1") << QByteArray();
    // The escaped blank must arrive as %20: a decoded one would split the request line in the
    // wrong place.
    QTest::addRow("path and query") << QStringLiteral("/monitor?unit=1&x=a%20b")
                                    << QByteArray("GET /monitor?unit=1&x=a%20b HTTP/1.1") << QByteArray();
    QTest::addRow("user and password") << QStringLiteral("/") << QByteArray("GET / HTTP/1.1")
                                       << QByteArray("Basic ") + QByteArray("admin:s3cret").toBase64();
}

// What the client asks for, read by the peer: an upgrade to WebSocket 13
// offering "monitor", with a fresh 16-byte key each time.
void TestWebSocket::openingRequest()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, startLine);
    QFETCH(QByteArray, authorization);

    // Two separate connections, each with a new client, only so that their keys can be compared at
    // the end.
    QByteArray keys[2];
    for (QByteArray &key : keys) {
        RawServer peer;
        peer.answer = switchAnswer();
        peer.frames = closeFrame(1000);
        QVERIFY(peer.listen());
        QUrl url = peer.url();
        // Clearing the path makes sure that the row's own path is appended straight after the
        // port. In the "no path" row the address then ends with the port, and the client has to
        // ask for "/" by itself.
        url.setPath(QString());
        url = QUrl(url.toString() + path);
        if (!authorization.isEmpty()) {
            url.setUserName(QStringLiteral("admin"));
            url.setPassword(QStringLiteral("s3cret"));
        }
        ws::WebSocket client;
        QSignalSpy disconnected(&client, &ws::WebSocket::disconnected);
        client.open(url, { QStringLiteral("monitor") });
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, patienceMs);

        const QByteArray &request = peer.request;
        QCOMPARE(request.left(request.indexOf("\r\n")), startLine);
        // Compared as a whole, so a user name or password from the address must not slip into
        // Host; they belong in Authorization alone.
        QCOMPARE(headerValue(request, "Host"), QByteArray("127.0.0.1:") + QByteArray::number(url.port()));
        QCOMPARE(headerValue(request, "Upgrade").toLower(), QByteArray("websocket"));
        QVERIFY(headerValue(request, "Connection").toLower().contains("upgrade"));
        QCOMPARE(headerValue(request, "Sec-WebSocket-Version"), QByteArray("13"));
        QCOMPARE(headerValue(request, "Sec-WebSocket-Protocol"), QByteArray("monitor"));
        QCOMPARE(headerValue(request, "Authorization"), authorization);
        key = headerValue(request, "Sec-WebSocket-Key");
        // With the abort option, a malformed key decodes to nothing and fails the size check
        // instead of being read leniently.
        QCOMPARE(QByteArray::fromBase64(key, QByteArray::AbortOnBase64DecodingErrors).size(), 16);
        QCOMPARE(client.closeCodeValue(), 1000);
    }
    QVERIFY(keys[0] != keys[1]);
}

void TestWebSocket::parser_data()
{
    QTest::addColumn<ws::Role>("role"); // who reads
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("fault"); // 0: none
    // Expected to be 0 after a fault or a close as well, even where a late frame was appended:
    // what can no longer be used is not kept.
    QTest::addColumn<qsizetype>("left"); // buffered() at the end

    const ws::Role client = ws::Role::Client;
    const ws::Role server = ws::Role::Server;
    const auto row = [](const char *name, ws::Role role, qint64 cap, const QByteArray &bytes,
                         const QStringList &messages, int fault = 0, qsizetype left = 0) {
        QTest::addRow("%s", name) << role << cap << bytes << messages << fault << left;
    };

    row("text", client, 100, textFrame("hello"), { "text:hello" });
    row("masked text to a server", server, 100, maskedFrame(Fin | Text, "hello"), { "text:hello" });
    row("masked frame to a client", client, 100, maskedFrame(Fin | Text, "hello"), {}, 1002);
    row("unmasked frame to a server", server, 100, textFrame("hello"), {}, 1002);
    row("fragments around a ping", client, 100,
        frame(Text, "ab") + frame(Fin | Ping, "p") + frame(Continuation, "cd") + frame(Fin | Continuation, "ef"),
        { "ping:p", "text:abcdef" });
    // Each frame has a key of its own, so the unmasking has to start afresh with every frame,
    // including a continuation. The pong between the fragments is handed out before the message it
    // interrupts.
    row("masked fragments", server, 100,
        maskedFrame(Binary, "\x01", 1) + maskedFrame(Fin | Pong, "q", 2) + maskedFrame(Fin | Continuation, "\x02", 3),
        { "pong:q", "binary:0102" });
    row("exactly the cap", client, 10, frame(Fin | Binary, "0123456789"), { "binary:30313233343536373839" });
    row("one byte over the cap", client, 10, frame(Fin | Binary, "0123456789a"), {}, 1009);
    row("fragments over the cap", client, 10, frame(Binary, "01234") + frame(Fin | Continuation, "567890"), {}, 1009);
    // Two bytes are enough to know.
    row("header announcing over the cap", client, 10, header(Fin | Text, 11), {}, 1009);
    // 1001 does not fit into seven bits, so the length stands in two further bytes, 03 E9, and can
    // be judged only once both are there. The row below does the same with eight.
    row("16-bit length over the cap", client, 1000, header(Fin | Text, 1001), {}, 1009);
    row("64-bit length over the cap", client, 100000, header(Fin | Binary, 100001), {}, 1009);
    // 2^63 is one more than this cap, the largest qint64, yet 1002 is expected and not 1009. The
    // top bit has to be looked at before the length is compared with the cap.
    row("64-bit length with its top bit set", client, std::numeric_limits<qint64>::max(),
        header(Fin | Binary, quint64(1) << 63), {}, 1002);
    // A cap of 0 still lets an empty text through, as 0 bytes are not over it.
    row("control frames are not held to the cap", client, 0, frame(Fin | Ping, QByteArray(125, 'p')) + textFrame({}),
        { "ping:" + describePayload(QByteArray(125, 'p')), "text:" });
    row("close with code and reason", client, 100, closeFrame(4000, "done"), { "close:4000:done" });
    row("close without a code", client, 100, frame(Fin | Close, {}), { "close:1005:" });
    row("nothing after a close", client, 100, closeFrame(1000) + textFrame("late"), { "close:1000:" });
    row("nothing after a fault", client, 100, frame(Fin | 0x40 | Text, "x") + textFrame("late"), {}, 1002);
    row("close reason not UTF-8", client, 100, closeFrame(1000, "\xff"), {}, 1007);
    row("text not UTF-8", client, 100, textFrame("\xed\xbf\xbf"), {}, 1007);
    row("binary need not be UTF-8", client, 100, frame(Fin | Binary, "\xff"), { "binary:ff" });
    // The first frame is handed out and gone; of the second, 4 of its 7 bytes stay.
    row("half a frame", client, 100, textFrame("hello") + frame(Fin | Text, "world").left(4), { "text:hello" }, 0, 4);
    // buffered() counts the fragments held for an unfinished message too: 3 bytes of "abc" and 1
    // of the next header make 4.
    row("half a fragmented message", client, 100, frame(Text, "abc") + frame(Fin | Continuation, "de").left(1), {}, 0,
        4);
    // The whole header would be 10 bytes. With 6 the length cannot be known yet, so nothing is
    // taken and no fault is raised.
    row("half a 64-bit header", client, 100, header(Fin | Binary, 1 << 20).left(6), {}, 0, 6);
}

// The same bytes all at once and one at a time give the same messages.
void TestWebSocket::parser()
{
    QFETCH(ws::Role, role);
    QFETCH(qint64, cap);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, messages);
    QFETCH(int, fault);
    QFETCH(qsizetype, left);

    // The second round cuts the input at every possible place, inside headers, keys and
    // characters. No row may have empty bytes, or the first round would have a step of 0 and
    // append nothing.
    for (const qsizetype piece : { bytes.size(), qsizetype(1) }) {
        ws::FrameParser parser(role, cap);
        QStringList heard;
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            parser.append(QByteArrayView(bytes).sliced(at, qMin(piece, bytes.size() - at)));
            // One append may complete several messages, so next() is called until it gives
            // nothing. That alone does not tell waiting from a fault; fault() is asked afterwards.
            while (const std::optional<ws::FrameParser::Message> message = parser.next()) {
                using Kind = ws::FrameParser::Message::Kind;
                switch (message->kind) {
                case Kind::Text:
                    heard << QStringLiteral("text:") + describePayload(message->payload);
                    break;
                case Kind::Binary:
                    heard << QStringLiteral("binary:") + QString::fromLatin1(message->payload.toHex());
                    break;
                case Kind::Ping:
                    heard << QStringLiteral("ping:") + describePayload(message->payload);
                    break;
                case Kind::Pong:
                    heard << QStringLiteral("pong:") + describePayload(message->payload);
                    break;
                case Kind::Close:
                    heard << QStringLiteral("close:%1:%2").arg(int(message->closeCode)).arg(message->closeReason);
                    break;
                }
            }
        }
        QCOMPARE(heard, messages);
        QCOMPARE(parser.fault().has_value(), fault != 0);
        if (fault)
            QCOMPARE(int(parser.fault()->code), fault);
        QCOMPARE(parser.buffered(), left);
        // Done is done.
        parser.append(textFrame("more"));
        // Rows that merely stop halfway are left out, because there the extra bytes would be taken
        // as the rest of the frame. With no messages the index is -1, for which value() returns an
        // empty string.
        if (fault || messages.value(messages.size() - 1).startsWith(QLatin1String("close:")))
            QVERIFY(!parser.next());
    }
}

void TestWebSocket::utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");

    // The first and last characters of each encoded length, and the neighbours of the surrogate
    // range on both sides. The entry with a NUL gives its size, since the literal would otherwise
    // end there.
    const QList<std::pair<const char *, QByteArray>> valid {
        { "empty", "" },
        { "ASCII with NUL", QByteArray("a\0b", 3) },
        { "U+007F", "\x7f" },
        { "U+0080", "\xc2\x80" },
        { "U+07FF", "\xdf\xbf" },
        { "U+0800", "\xe0\xa0\x80" },
        { "U+D7FF", "\xed\x9f\xbf" },
        { "U+E000", "\xee\x80\x80" },
        { "U+FFFF", "\xef\xbf\xbf" },
        { "U+10000", "\xf0\x90\x80\x80" },
        { "U+10FFFF", "\xf4\x8f\xbf\xbf" },
    };
    // Mostly the nearest sequences on the wrong side of those limits: E0 9F BF would be U+07FF in
    // three bytes, F4 90 80 80 is the first value above U+10FFFF.
    const QList<std::pair<const char *, QByteArray>> invalid {
        { "continuation alone", "\x80" },
        { "C0", "\xc0\x80" },
        { "C1", "\xc1\xbf" },
        { "overlong 3 bytes", "\xe0\x9f\xbf" },
        { "overlong 4 bytes", "\xf0\x8f\xbf\xbf" },
        { "U+D800", "\xed\xa0\x80" },
        { "U+DFFF", "\xed\xbf\xbf" },
        { "U+110000", "\xf4\x90\x80\x80" },
        { "F5", "\xf5\x80\x80\x80" },
        { "FE", "\xfe" },
        { "cut after 1 of 2", "a\xc3" },
        { "cut after 2 of 3", "a\xe2\x82" },
        { "cut after 3 of 4", "a\xf0\x9f\x98" },
        { "ASCII where a continuation belongs", "\xe2\x28\xa1" },
        { "continuation at the third byte missing", "\xf0\x9f\x28\x80" },
    };
    for (const auto &[name, bytes] : valid)
        QTest::addRow("%s", name) << bytes << true;
    for (const auto &[name, bytes] : invalid)
        QTest::addRow("%s", name) << bytes << false;
}

void TestWebSocket::utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(ws::isValidUtf8(bytes), valid);
    // In the middle of other text too.
    QCOMPARE(ws::isValidUtf8("x\xc3\xa9" + bytes + "y"), valid);
    // A view that ends where the bytes do, though the buffer goes on with
    // what would complete a character cut short: nothing past the view's
    // end is read.
    const QByteArray buffer = bytes + "\x80\x80\x80";
    // For "a" with E2 82, the byte after the view is 80, and E2 82 80 would be a whole character.
    // A check that looked past the end would call the bytes valid.
    QCOMPARE(ws::isValidUtf8(QByteArrayView(buffer).first(bytes.size())), valid);
}

void TestWebSocket::closePayloadFitsAControlFrame()
{
    // 200 characters of 3 bytes are 600 bytes, far more than fits. Of the 123 bytes left after the
    // code, 41 whole characters use up all, so the payload comes to 125.
    const QString reason = QString(200, QChar(0x2713));
    const QByteArray payload = ws::closePayload(ws::CloseCode::GoingAway, reason);
    QVERIFY(payload.size() <= ws::maxControlPayload);
    QCOMPARE(payload.left(2), codeBytes(1001));
    // Whole characters of 3 bytes each.
    QCOMPARE(payload.size(), 2 + 123 / 3 * 3);
    QVERIFY(ws::isValidUtf8(payload.mid(2)));
}

void TestWebSocket::serverAnswers_data()
{
    QTest::addColumn<QByteArray>("request"); // "{key}" stands for a valid key
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("subprotocol"); // the Sec-WebSocket-Protocol answered
    QTest::addColumn<QString>("path"); // of the connection handed out

    const QByteArray upgrade = "Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n";
    // Adds the closing empty line itself; `fields` brings complete lines or nothing. The rows for
    // faulty requests start from this good one and change a single thing.
    const auto get = [&](const QByteArray &fields) { return "GET /monitor HTTP/1.1\r\n" + upgrade + fields + "\r\n"; };
    const QString monitorPath = QStringLiteral("/monitor");

    QTest::addRow("offering monitor") << get("Sec-WebSocket-Protocol: monitor\r\n") << 101 << QByteArray("monitor")
                                      << monitorPath;
    // The server takes the offered name it supports, not the first in the client's list.
    QTest::addRow("offering another first")
        << get("Sec-WebSocket-Protocol: chat, monitor\r\n") << 101 << QByteArray("monitor") << monitorPath;
    // Repeated fields count as one list. A server reading only the first would find "chat" and
    // agree on nothing.
    QTest::addRow("offering in two fields")
        << get("Sec-WebSocket-Protocol: chat\r\nSec-WebSocket-Protocol: monitor\r\n") << 101 << QByteArray("monitor")
        << monitorPath;
    QTest::addRow("offering none") << get("") << 101 << QByteArray() << monitorPath;
    // No common subprotocol is not a reason to refuse: the answer is still 101, with the field
    // left out.
    QTest::addRow("offering only others")
        << get("Sec-WebSocket-Protocol: chat\r\n") << 101 << QByteArray() << monitorPath;
    QTest::addRow("names and tokens in other cases")
        << QByteArray("GET /monitor?unit=1 HTTP/1.1\r\nhost: 127.0.0.1\r\nUPGRADE: WebSocket\r\n"
                      "connection: keep-alive, Upgrade\r\nsec-websocket-key: {key}\r\nSEC-WEBSOCKET-VERSION: 13\r\n"
                      "sec-websocket-protocol: monitor\r\n\r\n")
        << 101 << QByteArray("monitor") << monitorPath;
    // replace() returns a reference to the temporary array, so the result is copied into a
    // QByteArray for the row.
    QTest::addRow("version 8") << QByteArray(get("").replace("Version: 13", "Version: 8")) << 426 << QByteArray()
                               << QString();
    QTest::addRow("no key") << QByteArray(get("").replace("Sec-WebSocket-Key: {key}\r\n", "")) << 400 << QByteArray()
                            << QString();
    // Well-formed base64 that decodes to 15 bytes instead of 16, so the decoded length has to be
    // checked.
    QTest::addRow("key of 15 bytes") << QByteArray(get("").replace("{key}", QByteArray(15, 'k').toBase64())) << 400
                                     << QByteArray() << QString();
    QTest::addRow("no upgrade") << QByteArray(get("").replace("Upgrade: websocket\r\n", "")) << 400 << QByteArray()
                                << QString();
    QTest::addRow("POST") << QByteArray(get("").replace("GET", "POST")) << 400 << QByteArray() << QString();
    // Ends with an empty line so that the server has a complete head to judge.
    QTest::addRow("not HTTP") << QByteArray("\x16\x03\x01\x02\xa5\x01\x03\r\n\r\n") << 400 << QByteArray() << QString();
    QTest::addRow("head over the limit") << get("X-Padding: " + QByteArray(ws::maxHandshakeSize, 'p') + "\r\n") << 400
                                         << QByteArray() << QString();
    QTest::addRow("head over the limit without an end")
        << QByteArray("GET / HTTP/1.1\r\nX-Padding: " + QByteArray(ws::maxHandshakeSize, 'p')) << 400 << QByteArray()
        << QString();
}

// A plain TCP client asks; what the server answers, and whether a connection
// comes out of it.
void TestWebSocket::serverAnswers()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, subprotocol);
    QFETCH(QString, path);

    ws::WebSocketServer server;
    server.setSupportedSubprotocols({ QStringLiteral("monitor") });
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QSignalSpy handedOut(&server, &ws::WebSocketServer::newConnection);

    const QByteArray key = QByteArray("0123456789abcdef").toBase64();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, patienceMs);
    // Rows without the placeholder go out unchanged, such as the one that brings a 15-byte key of
    // its own.
    client.write(request.replace("{key}", key));

    QByteArray answer;
    // The macro evaluates this again and again. Each round appends only what has newly arrived, so
    // the answer builds up across the rounds.
    QTRY_VERIFY_WITH_TIMEOUT((answer += client.readAll()).contains("\r\n\r\n"), patienceMs);
    // Keeps the line end of the last field but not the empty line.
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n") + 2);
    // The second word of the status line; value(1) and toInt() turn a malformed line into 0, which
    // matches no row.
    QCOMPARE(head.left(head.indexOf("\r\n")).split(' ').value(1).toInt(), status);
    QCOMPARE(headerValue(head, "Sec-WebSocket-Protocol"), subprotocol);
    if (status == 101) {
        QCOMPARE(headerValue(head, "Sec-WebSocket-Accept"), expectedAccept(key));
        QCOMPARE(headerValue(head, "Upgrade").toLower(), QByteArray("websocket"));
        QCOMPARE(headerValue(head, "Connection").toLower(), QByteArray("upgrade"));
        QTRY_COMPARE_WITH_TIMEOUT(handedOut.size(), 1, patienceMs);
        // nextPendingConnection() passes the connection to the caller. Being declared after the
        // server, it is deleted before it.
        std::unique_ptr<ws::WebSocket> connection(server.nextPendingConnection());
        QVERIFY(connection);
        QCOMPARE(connection->subprotocol(), QString::fromUtf8(subprotocol));
        QCOMPARE(connection->requestUrl().path(), path);
        QCOMPARE(connection->state(), QAbstractSocket::ConnectedState);
    } else {
        // After a refusal the server has to close the connection itself; the client here never
        // does.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, patienceMs);
        QCOMPARE(handedOut.size(), 0);
        QVERIFY(!server.hasPendingConnections());
        // A client with the wrong version is told which one the server speaks.
        if (status == 426)
            QCOMPARE(headerValue(head, "Sec-WebSocket-Version"), QByteArray("13"));
    }
}

void TestWebSocket::serverReadsClientFrames_data()
{
    QTest::addColumn<QByteArray>("frames"); // sent right after the request
    QTest::addColumn<QStringList>("events"); // the server-side connection's signals
    QTest::addColumn<QStringList>("sent"); // what the client read back, unmasked

    const QString disconnected = QStringLiteral("disconnected");
    const QByteArray bye = maskedFrame(Fin | Close, codeBytes(1000));
    QTest::addRow("masked text and binary")
        << maskedFrame(Fin | Text, "hi") + maskedFrame(Fin | Binary, "\x07") + bye
        << QStringList { QStringLiteral("text:hi"), QStringLiteral("binary:07"), disconnected }
        << QStringList { QStringLiteral("close:1000") };
    // The ping shows up only in what the client reads back: the server-side connection answers it
    // by itself and emits nothing that recordEvents() notes.
    QTest::addRow("ping answered unmasked") << maskedFrame(Fin | Ping, "abc") + bye << QStringList { disconnected }
                                            << QStringList { QStringLiteral("pong:abc"), QStringLiteral("close:1000") };
    // After a fault the client's close is not read.
    QTest::addRow("unmasked text") << textFrame("hi") + bye << QStringList { disconnected }
                                   << QStringList { QStringLiteral("close:1002") };
    QTest::addRow("text not UTF-8") << maskedFrame(Fin | Text, "\xc0\xaf") + bye << QStringList { disconnected }
                                    << QStringList { QStringLiteral("close:1007") };
    QTest::addRow("over the server's cap")
        << maskedFrame(Fin | Binary, QByteArray(1025, 'b')) + bye << QStringList { disconnected }
        << QStringList { QStringLiteral("close:1009") };
}

// The server side of a connection reads masked frames only and sends its
// own unmasked.
void TestWebSocket::serverReadsClientFrames()
{
    QFETCH(QByteArray, frames);
    QFETCH(QStringList, events);
    QFETCH(QStringList, sent);

    ws::WebSocketServer server;
    server.setSupportedSubprotocols({ QStringLiteral("monitor") });
    // Set before listening, so that it is in force for the connection made below. The last row
    // sends 1025 bytes.
    server.setMaxIncomingMessageSize(1024);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QStringList heard;
    std::unique_ptr<ws::WebSocket> connection;
    // Recording starts inside the slot because the frames came with the request: their signals
    // must not be emitted before somebody listens. The connection is already open by then, so the
    // expected events have no "connected" entry.
    connect(&server, &ws::WebSocketServer::newConnection, this, [&] {
        connection.reset(server.nextPendingConnection());
        recordEvents(*connection, heard);
    });

    const QByteArray key = QByteArray("fedcba9876543210").toBase64();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, patienceMs);
    // The frames in the same write as the request.
    client.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: "
        + key + "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: monitor\r\n\r\n" + frames);

    QByteArray in;
    QStringList read;
    bool headRead = false;
    // Reads what came back; true once both ends are done.
    const auto readBack = [&] {
        in += client.readAll();
        if (!headRead && in.contains("\r\n\r\n")) {
            // Cuts off the answer's head once; what follows it is the server's first frame. Until
            // then the bytes must not reach takeFrame(), which would read the HTTP text as a
            // header.
            in.remove(0, in.indexOf("\r\n\r\n") + 4);
            headRead = true;
        }
        while (headRead) {
            // With false, a masked frame from the server would be described as "masked ..." and
            // fail the comparison.
            const std::optional<WireFrame> next = takeFrame(in, false);
            if (!next)
                break;
            read << next->description;
        }
        // The socket's state is looked at in the same call that emptied it, with no turn of the
        // event loop between, so nothing received can be left unread when this gives true.
        return heard.contains(QStringLiteral("disconnected")) && client.state() == QAbstractSocket::UnconnectedState;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readBack(), patienceMs);
    QCOMPARE(heard, events);
    QCOMPARE(read, sent);
}

// Sets up a QCoreApplication, whose event loop the sockets need, without asking for a display.
QTEST_GUILESS_MAIN(TestWebSocket)
#include "tst_websocket.moc"
