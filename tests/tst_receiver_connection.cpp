// The receiver connection on its own: how each way a connection can end is
// told, that a failure inside open() is told later like any other, and that
// a replaced connection is never heard from again.
#include "fake_receiver.h"
#include "monitor_server.h"
#include "receiver_connection.h"
#include "status_messages.h"

#include <QSignalSpy>
#include <QtTest>

using namespace monitor;
using testsupport::statusMessage;

namespace {

// Every signal of a connection, in one place.
struct Heard
{
    // The spies are attached for as long as this object lives, so signals are counted from its
    // construction on and not just from the start of a test.
    explicit Heard(ReceiverConnection &connection)
        : connected(&connection, &ReceiverConnection::connected)
        , messages(&connection, &ReceiverConnection::textMessageReceived)
        , unusable(&connection, &ReceiverConnection::unusableMessageReceived)
        , broken(&connection, &ReceiverConnection::broken)
        , ended(&connection, &ReceiverConnection::ended)
    { }
    // Both ways of ending together, so a test can demand exactly one end and catch a connection
    // that is told as broken and ended at once.
    qsizetype ends() const { return broken.size() + ended.size(); }
    void clear()
    {
        for (QSignalSpy *spy : { &connected, &messages, &unusable, &broken, &ended })
            spy->clear();
    }

    QSignalSpy connected;
    QSignalSpy messages;
    QSignalSpy unusable;
    QSignalSpy broken;
    QSignalSpy ended;
};

QByteArray closeFrame(quint16 code)
{
    // The payload of a close frame is the code in two bytes, the high one first: 1000 is 0x03E8
    // and goes out as 03 E8.
    return FakeReceiver::frame(0x8, QByteArray(1, char(code >> 8)) + char(code & 0xFF));
}

} // namespace

class TestReceiverConnection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void openableUrl_data();
    void openableUrl();
    void endings_data();
    void endings();
    void handshakeFailures_data();
    void handshakeFailures();
    void failureInsideOpenIsToldLater();
    void closeSilencesTheConnection();
    void replacedConnectionReachesNoOne();
    void offersMonitorAndSendsNothing();
    void largeMessageUnderTheCapIsRead();
    void noSocketsPileUp();

private:
    // Opens the connection to the receiver and waits for the handshake.
    void openConnection();

    std::unique_ptr<FakeReceiver> receiver;
    // One connection serves all the tests in turn, so it has to work again after each close(). It
    // must be declared before `heard`, whose spies are attached to it when the members are
    // initialised in this order.
    ReceiverConnection connection;
    Heard heard { connection };
};

void TestReceiverConnection::init()
{
    receiver = std::make_unique<FakeReceiver>();
    QVERIFY(receiver->listen());
    // Drops what the previous test left in the spies, so each test counts from zero.
    heard.clear();
}

void TestReceiverConnection::cleanup()
{
    // Closed before the receiver is destroyed, so the receiver's going away is not told as the end
    // of a connection.
    connection.close();
    receiver.reset();
}

void TestReceiverConnection::openConnection()
{
    connection.open(QUrl(receiver->url()));
    QTRY_COMPARE(heard.connected.size(), 1);
}

void TestReceiverConnection::openableUrl_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("openable");
    QTest::addRow("ws") << QStringLiteral("ws://127.0.0.1:8080") << true;
    QTest::addRow("wss") << QStringLiteral("wss://localhost/monitor") << true;
    // Schemes do not depend on case, and QUrl turns them into lower case when parsing.
    QTest::addRow("scheme in capitals") << QStringLiteral("WS://127.0.0.1:8080") << true;
    QTest::addRow("IPv6") << QStringLiteral("ws://[::1]:8080") << true;
    QTest::addRow("empty") << QString() << false;
    QTest::addRow("http") << QStringLiteral("http://127.0.0.1:8080") << false;
    QTest::addRow("no scheme") << QStringLiteral("127.0.0.1:8080") << false;
    // A port alone is not enough, although the scheme is right.
    QTest::addRow("no host") << QStringLiteral("ws://:8080") << false;
    QTest::addRow("unclosed bracket") << QStringLiteral("ws://[::1:8080") << false;
    QTest::addRow("space in host") << QStringLiteral("ws://127.0. 0.1:8080") << false;
}

void TestReceiverConnection::openableUrl()
{
    QFETCH(QString, address);
    QFETCH(bool, openable);
    QCOMPARE(ReceiverConnection::openableUrl(address).has_value(), openable);
}

void TestReceiverConnection::endings_data()
{
    QTest::addColumn<QByteArray>("bytes"); // what the receiver sends last; empty: drops the TCP connection
    QTest::addColumn<bool>("broken");
    // Codes such as 1008 and 1011 report trouble at the receiver, yet count as orderly because it
    // said goodbye itself. 3000 and 4999 are the two ends of the range left to libraries and
    // applications.
    const QList<quint16> orderly { 1000, 1001, 1003, 1008, 1011, 3000, 4999 };
    for (quint16 code : orderly)
        QTest::addRow("close %d", code) << closeFrame(code) << false;
    // A close frame may have an empty payload; without a code it still counts as orderly.
    QTest::addRow("close without a code") << FakeReceiver::frame(0x8, QByteArray()) << false;
    // Protocol error, invalid data and message too big: these three are told as failures even
    // though a proper close frame arrives.
    for (quint16 code : { 1002, 1007, 1009 })
        QTest::addRow("close %d", code) << closeFrame(code) << true;
    QTest::addRow("no close frame") << QByteArray() << true;
    // A single text frame one byte over the limit, the smallest that has to be refused.
    QTest::addRow("message over the limit")
        << FakeReceiver::frame(0x1, QByteArray(ReceiverConnection::maxIncomingSize + 1, 'x')) << true;
}

// Orderly ends keep the last figures; the others are failures. Each is told
// exactly once, and the connection is let go either way.
void TestReceiverConnection::endings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, broken);

    // A message goes through first, so the ending meets a connection that is in use and not one
    // that has just been opened.
    openConnection();
    receiver->sendText(statusMessage(100));
    QTRY_COMPARE(heard.messages.size(), 1);

    bytes.isEmpty() ? receiver->drop(false) : receiver->sendRaw(bytes);
    QTRY_COMPARE(heard.ends(), 1);
    QCOMPARE(heard.broken.size(), broken ? 1 : 0);
    QVERIFY(!connection.socket());
    // A closing connection can cause several events, such as the close frame and then the loss of
    // TCP. The pause gives a second report time to arrive.
    QTest::qWait(50);
    QCOMPARE(heard.ends(), 1);
}

void TestReceiverConnection::handshakeFailures_data()
{
    QTest::addColumn<FakeReceiver::Handshake>("handshake");
    QTest::addRow("refused") << FakeReceiver::Handshake::Refuse;
    QTest::addRow("not HTTP") << FakeReceiver::Handshake::Malformed;
    QTest::addRow("subprotocol not offered") << FakeReceiver::Handshake::AcceptOtherProtocol;
}

// Ending before the handshake is done is failing to connect, whatever close
// code the socket reports for it.
void TestReceiverConnection::handshakeFailures()
{
    QFETCH(FakeReceiver::Handshake, handshake);
    // Has to be set before open(), as the receiver answers the request according to it.
    receiver->handshake = handshake;
    connection.open(QUrl(receiver->url()));
    QTRY_COMPARE(heard.broken.size(), 1);
    QCOMPARE(heard.ended.size(), 0);
    QCOMPARE(heard.connected.size(), 0);
}

void TestReceiverConnection::failureInsideOpenIsToldLater()
{
    // Not a WebSocket scheme: the socket fails before open() returns.
    connection.open(QUrl(QStringLiteral("http://127.0.0.1:1")));
    // No event loop has run since open(), so a signal counted here would have been sent from
    // inside the call, before the caller was ready for it.
    QCOMPARE(heard.ends(), 0);
    QTRY_COMPARE(heard.broken.size(), 1);
    // Leaves time for a second report of the same failure, which must not come.
    QTest::qWait(20);
    QCOMPARE(heard.ends(), 1);
    QVERIFY(!connection.socket());
}

void TestReceiverConnection::closeSilencesTheConnection()
{
    MonitorServer server;
    QVERIFY(server.listen());
    connection.open(QUrl(server.url()));
    QTRY_COMPARE(heard.connected.size(), 1);
    // A QPointer turns null when its object is deleted, which lets the test see the socket go
    // after the connection has already let it go.
    QPointer<ws::WebSocket> socket = connection.socket();

    connection.close();
    QVERIFY(!connection.socket());
    // The server goes on as if nothing had happened, with a message and an orderly close, to give
    // the closed connection something it could wrongly pass on.
    server.sendText(statusMessage(100));
    server.close(ws::CloseCode::Normal);
    // The socket is aborted and deleted, and nothing of it is told.
    QTRY_VERIFY(!socket);
    QTest::qWait(50);
    QCOMPARE(heard.messages.size(), 0);
    // The caller's own close() is not reported as an end either.
    QCOMPARE(heard.ends(), 0);
}

void TestReceiverConnection::replacedConnectionReachesNoOne()
{
    MonitorServer first;
    MonitorServer second;
    QVERIFY(first.listen());
    QVERIFY(second.listen());
    connection.open(QUrl(first.url()));
    QTRY_COMPARE(heard.connected.size(), 1);
    // Waits for the server's side too, so that the first server has a connection to speak on after
    // it has been replaced.
    QTRY_VERIFY(first.latest());

    // Opened without close() in between: open() itself has to let the old connection go.
    connection.open(QUrl(second.url()));
    // The first receiver goes on talking, then ends; none of it arrives.
    first.sendText(statusMessage(111));
    first.close(ws::CloseCode::Normal);
    QTRY_COMPARE(heard.connected.size(), 2);
    QTRY_VERIFY(second.latest());
    second.sendText(statusMessage(222));
    QTRY_COMPARE(heard.messages.size(), 1);
    // The two messages carry different values, so the one that arrived can be told to be from the
    // second server.
    QVERIFY(heard.messages.at(0).at(0).toByteArray().contains("222"));
    QTest::qWait(50);
    QCOMPARE(heard.ends(), 0);
    // The old socket must be gone altogether, not merely silent.
    QCOMPARE(connection.findChildren<ws::WebSocket *>().size(), 1);
}

void TestReceiverConnection::offersMonitorAndSendsNothing()
{
    openConnection();
    receiver->sendText(statusMessage(100));
    QTRY_COMPARE(heard.messages.size(), 1);

    const QByteArray request = receiver->requests().value(0);
    // With the line breaks on both sides the whole header line is matched, so a second protocol on
    // offer would fail.
    QVERIFY2(request.contains("\r\nSec-WebSocket-Protocol: monitor\r\n"), request.constData());
    // Only what the WebSocket handshake itself needs.
    const QSet<QByteArray> allowed { "host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version",
        "sec-websocket-protocol", "origin" };
    // The first line is the request itself and is skipped. Splitting at the line feed leaves a
    // carriage return at the end of the others, which does not matter for the names before the
    // colon.
    const QList<QByteArray> lines = request.trimmed().split('\n').mid(1);
    for (const QByteArray &line : lines) {
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        QVERIFY2(allowed.contains(name), name.constData());
    }
    // Gives the client time to send something unasked. Nothing may follow the handshake, not even
    // in answer to the message above.
    QTest::qWait(100);
    QCOMPARE(receiver->received(), QByteArray());
}

void TestReceiverConnection::largeMessageUnderTheCapIsRead()
{
    openConnection();
    // 250 KiB of padding and 14 characters of JSON around it, 256014 bytes in all, compared whole
    // below.
    const QByteArray message = R"({"padding":")" + QByteArray(250 * 1024, 'x') + R"("})";
    receiver->sendText(message);
    QTRY_COMPARE(heard.messages.size(), 1);
    QCOMPARE(heard.messages.at(0).at(0).toByteArray(), message);
    QCOMPARE(heard.ends(), 0);
}

void TestReceiverConnection::noSocketsPileUp()
{
    // The loop opens without letting events run in between, so 99 connections are replaced before
    // their handshakes can finish.
    for (int i = 0; i < 100; ++i)
        connection.open(QUrl(receiver->url()));
    QTRY_COMPARE(connection.findChildren<ws::WebSocket *>().size(), 1);
    // The receiver has to see the replaced ones go as well, or they would stay open on its side.
    QTRY_COMPARE(receiver->openConnections(), 1);
    receiver->sendText(statusMessage(50));
    QTRY_COMPARE(heard.messages.size(), 1);
    // None of the replaced connections may have been told as an end, and the message shows that
    // the last one works.
    QCOMPARE(heard.ends(), 0);
}

QTEST_GUILESS_MAIN(TestReceiverConnection)
#include "tst_receiver_connection.moc"
