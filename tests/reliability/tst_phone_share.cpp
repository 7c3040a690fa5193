// The phone share's listener against clients that misbehave on purpose, on
// loopback: requests it must refuse, heads too long or too slow, a crowd of
// viewers, a viewer that never reads, frames a page never sends, and the
// share switched off under all of them.
#include "phone_share.h"
#include "process_stats.h"
#include "protocol.h"
#include "web_socket.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr qint64 MiB = 1024 * 1024;
// Longest any case waits for something that must happen: a bound, not a
// measurement.
constexpr int patienceMs = 20000;

share::ShareOptions loopbackOptions()
{
    share::ShareOptions options;
    options.address = QHostAddress::LocalHost;
    // Any free port: tests running side by side take different ones.
    options.firstPort = 0;
    options.portsTried = 1;
    // The cases count the messages they get: none sent again unless a case
    // asks for it.
    options.keepAlive = std::chrono::hours(1);
    return options;
}

QByteArray upgradeRequest(const QString &token, const QByteArray &extra = {})
{
    return "GET /" + token.toLatin1() + "/live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        + "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" + extra
        + "\r\n";
}

// A client on a plain socket that writes exactly what it is told.
struct RawClient
{
    explicit RawClient(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    }

    bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }
    bool waitClosed()
    {
        return QTest::qWaitFor([this] { return closed(); }, patienceMs);
    }
    // The response head, once all of it has come.
    QByteArray head() const
    {
        const qsizetype end = received.indexOf("\r\n\r\n");
        return end < 0 ? QByteArray() : received.left(end + 4);
    }
    bool waitHead()
    {
        return QTest::qWaitFor([this] { return !head().isEmpty() || closed(); }, patienceMs);
    }
    int status() const { return head().mid(9, 3).toInt(); }
    QByteArray field(const QByteArray &name) const
    {
        for (const QByteArray &line : head().split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        }
        return {};
    }
    QByteArray body() const { return received.mid(head().size()); }
    // The frames the share sent after the switch, whole ones only: opcode
    // and payload.
    QList<std::pair<quint8, QByteArray>> frames() const
    {
        QList<std::pair<quint8, QByteArray>> list;
        const QByteArray bytes = body();
        qsizetype at = 0;
        while (bytes.size() - at >= 2) {
            const quint8 opcode = quint8(bytes[at]) & 0x0F;
            quint64 length = quint8(bytes[at + 1]) & 0x7F;
            qsizetype header = 2;
            if (length >= 126) {
                header = length == 126 ? 4 : 10;
                if (bytes.size() - at < header)
                    break;
                length = 0;
                for (qsizetype i = 2; i < header; ++i)
                    length = (length << 8) | quint8(bytes[at + i]);
            }
            if (bytes.size() - at - header < qsizetype(length))
                break;
            list.append({ opcode, bytes.mid(at + header, qsizetype(length)) });
            at += header + qsizetype(length);
        }
        return list;
    }
    QList<QByteArray> texts() const
    {
        QList<QByteArray> messages;
        for (const auto &[opcode, payload] : frames()) {
            if (opcode == quint8(ws::Opcode::Text))
                messages.append(payload);
        }
        return messages;
    }
    bool sawFrame(ws::Opcode opcode) const
    {
        const auto all = frames();
        return std::any_of(
            all.cbegin(), all.cend(), [opcode](const auto &frame) { return frame.first == quint8(opcode); });
    }
    void sendFrame(ws::Opcode opcode, const QByteArray &payload, bool masked = true)
    {
        socket.write(
            ws::encodeFrame(opcode, payload, true, masked ? std::optional<quint32>(0x1234abcd) : std::nullopt));
    }

    QTcpSocket socket;
    QByteArray received;
};

monitor::MonitorSnapshot snapshotWithMer(double mer, int trendPoints = 200)
{
    monitor::MonitorSnapshot snapshot;
    snapshot.view = monitor::ViewState::Readouts;
    snapshot.dish.figures = true;
    snapshot.dish.mer = QString::number(mer, 'f', 2) + QStringLiteral(" dB");
    snapshot.dish.headline = QStringLiteral("Lock DVB-S2");
    snapshot.toneMer = mer;
    for (int i = 0; i < trendPoints; ++i)
        snapshot.trend.append({ double(i), mer + (i % 7) * 0.01 });
    return snapshot;
}

} // namespace

class TestPhoneShare : public QObject
{
    Q_OBJECT

private slots:
    void requests_data();
    void requests();
    void slowHeadIsClosed();
    void tokenAndAddresses();
    void takenPortMovesOn();
    void crowdOfViewers();
    void viewerThatNeverReads();
    void framesFromAViewer_data();
    void framesFromAViewer();
    void framesWithTheRequest();
    void onePassOneMessage();
    void lastSnapshotAndKeepAlive();
    void stopClosesEverything();
};

void TestPhoneShare::requests_data()
{
    // %T stands for the token; %U for it in capitals, %S for it cut short,
    // %L for it with its last digit changed.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("resource"); // the body of a 200

    const QByteArray host = "Host: 127.0.0.1\r\n";
    QTest::addRow("page") << "GET /%T/ HTTP/1.1\r\n" + host + "\r\n" << 200 << ":/share/phone.html";
    QTest::addRow("style") << "GET /%T/phone.css HTTP/1.1\r\n" + host + "\r\n" << 200 << ":/share/phone.css";
    QTest::addRow("script") << "GET /%T/phone.js HTTP/1.1\r\n" + host + "\r\n" << 200 << ":/share/phone.js";
    QTest::addRow("HTTP/1.0") << QByteArray("GET /%T/ HTTP/1.0\r\n\r\n") << 200 << ":/share/phone.html";
    QTest::addRow("wrong token") << "GET /0123456789abcdef0123456789abcdef/ HTTP/1.1\r\n" + host + "\r\n" << 404 << "";
    QTest::addRow("token in capitals") << "GET /%U/ HTTP/1.1\r\n" + host + "\r\n" << 404 << "";
    QTest::addRow("token wrong in its last digit") << "GET /%L/ HTTP/1.1\r\n" + host + "\r\n" << 404 << "";
    QTest::addRow("token cut short") << "GET /%S/ HTTP/1.1\r\n" + host + "\r\n" << 404 << "";
    QTest::addRow("no token") << "GET / HTTP/1.1\r\n" + host + "\r\n" << 404 << "";
    QTest::addRow("token without slash") << "GET /%T HTTP/1.1\r\n" + host + "\r\n" << 404 << "";
    QTest::addRow("wrong path") << "GET /%T/index.html HTTP/1.1\r\n" + host + "\r\n" << 404 << "";
    QTest::addRow("a way out") << "GET /%T/../phone.js HTTP/1.1\r\n" + host + "\r\n" << 404 << "";
    QTest::addRow("query") << "GET /%T/?x=1 HTTP/1.1\r\n" + host + "\r\n" << 404 << "";
    QTest::addRow("stream without upgrade") << "GET /%T/live HTTP/1.1\r\n" + host + "\r\n" << 404 << "";
    QTest::addRow("upgrade from another site")
        << upgradeRequest(QStringLiteral("%T"), "Origin: http://elsewhere.example\r\n") << 404 << "";
    QTest::addRow("upgrade of the page") << "GET /%T/ HTTP/1.1\r\n" + host
            + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n"
                                         << 404 << "";
    QTest::addRow("POST") << "POST /%T/ HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc" << 404 << "";
    QTest::addRow("PUT") << "PUT /%T/phone.js HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc" << 404 << "";
    QTest::addRow("DELETE") << "DELETE /%T/ HTTP/1.1\r\n" + host + "\r\n" << 404 << "";
    QTest::addRow("HEAD") << "HEAD /%T/ HTTP/1.1\r\n" + host + "\r\n" << 404 << "";
    QTest::addRow("OPTIONS") << "OPTIONS * HTTP/1.1\r\n" + host + "\r\n" << 404 << "";
    QTest::addRow("lower-case method") << "get /%T/ HTTP/1.1\r\n" + host + "\r\n" << 404 << "";
    QTest::addRow("GET with a body") << "GET /%T/ HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello" << 404 << "";
    QTest::addRow("GET with a chunked body")
        << "GET /%T/ HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
        << 404 << "";
    QTest::addRow("not HTTP") << QByteArray("\x16\x03\x01\x02\x01\x01\x01\xfc\x03\x03\r\n\r\n") << 404 << "";
    QTest::addRow("9 KiB head") << "GET /%T/ HTTP/1.1\r\n" + host + "X-Padding: " + QByteArray(9 * 1024, 'a')
            + "\r\n\r\n" << 431 << "";
    QTest::addRow("9 KiB without an end")
        << "GET /%T/ HTTP/1.1\r\nX-Padding: " + QByteArray(9 * 1024, 'a') << 431 << "";
    QTest::addRow("malformed field") << QByteArray("GET /%T/ HTTP/1.1\r\n no colon here\r\n\r\n") << 400 << "";
}

void TestPhoneShare::requests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QString, resource);

    share::PhoneShare phone(nullptr, loopbackOptions());
    QVERIFY(phone.start());
    const QByteArray token = phone.token().toLatin1();
    const QByteArray lastWrong = token.left(31) + (token.endsWith('0') ? '1' : '0');
    request.replace("%T", token).replace("%U", token.toUpper()).replace("%S", token.left(31)).replace("%L", lastWrong);

    RawClient client(phone.port());
    client.socket.write(request);
    QVERIFY(client.waitHead());
    QCOMPARE(client.status(), status);
    QCOMPARE(client.field("Cache-Control"), QByteArray("no-store"));
    QCOMPARE(client.field("X-Content-Type-Options"), QByteArray("nosniff"));
    // Every answer ends the connection.
    QVERIFY(client.waitClosed());
    const bool page = resource.endsWith(QLatin1String(".html"));
    QCOMPARE(client.field("Content-Security-Policy").isEmpty(), !page);
    if (page) {
        QCOMPARE(client.field("Content-Security-Policy"),
            QByteArray("default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src "
                       "'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"));
    }
    if (status == 200) {
        QFile file(resource);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(!content.isEmpty());
        QCOMPARE(client.body(), content);
        QCOMPARE(client.field("Content-Length").toLongLong(), content.size());
        const QByteArray type = resource.endsWith(QLatin1String(".html")) ? "text/html; charset=utf-8"
            : resource.endsWith(QLatin1String(".css"))                    ? "text/css; charset=utf-8"
                                                                          : "text/javascript; charset=utf-8";
        QCOMPARE(client.field("Content-Type"), type);
    } else {
        QCOMPARE(client.body(), QByteArray());
    }
    QCOMPARE(phone.viewerCount(), 0);
}

// A client that sends its head one byte at a time, too slowly: closed when
// its time is up, never answered.
void TestPhoneShare::slowHeadIsClosed()
{
    share::ShareOptions options = loopbackOptions();
    options.headTimeout = 1500ms;
    share::PhoneShare phone(nullptr, options);
    QVERIFY(phone.start());

    RawClient client(phone.port());
    QVERIFY(client.socket.waitForConnected(patienceMs));
    const QByteArray request = "GET /" + phone.token().toLatin1()
        + "/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + QByteArray(200, 'a') + "\r\n\r\n";
    qsizetype sent = 0;
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        if (sent < request.size() && !client.closed())
            client.socket.write(request.mid(sent++, 1));
    });
    trickle.start(1s);
    QVERIFY(client.waitClosed());
    QVERIFY(sent < request.size());
    QCOMPARE(client.received, QByteArray());
}

void TestPhoneShare::tokenAndAddresses()
{
    share::PhoneShare phone(nullptr, loopbackOptions());
    QSignalSpy sharing(&phone, &share::PhoneShare::sharingChanged);
    QVERIFY(!phone.isSharing());
    QVERIFY(phone.pageAddresses().isEmpty());
    QVERIFY(phone.start());
    QVERIFY(phone.isSharing());
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    const QString first = phone.token();
    QVERIFY2(hex.match(first).hasMatch(), qPrintable(first));
    QCOMPARE(
        phone.pageAddresses(), QStringList { QStringLiteral("http://127.0.0.1:%1/%2/").arg(phone.port()).arg(first) });
    phone.stop();
    QVERIFY(!phone.isSharing());
    QVERIFY(phone.start());
    QVERIFY(hex.match(phone.token()).hasMatch());
    QVERIFY(phone.token() != first);
    QCOMPARE(sharing.size(), 3);
    QCOMPARE(sharing.at(0).at(0).toBool(), true);
    QCOMPARE(sharing.at(1).at(0).toBool(), false);

    // The old token no longer opens the page.
    RawClient client(phone.port());
    client.socket.write("GET /" + first.toLatin1() + "/ HTTP/1.1\r\n\r\n");
    QVERIFY(client.waitHead());
    QCOMPARE(client.status(), 404);
}

// A port that is taken: the next one.
void TestPhoneShare::takenPortMovesOn()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    share::ShareOptions options = loopbackOptions();
    options.firstPort = taken.serverPort();
    options.portsTried = 1;
    share::PhoneShare only(nullptr, options);
    QVERIFY(!only.start());
    QVERIFY(!only.errorString().isEmpty());
    QVERIFY(!only.isSharing());

    options.portsTried = 20;
    share::PhoneShare phone(nullptr, options);
    QVERIFY(phone.start());
    QVERIFY(phone.port() > taken.serverPort());
    QVERIFY(phone.port() < taken.serverPort() + 20);
    QVERIFY(phone.errorString().isEmpty());
}

// A hundred clients at once, all asking for the stream: eight become viewers,
// the others are told the share is full, and the page is still served.
void TestPhoneShare::crowdOfViewers()
{
    share::PhoneShare phone(nullptr, loopbackOptions());
    QVERIFY(phone.start());
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<RawClient>(phone.port()));
        clients.back()->socket.write(upgradeRequest(phone.token()));
    }
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(clients.cbegin(), clients.cend(), [](const auto &c) { return !c->head().isEmpty(); });
        },
        patienceMs));
    const auto withStatus = [&](int status) {
        return std::count_if(
            clients.cbegin(), clients.cend(), [status](const auto &c) { return c->status() == status; });
    };
    QCOMPARE(withStatus(101), 8);
    QCOMPARE(withStatus(503), 92);
    QCOMPARE(phone.viewerCount(), 8);

    RawClient page(phone.port());
    page.socket.write("GET /" + phone.token().toLatin1() + "/ HTTP/1.1\r\n\r\n");
    QVERIFY(page.waitHead());
    QCOMPARE(page.status(), 200);

    phone.publish(snapshotWithMer(12.3));
    for (const auto &client : clients) {
        if (client->status() == 101)
            QVERIFY(QTest::qWaitFor([&] { return client->texts().size() == 1; }, patienceMs));
        else
            QVERIFY(client->waitClosed());
    }
    // A place set free is taken again.
    const auto viewer = std::find_if(clients.begin(), clients.end(), [](const auto &c) { return c->status() == 101; });
    (*viewer)->socket.abort();
    QTRY_COMPARE_WITH_TIMEOUT(phone.viewerCount(), 7, patienceMs);
    RawClient late(phone.port());
    late.socket.write(upgradeRequest(phone.token()));
    QVERIFY(late.waitHead());
    QCOMPARE(late.status(), 101);
    QTRY_COMPARE_WITH_TIMEOUT(late.texts().size(), 1, patienceMs);
    QCOMPARE(phone.viewerCount(), 8);
}

// A viewer that takes nothing from the network while the meter publishes a
// hundred thousand snapshots: let go once its backlog passes the bound, the
// meter's memory never holding what it did not take.
void TestPhoneShare::viewerThatNeverReads()
{
    share::PhoneShare phone(nullptr, loopbackOptions());
    QVERIFY(phone.start());
    RawClient client(phone.port());
    client.socket.write(upgradeRequest(phone.token()));
    QVERIFY(client.waitHead());
    QCOMPARE(client.status(), 101);
    QCOMPARE(phone.viewerCount(), 1);
    // From now on this client's socket takes at most a byte from the kernel.
    client.socket.setReadBufferSize(1);
    QObject::disconnect(&client.socket, &QTcpSocket::readyRead, nullptr, nullptr);
    QSignalSpy viewers(&phone, &share::PhoneShare::viewerCountChanged);

    const monitor::MonitorSnapshot snapshot = snapshotWithMer(12.3);
    const qsizetype messageSize = share::phoneMessage(snapshot).size();
    QVERIFY(messageSize > 1000);
    const bool measured = reliability::memoryFiguresMeaningful() && reliability::resetPeakResident();
    const qint64 before = reliability::residentKiB();
    // Each in a pass of the event loop of its own, as a receiver's messages
    // come, so that each is sent.
    for (int i = 0; i < 100000; ++i) {
        phone.publish(snapshot);
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(phone.viewerCount(), 0, patienceMs);
    QCOMPARE(viewers.size(), 1);
    if (measured) {
        // What was published is a hundred thousand times the message, far
        // beyond the bound; what the meter grew by stays near the bound.
        const qint64 grownMiB = (reliability::peakResidentKiB() - before) / 1024;
        QVERIFY2(100000 * messageSize > 256 * MiB, "the messages are too small to tell");
        QVERIFY2(grownMiB < 32, qPrintable(QStringLiteral("grew by %1 MiB").arg(grownMiB)));
    }
}

void TestPhoneShare::framesFromAViewer_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("masked");
    QTest::addColumn<bool>("closes");

    QTest::addRow("text: ignored") << int(ws::Opcode::Text) << QByteArray("{\"peakHold\":true}") << true << false;
    QTest::addRow("empty text: ignored") << int(ws::Opcode::Text) << QByteArray() << true << false;
    QTest::addRow("binary") << int(ws::Opcode::Binary) << QByteArray("\x01\x02\x03") << true << true;
    // Four times what a viewer may send, and still within one read of the
    // connection: what is tried is the bound, not how a large write arrives.
    QTest::addRow("oversized text") << int(ws::Opcode::Text) << QByteArray(4 * 1024, 'a') << true << true;
    QTest::addRow("unmasked") << int(ws::Opcode::Text) << QByteArray("hello") << false << true;
    QTest::addRow("reserved opcode") << 0x3 << QByteArray("x") << true << true;
    QTest::addRow("text that is not UTF-8") << int(ws::Opcode::Text) << QByteArray("\xff\xfe") << true << true;
}

// What a viewer sends changes nothing on the meter: text is dropped, and
// anything a page never sends ends that viewer alone.
void TestPhoneShare::framesFromAViewer()
{
    QFETCH(int, opcode);
    QFETCH(QByteArray, payload);
    QFETCH(bool, masked);
    QFETCH(bool, closes);

    share::PhoneShare phone(nullptr, loopbackOptions());
    QVERIFY(phone.start());
    phone.publish(snapshotWithMer(12.3));
    RawClient bystander(phone.port());
    bystander.socket.write(upgradeRequest(phone.token()));
    RawClient client(phone.port());
    client.socket.write(upgradeRequest(phone.token()));
    QVERIFY(client.waitHead() && bystander.waitHead());
    QCOMPARE(phone.viewerCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(client.texts().size(), 1, patienceMs);
    const QByteArray first = client.texts().at(0);

    client.sendFrame(ws::Opcode(opcode), payload, masked);
    // A ping behind it: its pong says the frame before was read.
    client.sendFrame(ws::Opcode::Ping, "after");
    if (closes) {
        QTRY_COMPARE_WITH_TIMEOUT(phone.viewerCount(), 1, patienceMs);
        QVERIFY(!client.sawFrame(ws::Opcode::Pong));
#ifdef Q_OS_WIN
        // Under Wine the client of a connection the meter ended on a frame
        // too large sees neither the close frame nor the end of the
        // connection; that the meter let the viewer go is checked above.
        if (payload.size() <= 1024)
#endif
            QVERIFY(client.waitClosed());
    } else {
        QVERIFY(QTest::qWaitFor([&] { return client.sawFrame(ws::Opcode::Pong); }, patienceMs));
        QCOMPARE(phone.viewerCount(), 2);
        QVERIFY(!client.closed());
    }
    // The other viewer, and this one if it stayed, go on with the same
    // figures.
    phone.publish(snapshotWithMer(12.3));
    QTRY_COMPARE_WITH_TIMEOUT(bystander.texts().size(), 2, patienceMs);
    QCOMPARE(bystander.texts().at(1), first);
    if (!closes) {
        QTRY_COMPARE_WITH_TIMEOUT(client.texts().size(), 2, patienceMs);
        QCOMPARE(client.texts().at(1), first);
    }
}

// Frames that come with the request, more than a head may be, are read as
// the stream's.
void TestPhoneShare::framesWithTheRequest()
{
    share::PhoneShare phone(nullptr, loopbackOptions());
    QVERIFY(phone.start());
    RawClient client(phone.port());
    QByteArray frames;
    for (int i = 0; i < 12; ++i)
        frames += ws::encodeFrame(ws::Opcode::Text, QByteArray(900, 'a'), true, 0x01020304);
    client.socket.write(upgradeRequest(phone.token()) + frames + ws::encodeFrame(ws::Opcode::Ping, "p", true, 1));
    QVERIFY(QTest::qWaitFor([&] { return client.sawFrame(ws::Opcode::Pong); }, patienceMs));
    QCOMPARE(client.status(), 101);
    QCOMPARE(phone.viewerCount(), 1);
}

// Snapshots published in one pass of the event loop reach a viewer as the
// last of them.
void TestPhoneShare::onePassOneMessage()
{
    share::PhoneShare phone(nullptr, loopbackOptions());
    QVERIFY(phone.start());
    RawClient client(phone.port());
    client.socket.write(upgradeRequest(phone.token()));
    QVERIFY(client.waitHead());
    QTRY_COMPARE_WITH_TIMEOUT(phone.viewerCount(), 1, patienceMs);
    for (const double mer : { 4.0, 5.0, 6.0 })
        phone.publish(snapshotWithMer(mer));
    const QByteArray last = share::phoneMessage(snapshotWithMer(6.0));
    QVERIFY(QTest::qWaitFor([&] { return !client.texts().isEmpty(); }, patienceMs));
    // One more behind it, in a pass of its own, marks the end of the first.
    phone.publish(snapshotWithMer(7.0));
    QVERIFY(QTest::qWaitFor([&] { return client.texts().size() >= 2; }, patienceMs));
    QCOMPARE(client.texts(), (QList<QByteArray> { last, share::phoneMessage(snapshotWithMer(7.0)) }));
}

// A viewer gets the last snapshot at once, and it again while the meter has
// nothing new.
void TestPhoneShare::lastSnapshotAndKeepAlive()
{
    share::ShareOptions options = loopbackOptions();
    options.keepAlive = 100ms;
    share::PhoneShare phone(nullptr, options);
    phone.publish(snapshotWithMer(9.5));
    QVERIFY(phone.start());
    RawClient client(phone.port());
    client.socket.write(upgradeRequest(phone.token()));
    QVERIFY(client.waitHead());
    QVERIFY(QTest::qWaitFor([&] { return client.texts().size() >= 1; }, patienceMs));
    QCOMPARE(client.texts().at(0), share::phoneMessage(snapshotWithMer(9.5)));
    QVERIFY(QTest::qWaitFor([&] { return client.texts().size() >= 3; }, patienceMs));
    for (const QByteArray &text : client.texts())
        QCOMPARE(text, client.texts().at(0));
    phone.publish(snapshotWithMer(4.25));
    QVERIFY(QTest::qWaitFor(
        [&] { return client.texts().constLast() == share::phoneMessage(snapshotWithMer(4.25)); }, patienceMs));
}

// Switching the share off ends every viewer and every request at once, and
// nothing more is taken.
void TestPhoneShare::stopClosesEverything()
{
    share::ShareOptions options = loopbackOptions();
    // No head is given up on while the case runs: stopping must end it.
    options.headTimeout = std::chrono::hours(1);
    share::PhoneShare phone(nullptr, options);
    QVERIFY(phone.start());
    const quint16 port = phone.port();
    const QString token = phone.token();
    QSignalSpy viewers(&phone, &share::PhoneShare::viewerCountChanged);
    QSignalSpy sharing(&phone, &share::PhoneShare::sharingChanged);

    std::vector<std::unique_ptr<ws::WebSocket>> pages;
    for (int i = 0; i < 2; ++i) {
        pages.push_back(std::make_unique<ws::WebSocket>());
        pages.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/%2/live").arg(port).arg(token)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(phone.viewerCount(), 2, patienceMs);
    RawClient halfway(port);
    halfway.socket.write("GET /" + token.toLatin1());
    // Connections are taken in order: once a later one is answered, this
    // one is the share's, halfway through its head.
    RawClient later(port);
    later.socket.write("GET /" + token.toLatin1() + "/ HTTP/1.1\r\n\r\n");
    QVERIFY(later.waitHead());
    viewers.clear();

    phone.stop();
    QCOMPARE(phone.viewerCount(), 0);
    QCOMPARE(viewers.size(), 1);
    QCOMPARE(viewers.at(0).at(0).toInt(), 0);
    QCOMPARE(sharing.size(), 1);
    QCOMPARE(sharing.at(0).at(0).toBool(), false);
    QVERIFY(phone.token().isEmpty());
    QCOMPARE(phone.port(), quint16(0));
    for (const auto &page : pages) {
        QTRY_COMPARE_WITH_TIMEOUT(page->state(), QAbstractSocket::UnconnectedState, patienceMs);
        QCOMPARE(page->closeCode(), ws::CloseCode::GoingAway);
    }
    QVERIFY(halfway.waitClosed());
    QCOMPARE(halfway.received, QByteArray());

    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(QTest::qWaitFor([&] { return refused.state() == QAbstractSocket::UnconnectedState; }, patienceMs));
    QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);
    // Publishing on after the share is off sends nowhere and keeps nothing
    // running.
    phone.publish(snapshotWithMer(1));
    QCOMPARE(phone.viewerCount(), 0);
}

QTEST_GUILESS_MAIN(TestPhoneShare)
#include "tst_phone_share.moc"
