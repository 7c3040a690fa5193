// The calibration view against a real WebSocket peer on loopback: what it
// shows for each connection event, and what it sends (nothing).
#include "calibration_widget.h"
#include "fake_receiver.h"
#include "receiver_connection.h"
#include "test_support.h"
#include "trend_chart.h"

#include <QApplication>
#include <QLabel>
#include <QLineSeries>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebSocket>
#include <QtTest>

#include <algorithm>

using namespace monitor;
using monitor::ViewState;
using testsupport::statusMessage;

namespace {

// A loopback port with nothing listening on it.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

int liveSockets(const QObject &owner)
{
    return int(owner.findChildren<QWebSocket *>().size());
}

// Whether this process can reach nothing but itself: no interface other than
// loopback is up, so a connection to any other address fails at once and no
// packet leaves the machine.
bool onlyLoopback()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    return std::all_of(interfaces.cbegin(), interfaces.cend(), [](const QNetworkInterface &interface) {
        return interface.flags().testFlag(QNetworkInterface::IsLoopBack)
            || !interface.flags().testFlag(QNetworkInterface::IsUp);
    });
}

} // namespace

class TestCalibrationWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void addressesThatCannotBeOpened_data();
    void addressesThatCannotBeOpened();
    void schemeIsCaseInsensitive();
    void unreachableReceiverShowsNoData_data();
    void unreachableReceiverShowsNoData();
    void handshakeOffersMonitorAndSendsNothing();
    void presentsReadouts();
    void unusableMessagesChangeNothing_data();
    void unusableMessagesChangeNothing();
    void normalCloseMutesReadouts_data();
    void normalCloseMutesReadouts();
    void broken_data();
    void broken();
    void refreshKeepsReadoutsUntilNewConnectionSpeaks();
    void refreshDoesNotCountMessageAgain();
    void statisticsSurviveAddressChange();
    void noSocketsPileUp();
    void largeMessageUnderCapIsRead();

private:
    // Connects `widget` to `receiver` and waits for the handshake.
    void connectTo(CalibrationWidget &widget, FakeReceiver &receiver);

    std::unique_ptr<FakeReceiver> receiver;
    std::unique_ptr<CalibrationWidget> widget;
};

void TestCalibrationWidget::init()
{
    receiver = std::make_unique<FakeReceiver>();
    QVERIFY(receiver->listen());
    widget = std::make_unique<CalibrationWidget>();
}

void TestCalibrationWidget::cleanup()
{
    widget.reset();
    receiver.reset();
}

void TestCalibrationWidget::connectTo(CalibrationWidget &view, FakeReceiver &peer)
{
    QSignalSpy handshakes(&peer, &FakeReceiver::handshakeDone);
    view.setHost(peer.url());
    QTRY_COMPARE(handshakes.size(), 1);
    QTRY_COMPARE(view.session().connection().socket()->state(), QAbstractSocket::ConnectedState);
}

void TestCalibrationWidget::addressesThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("host");
    QTest::addRow("empty") << QString();
    QTest::addRow("http scheme") << QStringLiteral("http://127.0.0.1:%1");
    QTest::addRow("ftp scheme") << QStringLiteral("ftp://127.0.0.1:%1");
    QTest::addRow("no scheme") << QStringLiteral("127.0.0.1:%1");
    QTest::addRow("unclosed IPv6 bracket") << QStringLiteral("ws://[::1:%1");
    QTest::addRow("no host") << QStringLiteral("ws://:%1");
    QTest::addRow("space in host") << QStringLiteral("ws://127.0. 0.1:%1");
}

void TestCalibrationWidget::addressesThatCannotBeOpened()
{
    QFETCH(QString, host);
    if (host.contains(QLatin1String("%1")))
        host = host.arg(receiver->port());

    widget->setHost(host);
    QCOMPARE(widget->session().snapshot().view, ViewState::NotConnected);
    QCOMPARE(widget->statusLabel()->text(), QStringLiteral("Not Connected"));
    QVERIFY(!widget->session().connection().socket());

    // Nothing is tried later either.
    QTest::qWait(50);
    QCOMPARE(receiver->connectionCount(), 0);
    QCOMPARE(widget->session().snapshot().view, ViewState::NotConnected);
}

void TestCalibrationWidget::schemeIsCaseInsensitive()
{
    QSignalSpy handshakes(receiver.get(), &FakeReceiver::handshakeDone);
    widget->setHost(QStringLiteral("WS://127.0.0.1:%1").arg(receiver->port()));
    QCOMPARE(widget->session().snapshot().view, ViewState::NoData);
    QTRY_COMPARE(handshakes.size(), 1);
    receiver->sendText(statusMessage(123));
    QTRY_COMPARE(widget->session().snapshot().view, ViewState::Readouts);
}

void TestCalibrationWidget::unreachableReceiverShowsNoData_data()
{
    QTest::addColumn<QString>("host");
    QTest::addRow("refused port") << QStringLiteral("ws://127.0.0.1:%1");
    // A documentation address: with only loopback there is no route to it.
    QTest::addRow("no route") << QStringLiteral("ws://192.0.2.1:8080");
}

// However the receiver cannot be reached, the address itself is fine, so the
// view says there is no data rather than that it cannot connect at all.
void TestCalibrationWidget::unreachableReceiverShowsNoData()
{
    QFETCH(QString, host);
    if (host.contains(QLatin1String("%1")))
        host = host.arg(closedPort());
    if (QUrl(host).host() != QLatin1String("127.0.0.1") && !onlyLoopback())
        QSKIP("needs a network namespace with nothing but loopback (scripts/test makes one)");

    connectTo(*widget, *receiver);
    receiver->sendText(statusMessage(123));
    QTRY_COMPARE(widget->session().snapshot().view, ViewState::Readouts);

    widget->setHost(host);
    QVERIFY(widget->session().snapshot().view != ViewState::NotConnected);
    QTRY_COMPARE(widget->session().snapshot().view, ViewState::NoData);
    QCOMPARE(widget->statusLabel()->text(), QStringLiteral("No Data Received"));
    QTRY_VERIFY(!widget->session().connection().socket());
    QTRY_COMPARE(liveSockets(*widget), 0);
    QTest::qWait(50);
    QCOMPARE(widget->session().snapshot().view, ViewState::NoData);
}

void TestCalibrationWidget::handshakeOffersMonitorAndSendsNothing()
{
    connectTo(*widget, *receiver);
    receiver->sendText(statusMessage(100));
    QTRY_COMPARE(widget->session().snapshot().view, ViewState::Readouts);

    const QByteArray request = receiver->requests().value(0);
    QVERIFY2(request.contains("\r\nSec-WebSocket-Protocol: monitor\r\n"), request.constData());
    // Only what the WebSocket handshake itself needs.
    const QSet<QByteArray> allowed { "host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version",
        "sec-websocket-protocol", "origin" };
    const QList<QByteArray> lines = request.trimmed().split('\n').mid(1);
    for (const QByteArray &line : lines) {
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        QVERIFY2(allowed.contains(name), name.constData());
    }

    QTest::qWait(100);
    QCOMPARE(receiver->received(), QByteArray());
}

void TestCalibrationWidget::presentsReadouts()
{
    connectTo(*widget, *receiver);
    receiver->sendText(R"({"packet":{"type":"status","rx":{"frequency":10714250000,"demod_state":4,
        "constellation":[[1,2],[3,4]],"mer":123,"symbolrate":22000000}},"ts":{"pids":[0,17]}})");
    QTRY_COMPARE(widget->session().snapshot().view, ViewState::Readouts);
    QCOMPARE(widget->merLabel()->text(), QStringLiteral("12.30 dB"));
    QCOMPARE(widget->averageLabel()->text(), QStringLiteral("12.30 dB"));
    QCOMPARE(widget->stateLabel()->text(), QStringLiteral("Lock DVB-S2 "));
    QCOMPARE(widget->frequencyLabel()->text(), QStringLiteral("10714250000 Hz"));
    QCOMPARE(widget->merLabel()->font().pixelSize(), 90);
    QCOMPARE(widget->averageLabel()->font().pixelSize(), 90);
    QCOMPARE(widget->stateLabel()->font().pixelSize(), 30);

    receiver->sendText(statusMessage(-15, 1, QJsonValue::Undefined));
    QTRY_COMPARE(widget->merLabel()->text(), QStringLiteral("-1.50 dB"));
    QCOMPARE(widget->stateLabel()->text(), QStringLiteral("Hunting"));
    QCOMPARE(widget->frequencyLabel()->text(), QStringLiteral("null Hz"));
    // A negative reading is shown but not averaged in.
    QCOMPARE(widget->session().merSamples().size(), std::size_t(1));
    QCOMPARE(widget->averageLabel()->text(), QStringLiteral("12.30 dB"));
}

void TestCalibrationWidget::unusableMessagesChangeNothing_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("binary");
    QTest::addRow("not JSON") << QByteArray("mer=123") << false;
    QTest::addRow("truncated JSON") << QByteArray(R"({"packet":{"rx":{"mer":1)") << false;
    QTest::addRow("array") << QByteArray(R"([{"packet":{"rx":{"mer":1}}}])") << false;
    QTest::addRow("no packet") << QByteArray(R"({"rx":{"mer":1}})") << false;
    QTest::addRow("packet not an object") << QByteArray(R"({"packet":[1]})") << false;
    QTest::addRow("rx not an object") << QByteArray(R"({"packet":{"rx":"x"}})") << false;
    QTest::addRow("mer missing") << QByteArray(R"({"packet":{"rx":{"demod_state":4}}})") << false;
    QTest::addRow("mer a string") << QByteArray(R"({"packet":{"rx":{"mer":"123"}}})") << false;
    QTest::addRow("mer null") << QByteArray(R"({"packet":{"rx":{"mer":null}}})") << false;
    QTest::addRow("binary frame") << statusMessage(123) << true;
}

void TestCalibrationWidget::unusableMessagesChangeNothing()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, binary);

    connectTo(*widget, *receiver);
    receiver->sendText(statusMessage(200));
    QTRY_COMPARE(widget->session().snapshot().view, ViewState::Readouts);
    const QDateTime trendStart = widget->session().previousTime();

    binary ? receiver->sendBinary(message) : receiver->sendText(message);
    QTRY_COMPARE(widget->session().snapshot().view, ViewState::Unusable);
    QCOMPARE(widget->session().merSamples().size(), std::size_t(1));
    QCOMPARE(widget->session().previousTime(), trendStart);

    // The next usable message brings the rows back.
    receiver->sendText(statusMessage(300));
    QTRY_COMPARE(widget->session().snapshot().view, ViewState::Readouts);
    QCOMPARE(widget->merLabel()->text(), QStringLiteral("30.00 dB"));
    QCOMPARE(widget->averageLabel()->text(), QStringLiteral("25 dB"));
}

void TestCalibrationWidget::normalCloseMutesReadouts_data()
{
    QTest::addColumn<int>("code");
    QTest::addRow("normal") << 1000;
    QTest::addRow("going away") << 1001;
    QTest::addRow("internal error") << 1011;
    QTest::addRow("application code") << 4000;
}

// After an orderly end the figures stay, but nothing may make them look live.
void TestCalibrationWidget::normalCloseMutesReadouts()
{
    QFETCH(int, code);
    connectTo(*widget, *receiver);
    receiver->sendText(statusMessage(95, 3, 1100000000));
    receiver->sendText(statusMessage(105, 3, 1100000000));
    QTRY_COMPARE(widget->merLabel()->text(), QStringLiteral("10.50 dB"));
    QVERIFY(!widget->session().snapshot().muted);
    QVERIFY(!widget->closedLabel()->isVisibleTo(widget.get()));
    const QString liveAverageStyle = widget->averageLabel()->styleSheet();

    receiver->sendClose(quint16(code));
    QTRY_VERIFY(widget->session().snapshot().muted);
    QCOMPARE(widget->session().snapshot().view, ViewState::Readouts);
    QCOMPARE(widget->merLabel()->text(), QStringLiteral("10.50 dB"));
    QCOMPARE(widget->stateLabel()->text(), QStringLiteral("Lock DVB-S"));
    QCOMPARE(widget->session().merSamples().size(), std::size_t(2));
    const QString grey = CalibrationWidget::staleColor().name();
    for (const QLabel *row :
        { widget->merLabel(), widget->averageLabel(), widget->stateLabel(), widget->frequencyLabel() })
        QVERIFY2(row->styleSheet().contains(grey), qPrintable(row->styleSheet()));
    QVERIFY(widget->closedLabel()->isVisibleTo(widget.get()));
    QCOMPARE(widget->closedLabel()->text(), QStringLiteral("Receiver closed the connection"));
    QTRY_VERIFY(!widget->session().connection().socket());

    // A refresh alone brings nothing new: the figures stay muted until the
    // new connection delivers.
    connectTo(*widget, *receiver);
    QVERIFY(widget->session().snapshot().muted);
    receiver->sendText(statusMessage(110, 4, 1100000000));
    QTRY_COMPARE(widget->merLabel()->text(), QStringLiteral("11.00 dB"));
    QVERIFY(!widget->session().snapshot().muted);
    QVERIFY(!widget->closedLabel()->isVisibleTo(widget.get()));
    QVERIFY(!widget->merLabel()->styleSheet().contains(grey));
    QCOMPARE(widget->averageLabel()->styleSheet(), liveAverageStyle);
}

void TestCalibrationWidget::broken_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addRow("reset") << QStringLiteral("reset") << QByteArray();
    QTest::addRow("closed without close frame") << QStringLiteral("fin") << QByteArray();
    QTest::addRow("server gone") << QStringLiteral("server") << QByteArray();
    const auto close
        = [](quint16 code) { return FakeReceiver::frame(0x8, QByteArray(1, char(code >> 8)) + char(code & 0xFF)); };
    QTest::addRow("peer closes with 1002") << QStringLiteral("raw") << close(1002);
    QTest::addRow("peer closes with 1007") << QStringLiteral("raw") << close(1007);
    QTest::addRow("peer closes with 1009") << QStringLiteral("raw") << close(1009);
    // Qt closes these itself, with its own close frame.
    const QByteArray oversized = R"({"p":")" + QByteArray(300 * 1024, 'x') + R"("})";
    QTest::addRow("message over the limit") << QStringLiteral("raw") << FakeReceiver::frame(0x1, oversized);
    QTest::addRow("invalid UTF-8") << QStringLiteral(
        "raw") << FakeReceiver::frame(0x1, R"({"packet":{"rx":{"mer":1,"f":")" + QByteArray("\xC3\x28") + "\"}}}");
}

void TestCalibrationWidget::broken()
{
    QFETCH(QString, how);
    QFETCH(QByteArray, bytes);
    connectTo(*widget, *receiver);
    receiver->sendText(statusMessage(123));
    QTRY_COMPARE(widget->session().snapshot().view, ViewState::Readouts);

    if (how == QLatin1String("server"))
        receiver->close();
    else if (how == QLatin1String("raw"))
        receiver->sendRaw(bytes);
    else
        receiver->drop(how == QLatin1String("reset"));
    QTRY_COMPARE(widget->session().snapshot().view, ViewState::NoData);
    QCOMPARE(widget->statusLabel()->text(), QStringLiteral("No Data Received"));
    QCOMPARE(widget->session().merSamples().size(), std::size_t(1));
    QTRY_COMPARE(liveSockets(*widget), 0);
}

void TestCalibrationWidget::refreshKeepsReadoutsUntilNewConnectionSpeaks()
{
    connectTo(*widget, *receiver);
    receiver->sendText(statusMessage(123));
    QTRY_COMPARE(widget->session().snapshot().view, ViewState::Readouts);
    QWebSocket *first = widget->session().connection().socket();

    QSignalSpy handshakes(receiver.get(), &FakeReceiver::handshakeDone);
    widget->setHost(receiver->url());
    QVERIFY(widget->session().connection().socket() != first);
    QCOMPARE(widget->session().snapshot().view, ViewState::Readouts);
    QCOMPARE(widget->merLabel()->text(), QStringLiteral("12.30 dB"));
    QTRY_COMPARE(handshakes.size(), 1);
    QTest::qWait(50);
    QCOMPARE(widget->merLabel()->text(), QStringLiteral("12.30 dB"));

    receiver->sendText(statusMessage(150));
    QTRY_COMPARE(widget->merLabel()->text(), QStringLiteral("15.00 dB"));
    QCOMPARE(receiver->openConnections(), 1);
}

void TestCalibrationWidget::refreshDoesNotCountMessageAgain()
{
    connectTo(*widget, *receiver);
    receiver->sendText(statusMessage(123));
    QTRY_COMPARE(widget->session().snapshot().view, ViewState::Readouts);

    for (int i = 0; i < 3; ++i)
        widget->setHost(receiver->url());
    // Only the last of them is still open, so the close reaches the view.
    QTRY_COMPARE(widget->session().connection().socket()->state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(receiver->openConnections(), 1);
    receiver->sendClose(1000);
    QTRY_VERIFY(widget->session().snapshot().muted);
    QCOMPARE(widget->session().merSamples().size(), std::size_t(1));
    QCOMPARE(widget->session().snapshot().presented, 1u);
    QCOMPARE(widget->session().snapshot().view, ViewState::Readouts);
}

void TestCalibrationWidget::statisticsSurviveAddressChange()
{
    connectTo(*widget, *receiver);
    receiver->sendText(statusMessage(100));
    receiver->sendText(statusMessage(110));
    QTRY_COMPARE(widget->session().merSamples().size(), std::size_t(2));

    FakeReceiver other;
    QVERIFY(other.listen());
    connectTo(*widget, other);
    other.sendText(statusMessage(120));
    QTRY_COMPARE(widget->session().merSamples().size(), std::size_t(3));
    QCOMPARE(widget->averageLabel()->text(), QStringLiteral("11 dB"));

    // Emptying the address shows "Not Connected"; the figures are kept.
    widget->setHost(QString());
    QCOMPARE(widget->session().snapshot().view, ViewState::NotConnected);
    QCOMPARE(widget->session().merSamples().size(), std::size_t(3));
}

void TestCalibrationWidget::noSocketsPileUp()
{
    connectTo(*widget, *receiver);
    for (int i = 0; i < 100; ++i)
        widget->setHost(receiver->url());
    QTRY_COMPARE(liveSockets(*widget), 1);
    QTRY_COMPARE(receiver->openConnections(), 1);
    receiver->sendText(statusMessage(50));
    QTRY_COMPARE(widget->session().snapshot().view, ViewState::Readouts);
}

void TestCalibrationWidget::largeMessageUnderCapIsRead()
{
    connectTo(*widget, *receiver);
    // Close to the 256 KiB cap.
    const QByteArray padding(250 * 1024, 'x');
    receiver->sendText(R"({"padding":")" + padding + R"(","packet":{"rx":{"mer":321,"demod_state":3}}})");
    QTRY_COMPARE(widget->session().snapshot().view, ViewState::Readouts);
    QCOMPARE(widget->merLabel()->text(), QStringLiteral("32.10 dB"));
}

QUARNEL_TEST_MAIN(TestCalibrationWidget)
#include "tst_calibration_widget.moc"
