// The calibration view against peers that misbehave on purpose: oversized
// and endless messages, broken handshakes, odd content, floods of control
// frames, every kind of close and abrupt ends. Each case ends in the state
// the view promises for it, without a crash, a stuck loop or a socket left
// behind.
#include "calibration_widget.h"
#include "fake_receiver.h"
#include "process_stats.h"
#include "raw_peer.h"
#include "receiver_connection.h"
#include "session_and_view.h"
#include "test_support.h"
#include "web_socket.h"
#include "web_socket_server.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

using namespace monitor;
using monitor::ViewState;
using testsupport::statusMessage;

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 GiB = 1024 * MiB;

// The search goes through all levels below `owner`, so a replaced socket that was never deleted
// still counts, even when the session no longer uses it.
int liveSockets(const QObject &owner)
{
    return int(owner.findChildren<ws::WebSocket *>().size());
}

// The frames a client sent, unmasked: opcode and payload of each. Stops at
// the first incomplete frame.
QList<std::pair<quint8, QByteArray>> clientFrames(const QByteArray &bytes)
{
    QList<std::pair<quint8, QByteArray>> frames;
    qsizetype at = 0;
    // Six bytes is the smallest masked frame: two of header and four of masking key, with an empty
    // payload. A 5-byte payload makes 11 bytes in all.
    while (bytes.size() - at >= 6) {
        const quint8 opcode = quint8(bytes[at]) & 0x0F;
        quint64 length = quint8(bytes[at + 1]) & 0x7F;
        qsizetype header = 2;
        if (length == 126) {
            // A length field of 126 means the real length follows in two bytes, high byte first:
            // 0x01 0x2C gives 256 + 44 = 300. The masking key then starts at offset 4 instead of
            // 2.
            length = (quint64(quint8(bytes[at + 2])) << 8) | quint8(bytes[at + 3]);
            header = 4;
        } else if (length == 127) {
            break; // nothing the meter sends is that long
        }
        const qsizetype end = at + header + 4 + qsizetype(length);
        // The end of this frame has not arrived yet. Callers that poll with QTRY decode the whole
        // stream again later, so nothing is kept from here.
        if (end > bytes.size())
            break;
        QByteArray payload = bytes.mid(at + header + 4, qsizetype(length));
        // The four key bytes repeat over the payload, and XOR with the same byte undoes the
        // masking.
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ bytes[at + header + i % 4]);
        frames.append({ opcode, payload });
        at = end;
    }
    return frames;
}

// For example, depth 3 with "[", "" and "]" gives "[[[]]]".
QByteArray nested(int depth, const QByteArray &open, const QByteArray &inner, const QByteArray &close)
{
    return open.repeated(depth) + inner + close.repeated(depth);
}

// A usable status message padded with blanks to exactly `size` bytes.
QByteArray paddedMessage(qint64 size)
{
    const QByteArray message = statusMessage(111);
    return message + QByteArray(qsizetype(size) - message.size(), ' ');
}

} // namespace

// QtTest runs init() and cleanup() around each test function and around each row of its table, so
// the cases share no receiver and no meter. A function ending in _data fills the table for the
// test of the same name.
class TestHostilePeers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void largestMessageIsRead();
    void oversized_data();
    void oversized();
    void handshakes_data();
    void handshakes();
    void handshakeNeverAnsweredIsReplacedOnRefresh();
    void content_data();
    void content();
    void protocolViolations_data();
    void protocolViolations();
    void pingFloodIsAnsweredWithPongsOnly();
    void closeFrames_data();
    void closeFrames();
    void resetInTheMiddleOfAFrame();
    void serverRestartsOnTheSamePort();

private:
    void connectTo(FakeReceiver &peer);
    void showReadouts(FakeReceiver &peer);

    std::unique_ptr<FakeReceiver> receiver;
    std::unique_ptr<testsupport::SessionAndView> meter;
};

void TestHostilePeers::init()
{
    receiver = std::make_unique<FakeReceiver>();
    QVERIFY(receiver->listen());
    meter = std::make_unique<testsupport::SessionAndView>();
}

void TestHostilePeers::cleanup()
{
    // The meter goes first, so that the receiver outlives the client connected to it.
    meter.reset();
    receiver.reset();
}

void TestHostilePeers::connectTo(FakeReceiver &peer)
{
    // The spy has to exist before setHost() starts the connection, or the signal could be missed.
    QSignalSpy handshakes(&peer, &FakeReceiver::handshakeDone);
    meter->session.setHost(peer.url());
    QTRY_COMPARE(handshakes.size(), 1);
    // The peer is done with the handshake once it has sent its answer; the client still has to
    // read it, so its state is waited for separately.
    QTRY_COMPARE(meter->session.connection().socket()->state(), QAbstractSocket::ConnectedState);
}

// Connects and shows one usable message, so that a later change of state is
// the peer's doing.
void TestHostilePeers::showReadouts(FakeReceiver &peer)
{
    connectTo(peer);
    peer.sendText(statusMessage(123));
    QTRY_COMPARE(meter->session.snapshot().view, ViewState::Readouts);
}

void TestHostilePeers::largestMessageIsRead()
{
    connectTo(*receiver);
    // The padding brings the message to exactly the limit, the largest size that must still pass.
    // statusMessage() takes tenths of a dB, so 111 shows as 11.10 dB.
    receiver->sendText(paddedMessage(monitor::ReceiverConnection::maxIncomingSize));
    QTRY_COMPARE(meter->session.snapshot().view, ViewState::Readouts);
    QCOMPARE(meter->widget.merLabel()->text(), QStringLiteral("11.10 dB"));
    QCOMPARE(meter->session.snapshot().presented, 1u);
}

void TestHostilePeers::oversized_data()
{
    QTest::addColumn<RawPeer::Script>("script");

    // Sends one good message ahead of the fault. The test waits until it is presented, so that the
    // later change to NoData can come from nothing but the oversized data.
    const auto firstUsable = [](RawPeer &peer) {
        const QByteArray usable = statusMessage(123);
        return peer.send(RawPeer::frameHeader(0x1, quint64(usable.size())) + usable);
    };
    // Blanks are valid inside a JSON text, so nothing but the size is wrong.
    const QByteArray chunk(64 * 1024, ' ');

    QTest::addRow("one frame announcing 1 GiB") << RawPeer::Script([=](RawPeer &peer) {
        if (!firstUsable(peer) || !peer.send(RawPeer::frameHeader(0x1, GiB)))
            return;
        // A full run would be 16384 chunks of 64 KiB. The loop ends early when send() returns
        // false, which happens once the meter has hung up.
        for (qint64 sent = 0; sent < GiB && peer.send(chunk); sent += chunk.size()) { }
    });
    QTest::addRow("1 GiB in continuation frames") << RawPeer::Script([=](RawPeer &peer) {
        if (!firstUsable(peer))
            return;
        bool ok = peer.send(RawPeer::frameHeader(0x1, chunk.size(), false) + chunk);
        // The first fragment carries opcode 1, the rest opcode 0. FIN is set on the last alone: at
        // sent = 1 GiB - 64 KiB the sum reaches 1 GiB. No single frame here is large, so the limit
        // has to be applied to the running total.
        for (qint64 sent = chunk.size(); ok && sent < GiB; sent += chunk.size())
            ok = peer.send(RawPeer::frameHeader(0x0, chunk.size(), sent + chunk.size() >= GiB) + chunk);
    });
    QTest::addRow("one byte too many in one frame") << RawPeer::Script([=](RawPeer &peer) {
        const QByteArray message = paddedMessage(monitor::ReceiverConnection::maxIncomingSize + 1);
        if (firstUsable(peer))
            peer.send(RawPeer::frameHeader(0x1, quint64(message.size())) + message);
    });
    QTest::addRow("one byte too many in two frames") << RawPeer::Script([=](RawPeer &peer) {
        const QByteArray message = paddedMessage(monitor::ReceiverConnection::maxIncomingSize + 1);
        // Neither half exceeds the limit by itself; their sum does, by one byte. With an odd size
        // the second half is the longer one, since `half` rounds down.
        const qsizetype half = message.size() / 2;
        if (firstUsable(peer) && peer.send(RawPeer::frameHeader(0x1, quint64(half), false) + message.left(half)))
            peer.send(RawPeer::frameHeader(0x0, quint64(message.size() - half)) + message.mid(half));
    });
}

void TestHostilePeers::oversized()
{
    QFETCH(RawPeer::Script, script);

    RawPeer peer(script);
    // A port of 0 means the listener could not be set up and no thread is running.
    QVERIFY(peer.port());
    // The baseline is taken before the peak is reset and before the meter connects, so the growth
    // covers everything this connection costs.
    const qint64 before = reliability::residentKiB();
    QVERIFY(reliability::resetPeakResident());

    meter->session.setHost(peer.url());
    QTRY_COMPARE(meter->session.snapshot().presented, 1u);
    // Too much is a broken connection, not an orderly end: no data any more.
    QTRY_COMPARE_WITH_TIMEOUT(meter->session.snapshot().view, ViewState::NoData, 30000);
    QCOMPARE(meter->widget.statusLabel()->text(), QStringLiteral("No Data Received"));
    // The script returns when its send() fails, so this also shows that the meter really closed
    // the connection rather than merely ignoring the rest.
    QTRY_COMPARE_WITH_TIMEOUT(peer.scriptsFinished(), 1, 30000);
    QTRY_COMPARE(liveSockets(meter->session), 0);
    QCOMPARE(meter->session.snapshot().presented, 1u);

    const qint64 growth = reliability::peakResidentKiB() - before;
    qInfo("peer sent %lld KiB before the meter hung up; peak resident memory grew by %lld KiB", peer.bytesSent() / 1024,
        growth);
    // What the peer got through is bounded by the cap and the socket buffers.
    QVERIFY2(peer.bytesSent() < 64 * MiB, qPrintable(QString::number(peer.bytesSent())));
    // Both figures are in KiB, so 16 * 1024 allows a growth of 16 MiB, far below the 1 GiB that
    // two of the rows try to send. Under AddressSanitizer the check is left out.
    if (reliability::memoryFiguresMeaningful())
        QVERIFY2(growth < 16 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(growth)));
}

void TestHostilePeers::handshakes_data()
{
    QTest::addColumn<FakeReceiver::Handshake>("handshake");
    QTest::addRow("refused") << FakeReceiver::Handshake::Refuse;
    QTest::addRow("not HTTP") << FakeReceiver::Handshake::Malformed;
    QTest::addRow("subprotocol not offered") << FakeReceiver::Handshake::AcceptOtherProtocol;
}

void TestHostilePeers::handshakes()
{
    QFETCH(FakeReceiver::Handshake, handshake);
    receiver->handshake = handshake;

    meter->session.setHost(receiver->url());
    // The event loop has not run since setHost(), so this is the state before any answer, and it
    // has to stay the same after the refusal.
    QCOMPARE(meter->session.snapshot().view, ViewState::NoData);
    QTRY_COMPARE(receiver->requests().size(), 1);
    QTRY_VERIFY(!meter->session.connection().socket());
    QCOMPARE(meter->session.snapshot().view, ViewState::NoData);
    QTRY_COMPARE(liveSockets(meter->session), 0);
    // A message after a handshake the meter did not accept is never shown.
    receiver->sendText(statusMessage(123));
    // That something does not happen cannot be polled for. The wait gives a wrongly accepted
    // message time to arrive before the count is checked.
    QTest::qWait(50);
    QCOMPARE(meter->session.snapshot().presented, 0u);
}

void TestHostilePeers::handshakeNeverAnsweredIsReplacedOnRefresh()
{
    receiver->handshake = FakeReceiver::Handshake::Silent;
    meter->session.setHost(receiver->url());
    QTRY_COMPARE(receiver->requests().size(), 1);
    // Qt gives a client handshake no time limit: this is "no data" for as
    // long as the peer keeps quiet, and the UI loop is free meanwhile.
    QTest::qWait(200);
    QCOMPARE(meter->session.snapshot().view, ViewState::NoData);
    QVERIFY(meter->session.connection().socket());
    QCOMPARE(meter->session.connection().socket()->state(), QAbstractSocket::ConnectingState);

    FakeReceiver answering;
    QVERIFY(answering.listen());
    // Each round replaces an attempt that is still waiting. The first setHost() made one request,
    // so round i expects i + 2: 2 in the first round and 21 in the last. Waiting for the request
    // makes sure that the attempt reached the peer before the next one replaces it.
    for (int i = 0; i < 20; ++i) {
        meter->session.setHost(receiver->url());
        QTRY_COMPARE(receiver->requests().size(), i + 2);
    }
    connectTo(answering);
    answering.sendText(statusMessage(150));
    QTRY_COMPARE(meter->session.snapshot().view, ViewState::Readouts);
    // Every unanswered attempt is gone, on both ends.
    QTRY_COMPARE(liveSockets(meter->session), 1);
    // The silent receiver must see its side of all 21 attempts closed, which shows that the client
    // dropped the connections and not just its own objects.
    QTRY_COMPARE(receiver->openConnections(), 0);
}

void TestHostilePeers::content_data()
{
    // The `samples` column counts the message from showReadouts() too: 2 means that the new value
    // joined the window, 1 that it did not. The `mer` column is a regular expression, hence the
    // escaped dots.
    QTest::addColumn<QList<QByteArray>>("frames"); // raw frames, sent in one go
    QTest::addColumn<ViewState>("state");
    QTest::addColumn<QString>("mer"); // pattern of the MER row when readouts are shown
    QTest::addColumn<int>("samples"); // in the window afterwards

    const auto text = [](const QByteArray &payload) { return QList<QByteArray> { FakeReceiver::frame(0x1, payload) }; };
    // The number is pasted in as text, so that a row can hold one that no double can represent,
    // such as 1e400.
    const auto withMer = [&](const char *mer) {
        return text(R"({"packet":{"rx":{"mer":)" + QByteArray(mer) + R"(,"demod_state":4}}})");
    };

    QTest::addRow("100000 nested arrays") << text(nested(100000, "[", "", "]")) << ViewState::Unusable << "" << 1;
    // As deep as fits under the message size limit.
    QTest::addRow("40000 nested objects")
        << text(nested(40000, R"({"a":)", "1", "}")) << ViewState::Unusable << "" << 1;
    // The `mer` value is good and comes before the deep part, so the row shows that the document
    // is refused as a whole and not read up to the fault.
    QTest::addRow("100000 levels under rx")
        << text(R"({"packet":{"rx":{"mer":100,"frequency":)" + nested(100000, "[", "", "]") + "}}}")
        << ViewState::Unusable << "" << 1;
    // Every digit of the double is written out: 307 of them for 1e307 dB.
    QTest::addRow("mer 1e308") << withMer("1e308") << ViewState::Readouts << R"(9{16}86\d{289}\.00 dB)" << 2;
    // The row expects a readout without a new sample: the label shows the value, but the window
    // still holds one entry.
    QTest::addRow("mer -1e308") << withMer("-1e308") << ViewState::Readouts << R"(-9{16}86\d{289}\.00 dB)" << 1;
    QTest::addRow("mer 1e400") << withMer("1e400") << ViewState::Unusable << "" << 1;
    QTest::addRow("mer -0") << withMer("-0") << ViewState::Readouts << R"(0\.00 dB)" << 2;
    // This is the smallest positive double, which prints as zero at two decimals.
    QTest::addRow("mer 5e-324") << withMer("5e-324") << ViewState::Readouts << R"(0\.00 dB)" << 2;
    // A double keeps about 17 significant digits, so the label agrees with a tenth of the input up
    // to there, 12345678901234568 after rounding, and then shows the digits of the nearest double.
    QTest::addRow("mer with 30 digits") << withMer("123456789012345678901234567890") << ViewState::Readouts
                                        << R"(12345678901234568227576610816\.00 dB)" << 2;
    QTest::addRow("NUL after the document")
        << text(statusMessage(100) + QByteArray(1, '\0')) << ViewState::Unusable << "" << 1;
    // Qt's parser lets raw control characters through inside strings.
    QTest::addRow("raw NUL inside a string")
        << text(R"({"packet":{"rx":{"mer":100,"frequency":"1)" + QByteArray(1, '\0') + R"("}}})") << ViewState::Readouts
        << R"(10\.00 dB)" << 2;
    QTest::addRow("escaped NUL inside a string")
        << text(R"({"packet":{"rx":{"mer":100,"frequency":"1\u0000"}}})") << ViewState::Readouts << R"(10\.00 dB)" << 2;
    // Joined, the three parts read {"packet":{"rx":{"mer":100}}}. None of them is valid JSON
    // alone, so the message must not be parsed before the frame with FIN arrives.
    QTest::addRow("three fragments") << QList<QByteArray> { FakeReceiver::frame(0x1, R"({"packet":{"rx")", false),
        FakeReceiver::frame(0x0, R"(:{"mer":100)", false), FakeReceiver::frame(0x0, "}}}") }
                                     << ViewState::Readouts << R"(10\.00 dB)" << 2;
    // The protocol allows control frames between the fragments of a message; the ping must neither
    // end the message nor add its payload to it.
    QTest::addRow("ping between fragments")
        << QList<QByteArray> { FakeReceiver::frame(0x1, R"({"packet":{"rx")", false), FakeReceiver::frame(0x9, "p"),
               FakeReceiver::frame(0x0, R"(:{"mer":100}}})") }
        << ViewState::Readouts << R"(10\.00 dB)" << 2;
}

void TestHostilePeers::content()
{
    QFETCH(QList<QByteArray>, frames);
    QFETCH(ViewState, state);
    QFETCH(QString, mer);
    QFETCH(int, samples);

    showReadouts(*receiver);
    // The frames go out in one write, so the client may find several of them in a single read.
    receiver->sendRaw(frames.join());
    // A usable message is presented; an unusable one changes the page.
    const quint64 presented = state == ViewState::Readouts ? 2 : 1;
    // The view is already Readouts after showReadouts(), so it would match before the new message
    // was handled. The count makes the wait end at the right moment.
    QTRY_VERIFY(meter->session.snapshot().view == state && meter->session.snapshot().presented == presented);
    if (state == ViewState::Readouts)
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(mer))
                     .match(meter->widget.merLabel()->text())
                     .hasMatch(),
            qPrintable(meter->widget.merLabel()->text()));
    QCOMPARE(meter->session.merSamples().size(), std::size_t(samples));
    // The connection is still good for the next message.
    receiver->sendText(statusMessage(300));
    // A fault in the earlier message must not cling to the connection: the next good one has to
    // bring the readouts back, even from Unusable.
    QTRY_COMPARE(meter->widget.merLabel()->text(), QStringLiteral("30.00 dB"));
    QCOMPARE(meter->session.connection().socket()->state(), QAbstractSocket::ConnectedState);
}

void TestHostilePeers::protocolViolations_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte, and 0xFF never occurs in
    // UTF-8. The JSON around them is well formed.
    QTest::addRow("invalid UTF-8 in a text frame") << FakeReceiver::frame(
        0x1, R"({"packet":{"rx":{"mer":100,"frequency":")" + QByteArray("\xC3\x28\xFF") + R"("}}})");
    QTest::addRow("continuation without a start") << FakeReceiver::frame(0x0, statusMessage(100));
    // The second frame has opcode 1 although the first message is still open; it would have to be
    // opcode 0 or a control frame.
    QTest::addRow("new message inside a fragmented one")
        << FakeReceiver::frame(0x1, "{", false) + FakeReceiver::frame(0x1, statusMessage(100));
    QTest::addRow("fragmented ping") << FakeReceiver::frame(0x9, "p", false);
    QTest::addRow("reserved opcode") << FakeReceiver::frame(0x3, statusMessage(100));
    // 0xF1 is FIN (0x80), the three reserved bits (0x70) and opcode 1. It replaces the first byte
    // of a good frame, whose length and payload stay as they were. The bits need a negotiated
    // extension.
    QTest::addRow("reserved bits set") << QByteArray(1, char(0xF1)) + FakeReceiver::frame(0x1, "{}").mid(1);
    // 0x03ED is 1005, which stands for "no code was received" and may not appear in a frame.
    QTest::addRow("close frame with a code no one may send") << FakeReceiver::frame(0x8, QByteArray("\x03\xED", 2));
    // A close payload is either empty or starts with a full two-byte code.
    QTest::addRow("close frame with half a code") << FakeReceiver::frame(0x8, QByteArray(1, '\x03'));
    QTest::addRow("ping longer than 125 bytes") << FakeReceiver::frame(0x9, QByteArray(200, 'p'));
    // A server never masks: a masked frame is not from a conforming receiver.
    QTest::addRow("masked by the server") << QByteArray("\x81\x82\x01\x02\x03\x04\x7a\x7f", 8);
}

// Frames no conforming receiver sends: the meter gives up on the connection, which
// for the view is a broken connection like any other.
void TestHostilePeers::protocolViolations()
{
    QFETCH(QByteArray, bytes);
    showReadouts(*receiver);
    receiver->sendRaw(bytes);
    QTRY_COMPARE(meter->session.snapshot().view, ViewState::NoData);
    // Some rows carry a usable status message inside the faulty frame; the count staying at 1
    // shows that it was not presented.
    QCOMPARE(meter->session.snapshot().presented, 1u);
    QTRY_COMPARE(liveSockets(meter->session), 0);
}

void TestHostilePeers::pingFloodIsAnsweredWithPongsOnly()
{
    showReadouts(*receiver);
    constexpr int pings = 20000;
    QByteArray flood;
    // Numbered payloads make the pongs tell apart, so that a lost, repeated or reordered one shows
    // up below.
    for (int i = 0; i < pings; ++i)
        flood += FakeReceiver::frame(0x9, QByteArray::number(i));
    // The text frame comes last: once its 20.00 dB is shown, the client has worked through the
    // whole flood.
    receiver->sendRaw(flood + FakeReceiver::frame(0x1, statusMessage(200)));
    QTRY_COMPARE(meter->widget.merLabel()->text(), QStringLiteral("20.00 dB"));
    QTRY_COMPARE(clientFrames(receiver->received()).size(), pings);

    // Decoded once and kept, since decoding the stream anew for each of the 20000 comparisons
    // would be slow.
    const auto frames = clientFrames(receiver->received());
    for (int i = 0; i < pings; ++i) {
        QCOMPARE(frames[i].first, quint8(0xA));
        QCOMPARE(frames[i].second, QByteArray::number(i));
    }
    QCOMPARE(meter->session.snapshot().presented, 2u);
}

void TestHostilePeers::closeFrames_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("broken");
    // The code goes out high byte first: 1001 is 0x03E9, sent as 0x03 and 0xE9. The reason follows
    // directly.
    const auto code = [](quint16 value, const QByteArray &reason = {}) {
        QByteArray payload;
        payload.append(char(value >> 8)).append(char(value & 0xFF));
        return payload + reason;
    };
    for (const quint16 value : { 1000, 1001, 1003, 1008, 1011, 3000, 4999 })
        QTest::addRow("code %d", int(value)) << code(value) << false;
    // A protocol error, bad UTF-8 or too large a message: the connection broke.
    for (const quint16 value : { 1002, 1007, 1009 })
        QTest::addRow("code %d", int(value)) << code(value) << true;
    // An empty payload is a valid close frame and counts as an orderly end.
    QTest::addRow("no code") << QByteArray() << false;
    QTest::addRow("code and reason") << code(1001, "receiver restarting for a firmware update") << false;
}

void TestHostilePeers::closeFrames()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, broken);
    showReadouts(*receiver);
    receiver->sendRaw(FakeReceiver::frame(0x8, payload));
    QTRY_VERIFY(!meter->session.connection().socket());
    if (broken) {
        QCOMPARE(meter->session.snapshot().view, ViewState::NoData);
    } else {
        // After an orderly end the last reading stays on the page, muted: the 123 sent by
        // showReadouts() still shows as 12.30 dB.
        QCOMPARE(meter->session.snapshot().view, ViewState::Readouts);
        QVERIFY(meter->session.snapshot().muted);
        QCOMPARE(meter->widget.merLabel()->text(), QStringLiteral("12.30 dB"));
    }
    // The meter answered the close and sent nothing else.
    QTRY_COMPARE(clientFrames(receiver->received()).size(), 1);
    // Opcode 0x8 is the close frame that completes the closing handshake, and being the single
    // frame received it also rules out a pong or data.
    QCOMPARE(clientFrames(receiver->received())[0].first, quint8(0x8));
}

void TestHostilePeers::resetInTheMiddleOfAFrame()
{
    RawPeer peer([](RawPeer &self) {
        const QByteArray usable = statusMessage(123);
        const QByteArray next = RawPeer::frameHeader(0x1, quint64(usable.size())) + usable;
        // The header of the second frame announces the full length, so the client is left waiting
        // for the other half when the reset comes.
        if (self.send(next) && self.send(next.left(next.size() / 2))) {
            // Let the half frame arrive on its own before the reset.
            QThread::msleep(100);
            self.reset();
        }
    });
    meter->session.setHost(peer.url());
    QTRY_COMPARE(meter->session.snapshot().presented, 1u);
    QTRY_COMPARE(meter->session.snapshot().view, ViewState::NoData);
    QTRY_COMPARE(liveSockets(meter->session), 0);
    // The half message must not be presented, nor the first one counted twice.
    QCOMPARE(meter->session.snapshot().presented, 1u);
}

void TestHostilePeers::serverRestartsOnTheSamePort()
{
    quint16 port = 0;
    // `port` is captured by reference: it is 0 for the first server, so the system picks one, and
    // holds that number when the second server listens.
    const auto serve = [&port](ws::WebSocketServer &server) {
        server.setSupportedSubprotocols({ QStringLiteral("monitor") });
        QObject::connect(&server, &ws::WebSocketServer::newConnection, &server, [&server] {
            // One signal may stand for several waiting connections, so the loop runs until the
            // server returns nullptr.
            while (ws::WebSocket *client = server.nextPendingConnection()) {
                client->setParent(&server);
                client->sendTextMessage(QString::fromUtf8(statusMessage(123)));
            }
        });
        return server.listen(QHostAddress::LocalHost, port);
    };

    auto first = std::make_unique<ws::WebSocketServer>(ws::WebSocketServer::Mode::NonSecure);
    QVERIFY(serve(*first));
    port = first->serverPort();
    const QString url = QStringLiteral("ws://127.0.0.1:%1").arg(port);
    meter->session.setHost(url);
    QTRY_COMPARE(meter->session.snapshot().view, ViewState::Readouts);

    // The receiver process dies: its sockets go with it, without a close frame.
    for (ws::WebSocket *client : first->findChildren<ws::WebSocket *>())
        client->abort();
    first.reset();
    QTRY_COMPARE(meter->session.snapshot().view, ViewState::NoData);

    ws::WebSocketServer second(ws::WebSocketServer::Mode::NonSecure);
    QVERIFY(serve(second));
    // Had the second server come up on another port, the refresh below would reach nobody and the
    // test would prove nothing about a restart.
    QCOMPARE(second.serverPort(), port);
    // Reconnecting is the user's call (a refresh), not the view's.
    QTest::qWait(200);
    QCOMPARE(meter->session.snapshot().view, ViewState::NoData);
    meter->session.setHost(url);
    QTRY_COMPARE(meter->session.snapshot().view, ViewState::Readouts);
    // One message came from each server, so the count goes on across the reconnect instead of
    // starting again.
    QCOMPARE(meter->session.snapshot().presented, 2u);
    // The socket of the dead connection must be gone, which leaves the new one.
    QCOMPARE(liveSockets(meter->session), 1);
}

QUARNEL_TEST_MAIN(TestHostilePeers)
#include "tst_hostile_peers.moc"
