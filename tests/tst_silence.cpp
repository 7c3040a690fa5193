// A receiver that falls silent with its connection open, and the meter
// reconnecting by itself: the session against a loopback peer, first on a
// clock the test moves by hand (so that minutes of silence take none), then
// on the real clock against a peer that closes, resets, hangs and goes away.
#include "manual_time.h"
#include "monitor_server.h"
#include "monitor_session.h"
#include "readings_record.h"
#include "status_messages.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace monitor;
using testsupport::ManualTime;
using testsupport::statusMessage;

namespace {

MonitorSnapshot snapshotAt(const QSignalSpy &spy, qsizetype index)
{
    return spy.at(index).at(0).value<MonitorSnapshot>();
}

qsizetype countOf(const QSignalSpy &spy, SessionEvent event, qsizetype from = 0)
{
    qsizetype count = 0;
    for (qsizetype i = from; i < spy.size(); ++i)
        count += snapshotAt(spy, i).event == event;
    return count;
}

} // namespace

class TestSilence : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void silenceRule_data();
    void silenceRule();
    void silenceIsCountedOnce();
    void nothingRunsWithoutAShownMessage_data();
    void nothingRunsWithoutAShownMessage();
    void silenceInTheRecord();
    void silenceOverAnUnreadableMessage();

    void reconnectSchedule();
    void reconnectAfterSilence();
    void handshakeNeverAnswered();
    void switchedOnWithoutAConnection();
    void unusableAddressIsNeverRetried_data();
    void unusableAddressIsNeverRetried();
    void offNothingReconnects();

    void realPeerRecovers();

private:
    void connectSession();
    // Sends one status message and waits until it is shown.
    void send(double mer = 117);
    // Waits until a snapshot made by `event` has come since the first `from`.
    bool waitFor(SessionEvent event, qsizetype from, int ms = 5000);
    MonitorSnapshot last() const { return session->snapshot(); }

    ManualTime time;
    std::unique_ptr<MonitorServer> server;
    std::unique_ptr<MonitorSession> session;
    std::unique_ptr<QSignalSpy> snapshots;
};

void TestSilence::init()
{
    time = ManualTime();
    server = std::make_unique<MonitorServer>();
    QVERIFY(server->listen());
    session = std::make_unique<MonitorSession>(nullptr, time.clock(), time.alarms());
    snapshots = std::make_unique<QSignalSpy>(session.get(), &MonitorSession::snapshotChanged);
}

void TestSilence::cleanup()
{
    snapshots.reset();
    session.reset();
    server.reset();
}

bool TestSilence::waitFor(SessionEvent event, qsizetype from, int ms)
{
    return QTest::qWaitFor([&] { return countOf(*snapshots, event, from) > 0; }, ms);
}

void TestSilence::connectSession()
{
    const qsizetype from = snapshots->size();
    session->setHost(server->url());
    QVERIFY2(waitFor(SessionEvent::Connected, from), "no handshake");
    QTRY_VERIFY(server->latest());
}

void TestSilence::send(double mer)
{
    const qsizetype from = snapshots->size();
    server->sendText(statusMessage(mer));
    QVERIFY2(waitFor(SessionEvent::Message, from), "the message was not shown");
}

void TestSilence::silenceRule_data()
{
    QTest::addColumn<QList<int>>("gaps"); // ms between the messages sent
    QTest::addColumn<int>("silentAfter"); // ms after the last one

    QTest::addRow("ten a second: 3 s") << QList<int>(30, 100) << 3000;
    QTest::addRow("one a second: 3 s") << QList<int>(12, 1000) << 3000;
    QTest::addRow("one every 2 s: 6 s") << QList<int>(10, 2000) << 6000;
    QTest::addRow("irregular: three times the longest gap")
        << QList<int> { 300, 1700, 200, 900, 50, 1200, 400 } << 5100;
    // Eleven messages on, the long gap is no longer among the last ten.
    QTest::addRow("a long gap ages out") << (QList<int> { 2500 } + QList<int>(10, 100)) << 3000;
    QTest::addRow("a single message: 3 s") << QList<int>() << 3000;
}

void TestSilence::silenceRule()
{
    QFETCH(QList<int>, gaps);
    QFETCH(int, silentAfter);

    connectSession();
    send();
    for (int gap : gaps) {
        time.advance(gap);
        send();
    }
    QCOMPARE(countOf(*snapshots, SessionEvent::Silent), 0);
    const QDateTime lastMessage = time.now;

    time.advance(silentAfter - 1);
    QVERIFY2(!last().muted, "silent before its time");
    QCOMPARE(last().toneMer, std::optional<double>(11.7));
    time.advance(1);
    const MonitorSnapshot silent = last();
    QCOMPARE(silent.event, SessionEvent::Silent);
    QVERIFY(silent.muted);
    QCOMPARE(silent.silentSince, std::optional<QDateTime>(lastMessage));
    QCOMPARE(silent.staleNote, QStringLiteral("No message for %1 s").arg(silentAfter / 1000));
    QCOMPARE(silent.staleHint, QStringLiteral("F5 connects again"));
    QCOMPARE(silent.readoutsColor, RowColor::Muted);
    QCOMPARE(silent.averageColor, RowColor::Muted);
    // The figures stay: they are what the receiver last said.
    QCOMPARE(silent.mer, QStringLiteral("11.70 dB"));
    QVERIFY(!silent.toneMer);
    QVERIFY(silent.linkDown);
    QVERIFY(silent.dish.alert);
    QCOMPARE(silent.dish.headline, QStringLiteral("No messages"));
    QCOMPARE(silent.dish.mer, QStringLiteral("11.70 dB"));
    QCOMPARE(silent.dish.merColor, RowColor::Muted);
    QCOMPARE(silent.dish.peakColor, RowColor::Muted);
    // Screen readers are told too, in both views.
    QCOMPARE(silent.descriptions.mer, QStringLiteral("11.70 dB. ") + silent.staleNote);
    QVERIFY(silent.dish.merDescription.contains(QLatin1String("No messages. ") + silent.staleNote));

    // One message ends it at once.
    const qsizetype from = snapshots->size();
    send(121);
    QCOMPARE(snapshotAt(*snapshots, from).event, SessionEvent::Resumed);
    QVERIFY(!last().muted);
    QVERIFY(!last().linkDown);
    QVERIFY(!last().silentSince);
    QCOMPARE(last().toneMer, std::optional<double>(12.1));
    QCOMPARE(last().dish.headline, QStringLiteral("Lock DVB-S2"));
    QCOMPARE(last().dish.peakColor, RowColor::Normal);
    QCOMPARE(last().descriptions.mer, QStringLiteral("12.10 dB"));
}

void TestSilence::silenceIsCountedOnce()
{
    connectSession();
    send();
    time.advance(3000);
    QCOMPARE(last().event, SessionEvent::Silent);

    // The count under the figures moves each second, then each minute, and
    // nothing else wakes the meter meanwhile.
    qsizetype from = snapshots->size();
    time.advance(5000);
    QCOMPARE(last().staleNote, QStringLiteral("No message for 8 s"));
    QCOMPARE(snapshots->size() - from, 5);
    time.advance(52'000);
    QCOMPARE(last().staleNote, QStringLiteral("No message for 1 min"));
    from = snapshots->size();
    time.advance(119'000);
    QCOMPARE(last().staleNote, QStringLiteral("No message for 2 min"));
    QCOMPARE(snapshots->size() - from, 1);
    time.advance(1000);
    QCOMPARE(last().staleNote, QStringLiteral("No message for 3 min"));
    QCOMPARE(countOf(*snapshots, SessionEvent::Silent), 1);
    QCOMPARE(time.pending(), 1);
}

void TestSilence::nothingRunsWithoutAShownMessage_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("connected, no message yet") << QString();
    QTest::newRow("after an orderly close") << QStringLiteral("close");
    QTest::newRow("after the connection broke") << QStringLiteral("abort");
}

void TestSilence::nothingRunsWithoutAShownMessage()
{
    QFETCH(QString, how);
    connectSession();
    if (!how.isEmpty()) {
        send();
        const qsizetype from = snapshots->size();
        how == QLatin1String("close") ? server->close(ws::CloseCode::Normal) : server->abort();
        QVERIFY(waitFor(how == QLatin1String("close") ? SessionEvent::Ended : SessionEvent::Broken, from));
    }
    QCOMPARE(time.pending(), 0);
    const qsizetype from = snapshots->size();
    time.advance(600'000);
    QCOMPARE(snapshots->size(), from);
    QVERIFY(!last().silentSince);
}

void TestSilence::silenceInTheRecord()
{
    ReadingsRecord record;
    connect(session.get(), &MonitorSession::snapshotChanged, session.get(),
        [&record](const MonitorSnapshot &snapshot) { record.take(snapshot); });
    connectSession();
    send();
    time.advance(2000);
    send();
    time.advance(10'000);
    send();

    QStringList events;
    for (qsizetype i = 0; i < record.size(); ++i) {
        const RecordRow row = record.row(i);
        events << recordEventName(row.event, row.silentSeconds);
        if (row.event != RecordEvent::Reading)
            QVERIFY(row.mer.isEmpty() && row.average.isEmpty() && row.state.isEmpty() && row.frequency.isEmpty());
    }
    // A gap of 2 s makes this receiver silent after 6 s, said once however
    // long it lasts.
    QCOMPARE(events,
        QStringList({ "address changed", "connected", "reading", "reading", "no message for 6 s", "messages again",
            "reading" }));
}

void TestSilence::silenceOverAnUnreadableMessage()
{
    connectSession();
    send();
    const qsizetype from = snapshots->size();
    server->sendText("{ not json");
    QVERIFY(waitFor(SessionEvent::Unusable, from));
    // An unreadable message is still the receiver talking.
    time.advance(2999);
    QVERIFY(!last().muted);
    QCOMPARE(last().dish.headline, QStringLiteral("Unreadable message"));
    QVERIFY(!last().linkDown);
    time.advance(1);
    QVERIFY(last().muted);
    QVERIFY(last().linkDown);
    QCOMPARE(last().dish.headline, QStringLiteral("No messages"));
    QVERIFY(last().status.endsWith(QLatin1String("No message for 3 s")));
}

void TestSilence::reconnectSchedule()
{
    session->setAutoReconnect(true);
    connectSession();
    send();
    QCOMPARE(server->connectionCount(), 1);

    // The receiver goes away: each attempt is refused, and they back off.
    server->stopListening();
    qsizetype from = snapshots->size();
    server->abort();
    QVERIFY(waitFor(SessionEvent::Broken, from));
    QCOMPARE(last().reason, server->url() + QStringLiteral(": connection lost; reconnecting in 1 s, attempt 1"));
    QVERIFY(last().linkDown);

    QList<qint64> waits;
    QDateTime failedAt = time.now;
    for (int attempt = 1; attempt <= 8; ++attempt) {
        // Counted down each second until the attempt.
        const std::optional<QDateTime> next = time.nextRing();
        QVERIFY(next && failedAt.msecsTo(*next) <= 1000);
        qint64 waited = 0;
        from = snapshots->size();
        while (countOf(*snapshots, SessionEvent::Configured, from) == 0) {
            time.advance(100);
            waited += 100;
            QVERIFY2(waited <= 20'000, "no attempt");
        }
        waits << waited;
        QVERIFY2(waitFor(SessionEvent::Broken, from), "the attempt did not fail");
        QVERIFY2(server->openCount() <= 1, "two connections at once");
        failedAt = time.now;
    }
    QCOMPARE(waits, QList<qint64>({ 1000, 2000, 3000, 5000, 8000, 10000, 10000, 10000 }));
    QCOMPARE(last().reason, server->url() + QStringLiteral(": connection refused; reconnecting in 10 s, attempt 9"));
    time.advance(4000);
    QCOMPARE(last().reason, server->url() + QStringLiteral(": connection refused; reconnecting in 6 s, attempt 9"));

    // Back, and a message resets the schedule.
    QVERIFY(server->listen(server->port()));
    from = snapshots->size();
    time.advance(6000);
    QVERIFY(waitFor(SessionEvent::Connected, from));
    QTRY_VERIFY(server->latest());
    send();
    from = snapshots->size();
    server->close(ws::CloseCode::Normal);
    QVERIFY(waitFor(SessionEvent::Ended, from));
    QCOMPARE(last().staleNote, receiverClosedText);
    QCOMPARE(last().staleHint, QStringLiteral("Reconnecting in 1 s, attempt 1"));
    QCOMPARE(last().dish.detail, QStringLiteral("Reconnecting in 1 s, attempt 1"));
    const int before = server->connectionCount();
    time.advance(1000);
    QTRY_COMPARE(server->connectionCount(), before + 1);
}

void TestSilence::reconnectAfterSilence()
{
    session->setAutoReconnect(true);
    connectSession();
    send();
    time.advance(9999);
    QCOMPARE(server->connectionCount(), 1);
    QCOMPARE(last().staleHint, QStringLiteral("Reconnects by itself"));
    // Ten seconds without a word: the silent connection is let go first.
    time.advance(1);
    QTRY_COMPARE(server->openCount(), 0);
    QVERIFY(last().muted);
    QCOMPARE(last().staleHint, QStringLiteral("Reconnecting in 1 s, attempt 1"));
    const qsizetype from = snapshots->size();
    time.advance(1000);
    QVERIFY(waitFor(SessionEvent::Connected, from));
    QCOMPARE(server->connectionCount(), 2);
    // The average and the trend are kept, the figures still muted until the
    // receiver speaks again.
    QVERIFY(last().muted);
    QCOMPARE(last().samples, std::size_t(1));
    QTRY_VERIFY(server->latest());
    send();
    QVERIFY(!last().muted);
    QCOMPARE(last().samples, std::size_t(2));
}

// A peer that takes the connection and never answers the handshake says
// nothing either: given up after the same ten seconds, and tried again.
void TestSilence::handshakeNeverAnswered()
{
    QTcpServer mute;
    QVERIFY(mute.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> taken;
    connect(&mute, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = mute.nextPendingConnection())
            taken << socket;
    });
    session->setAutoReconnect(true);
    session->setHost(QStringLiteral("ws://127.0.0.1:%1").arg(mute.serverPort()));
    QTRY_COMPARE(taken.size(), 1);
    time.advance(9999);
    QCOMPARE(taken.size(), 1);
    time.advance(1);
    QTRY_COMPARE(taken.first()->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(last().reason,
        QStringLiteral("ws://127.0.0.1:%1: nothing arrived for 10 s; reconnecting in 1 s, attempt 1")
            .arg(mute.serverPort()));
    time.advance(1000);
    QTRY_COMPARE(taken.size(), 2);
}

void TestSilence::switchedOnWithoutAConnection()
{
    connectSession();
    send();
    const qsizetype from = snapshots->size();
    server->close(ws::CloseCode::Normal);
    QVERIFY(waitFor(SessionEvent::Ended, from));
    time.advance(60'000);
    QCOMPARE(server->connectionCount(), 1);

    session->setAutoReconnect(true);
    QTRY_COMPARE(server->connectionCount(), 2);
    QCOMPARE(last().staleHint, QStringLiteral("Connecting, attempt 1"));
}

void TestSilence::unusableAddressIsNeverRetried_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << QString();
    QTest::newRow("not ws") << QStringLiteral("http://127.0.0.1:1");
}

void TestSilence::unusableAddressIsNeverRetried()
{
    QFETCH(QString, address);
    session->setAutoReconnect(true);
    session->setHost(address);
    QCOMPARE(last().view, ViewState::NotConnected);
    QCOMPARE(time.pending(), 0);
    const qsizetype from = snapshots->size();
    time.advance(600'000);
    QCOMPARE(snapshots->size(), from);
}

void TestSilence::offNothingReconnects()
{
    connectSession();
    send();
    qsizetype from = snapshots->size();
    server->close(ws::CloseCode::Normal);
    QVERIFY(waitFor(SessionEvent::Ended, from));
    time.advance(600'000);
    QCOMPARE(server->connectionCount(), 1);

    // Switched on and off again: nothing left pending.
    session->setAutoReconnect(true);
    QTRY_COMPARE(server->connectionCount(), 2);
    QTRY_VERIFY(server->latest());
    from = snapshots->size();
    server->abort();
    QVERIFY(waitFor(SessionEvent::Broken, from));
    session->setAutoReconnect(false);
    QCOMPARE(time.pending(), 0);
    time.advance(600'000);
    QCOMPARE(server->connectionCount(), 2);
    QCOMPARE(last().reason, server->url() + QStringLiteral(": connection lost"));
}

// On the real clock, with the meter's own timers: what a person at the dish
// meets when the receiver closes, resets, hangs or is down for a while.
void TestSilence::realPeerRecovers()
{
    snapshots.reset();
    session = std::make_unique<MonitorSession>();
    QSignalSpy spy(session.get(), &MonitorSession::snapshotChanged);
    session->setAutoReconnect(true);
    session->setHost(server->url());
    QTRY_VERIFY(server->latest());

    const auto recovers = [&](const char *what, int withinMs) {
        const int before = server->connectionCount();
        // The schedule itself is checked on the hand-moved clock; here the
        // wall clock only bounds the wait, with room for a loaded machine.
        QVERIFY2(QTest::qWaitFor([&] { return server->connectionCount() > before && server->latest(); }, 3 * withinMs),
            what);
        QTRY_COMPARE(server->openCount(), 1);
        const qsizetype from = spy.size();
        server->sendText(statusMessage(117));
        QTRY_VERIFY2(countOf(spy, SessionEvent::Message, from) > 0, what);
        QVERIFY(!session->snapshot().muted);
    };
    server->sendText(statusMessage(117));
    QTRY_VERIFY(countOf(spy, SessionEvent::Message) > 0);

    server->close(ws::CloseCode::Normal);
    recovers("after an orderly close", 2000);
    server->abort();
    recovers("after a reset", 2000);
    // Silent with the connection open: muted, then let go and made again.
    QTRY_VERIFY_WITH_TIMEOUT(session->snapshot().muted, 3 * 4000);
    recovers("after a silence", 15'000);
    // Down for 8 s, then back on the same port.
    server->stopListening();
    server->abort();
    QTRY_COMPARE(server->openCount(), 0);
    QTest::qWait(8000);
    QVERIFY(server->listen(server->port()));
    recovers("after the receiver was down for 8 s", 15'000);
}

QTEST_GUILESS_MAIN(TestSilence)
#include "tst_silence.moc"
