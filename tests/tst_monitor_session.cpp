// The rules of what the meter shows, without a window: a monitor session
// against a real WebSocket peer on loopback, read through its snapshots; and
// how an address is written where it may be read, its password hidden.
#include "ci_rule.h"
#include "fake_receiver.h"
#include "monitor_server.h"
#include "monitor_session.h"
#include "receiver_address.h"
#include "status_messages.h"

#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>

using namespace monitor;
using testsupport::statusMessage;

// Lets an optional figure be a column of test data, which addColumn and QFETCH look up by its
// metatype. The macro has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// A clock the test moves by hand.
struct ManualClock
{
    // Fixed and in UTC, so neither the day of the run nor the machine's time zone can change a
    // result.
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    MerStatistics::Clock function()
    {
        // The function keeps a pointer to this clock. Moving the time of the same object is
        // therefore seen by the session at once, but a clock that is destroyed or relocated would
        // leave the pointer dangling.
        return [this] { return now; };
    }
};

// Whether this process can reach nothing but itself: no interface other than
// loopback is up, so a connection to any other address fails at once and no
// packet leaves the machine.
bool onlyLoopback()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    // An interface passes if it is loopback or if it is down. An empty list passes too, since
    // all_of holds for no elements.
    return std::all_of(interfaces.cbegin(), interfaces.cend(), [](const QNetworkInterface &interface) {
        return interface.flags().testFlag(QNetworkInterface::IsLoopBack)
            || !interface.flags().testFlag(QNetworkInterface::IsUp);
    });
}

} // namespace

// Each test, and each row of a table, gets a fresh server, session and spy from init(). Most tests
// then connect, run steps written as short texts through act(), and compare the session's
// snapshot. The spy keeps every published snapshot in order, so a position in it marks a moment:
// helpers note its size before acting and look only at what came after.
class TestMonitorSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stateTable_data();
    void stateTable();
    void dishLines_data();
    void dishLines();
    void addressesThatCannotBeOpened_data();
    void addressesThatCannotBeOpened();
    void unreachableReceiverShowsNoData_data();
    void unreachableReceiverShowsNoData();
    void reasonForNoData_data();
    void reasonForNoData();
    void httpServerOnThePort();
    void refusedPortIsRefused();
    void averageTurnsGreenAtExactlyTheFullWindow();
    void refreshCountsNoMessageTwice();
    void statisticsSurviveAddressChange();
    void peakHold();
    void trendGainsPointsOnTheClock();
    void eventsOfASnapshot();
    void redaction_data();
    void redaction();

private:
    // Points the session at the server and waits for the handshake.
    void connectSession();
    // Runs one step of a script and waits until the session has reacted.
    void act(const QString &step);
    // Waits for a snapshot made by `event` after the first `from` ones.
    bool waitFor(SessionEvent event, qsizetype from);

    // Declared before the session, so it is destroyed after it: the session holds a function that
    // points into this object.
    ManualClock clock;
    std::unique_ptr<MonitorServer> server;
    std::unique_ptr<MonitorSession> session;
    std::unique_ptr<QSignalSpy> snapshots;
};

void TestMonitorSession::init()
{
    // Assigned in place, which resets the time but keeps the object's address.
    clock = ManualClock();
    server = std::make_unique<MonitorServer>();
    QVERIFY(server->listen());
    session = std::make_unique<MonitorSession>(nullptr, clock.function());
    // The spy is attached before any address is set, so index 0 is the first snapshot of the
    // test's own doing.
    snapshots = std::make_unique<QSignalSpy>(session.get(), &MonitorSession::snapshotChanged);
}

void TestMonitorSession::cleanup()
{
    // Taken down in the reverse order of init(): the spy before the session it watches, and the
    // session before the server, so that the server's end cannot raise one more event in a live
    // session.
    snapshots.reset();
    session.reset();
    server.reset();
}

bool TestMonitorSession::waitFor(SessionEvent event, qsizetype from)
{
    // All snapshots from the mark onwards are searched, not just the newest, because another event
    // may have followed the wanted one before this runs.
    const auto seen = [&] {
        for (qsizetype i = from; i < snapshots->size(); ++i) {
            if (snapshots->at(i).at(0).value<MonitorSnapshot>().event == event)
                return true;
        }
        return false;
    };
    // qWaitFor keeps the event loop running, which the sockets of both ends need, as they live in
    // this thread. It returns at once if the event has already come, and false after five seconds.
    return QTest::qWaitFor(seen, 5000);
}

void TestMonitorSession::connectSession()
{
    // Noted before setHost, which publishes a snapshot before it returns; a mark taken later could
    // miss events.
    const qsizetype from = snapshots->size();
    session->setHost(server->url());
    QVERIFY2(waitFor(SessionEvent::Connected, from), "no handshake");
    // The handshake has two ends. The server's is awaited as well, so that a step sent right
    // afterwards has a peer to go to.
    QTRY_VERIFY(server->latest());
}

// A step is a verb and its numbers, parted by single spaces: "send 123 3" sends a MER of 12.3 dB
// with state 3, "close 1000" closes with that code. A failed check in here leaves only this
// function, not the test that called it; the table tests therefore ask currentTestFailed() after
// each step. A new verb needs its own wait, or the next step would race with the session.
void TestMonitorSession::act(const QString &step)
{
    const qsizetype from = snapshots->size();
    const QStringList words = step.split(u' ');
    const QString verb = words.at(0);
    if (verb == QLatin1String("send")) {
        // With one number the state is left to statusMessage; the dish table shows that it then
        // reads as a DVB-S2 lock.
        server->sendText(words.size() > 2 ? statusMessage(words.at(1).toDouble(), words.at(2).toInt())
                                          : statusMessage(words.at(1).toDouble()));
        QVERIFY2(waitFor(SessionEvent::Message, from), qPrintable(step));
    } else if (verb == QLatin1String("garbage") || verb == QLatin1String("binary")) {
        // Two ways to be unusable: text that is not JSON, and a well-formed message in a binary
        // frame, where the kind of frame alone is at fault.
        verb == QLatin1String("garbage") ? server->sendText("{ not json") : server->sendBinary(statusMessage(100));
        QVERIFY2(waitFor(SessionEvent::Unusable, from), qPrintable(step));
    } else if (verb == QLatin1String("close")) {
        const int code = words.at(1).toInt();
        server->close(ws::CloseCode(code));
        // Of the codes the scripts use, 1000 and 4000 must end the connection in order, while
        // 1002, a protocol error, must count as a break.
        const bool orderly = code != int(ws::CloseCode::ProtocolError);
        QVERIFY2(waitFor(orderly ? SessionEvent::Ended : SessionEvent::Broken, from), qPrintable(step));
    } else if (verb == QLatin1String("abort")) {
        server->abort();
        QVERIFY2(waitFor(SessionEvent::Broken, from), qPrintable(step));
    } else if (verb == QLatin1String("refresh")) {
        // Setting the same address again is what a refresh amounts to: the session connects anew,
        // and the step ends when the new handshake is done.
        connectSession();
    } else if (verb == QLatin1String("unopenable")) {
        // Nothing to wait for: an address that cannot be opened is judged inside setHost, without
        // the network.
        session->setHost(QStringLiteral("http://127.0.0.1:1"));
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

void TestMonitorSession::stateTable_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<ViewState>("view");
    QTest::addColumn<QString>("status"); // first line of the page's text
    QTest::addColumn<QString>("mer");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<RowColor>("averageColor");
    QTest::addColumn<std::optional<double>>("toneMer");

    // An empty optional means there is no MER for the tone to follow, which differs from a MER of
    // 0 dB.
    const std::optional<double> silent;
    const QString noText;
    const QString unusable = QStringLiteral("The receiver sent a status message that cannot be read.");
    QTest::addRow("connected, nothing yet") << QStringList {} << ViewState::NoData << QStringLiteral("No Data Received")
                                            << noText << false << RowColor::Filling << silent;
    QTest::addRow("a message") << QStringList { "send 123" } << ViewState::Readouts << noText
                               << QStringLiteral("12.30 dB") << false << RowColor::Filling
                               << std::optional<double>(12.3);
    // -15 reaches both the text and the tone as -1.5 dB. The average still has to be present,
    // though it has no sample to be made of.
    QTest::addRow("negative MER: shown and followed, not averaged")
        << QStringList { "send -15" } << ViewState::Readouts << noText << QStringLiteral("-1.50 dB") << false
        << RowColor::Filling << std::optional<double>(-1.5);
    QTest::addRow("unusable after a message") << QStringList { "send 123", "garbage" } << ViewState::Unusable
                                              << unusable << noText << false << RowColor::Filling << silent;
    QTest::addRow("binary message") << QStringList { "send 123", "binary" } << ViewState::Unusable << unusable << noText
                                    << false << RowColor::Filling << silent;
    QTest::addRow("next message after an unusable one")
        << QStringList { "garbage", "send 80" } << ViewState::Readouts << noText << QStringLiteral("8.00 dB") << false
        << RowColor::Filling << std::optional<double>(8.0);
    // Muting splits what a message brought: the texts stay on view, but the tone loses its figure,
    // so nothing goes on sounding for a receiver that has left.
    QTest::addRow("orderly close keeps the figures, muted")
        << QStringList { "send 123", "close 1000" } << ViewState::Readouts << noText << QStringLiteral("12.30 dB")
        << true << RowColor::Muted << silent;
    QTest::addRow("application close code is orderly too")
        << QStringList { "send 123", "close 4000" } << ViewState::Readouts << noText << QStringLiteral("12.30 dB")
        << true << RowColor::Muted << silent;
    // Compare with the row before: the close code alone decides between keeping the figures muted
    // and dropping them.
    QTest::addRow("close for a protocol error breaks")
        << QStringList { "send 123", "close 1002" } << ViewState::NoData << QStringLiteral("No Data Received") << noText
        << false << RowColor::Filling << silent;
    QTest::addRow("connection dropped") << QStringList { "send 123", "abort" } << ViewState::NoData
                                        << QStringLiteral("No Data Received") << noText << false << RowColor::Filling
                                        << silent;
    QTest::addRow("refresh keeps the readouts live")
        << QStringList { "send 123", "refresh" } << ViewState::Readouts << noText << QStringLiteral("12.30 dB") << false
        << RowColor::Filling << std::optional<double>(12.3);
    // A new connection does not make old figures live again; the next row shows that a message
    // does. The row before differs only in the close, without which a refresh leaves the readouts
    // unmuted.
    QTest::addRow("refresh after a close stays muted")
        << QStringList { "send 123", "close 1000", "refresh" } << ViewState::Readouts << noText
        << QStringLiteral("12.30 dB") << true << RowColor::Muted << silent;
    QTest::addRow("a message after a close is live again")
        << QStringList { "send 123", "close 1000", "refresh", "send 150" } << ViewState::Readouts << noText
        << QStringLiteral("15.00 dB") << false << RowColor::Filling << std::optional<double>(15.0);
    // The muted flag is set here although there are no readouts to mute; it changes the second
    // line of the status instead. The MER text and the average's colour in rows without readouts
    // are fillers, since stateTable() compares them only when the view is Readouts.
    QTest::addRow("unusable, then closed") << QStringList { "garbage", "close 1000" } << ViewState::Unusable << unusable
                                           << noText << true << RowColor::Filling << silent;
    QTest::addRow("readouts, then an address that cannot be opened")
        << QStringList { "send 123", "unopenable" } << ViewState::NotConnected << QStringLiteral("Not Connected")
        << noText << false << RowColor::Filling << silent;
}

void TestMonitorSession::stateTable()
{
    QFETCH(QStringList, script);
    QFETCH(ViewState, view);
    QFETCH(QString, status);
    QFETCH(QString, mer);
    QFETCH(bool, muted);
    QFETCH(RowColor, averageColor);
    QFETCH(std::optional<double>, toneMer);

    connectSession();
    for (const QString &step : std::as_const(script)) {
        act(step);
        // Without this a script would go on after a failed step, and the later failures would hide
        // the first one.
        if (QTest::currentTestFailed())
            return;
    }

    const MonitorSnapshot &shown = session->snapshot();
    QCOMPARE(shown.view, view);
    // Only the first line is in the table. The unusable view has a second one, checked further
    // down because it depends on whether the connection is closed.
    QCOMPARE(shown.status.section(u'\n', 0, 0), status);
    QCOMPARE(shown.muted, muted);
    QCOMPARE(shown.toneMer, toneMer);
    // The figures come with the texts they were made from, and go with them.
    QCOMPARE(shown.merTenths.has_value(), view == ViewState::Readouts);
    // Number and text must appear and vanish together; a consumer can then take either one as the
    // sign that there are readouts.
    QCOMPARE(shown.averageDb.has_value(), view == ViewState::Readouts);
    if (view == ViewState::Readouts) {
        // The texts are made again from the raw figures with the same formatters, so a snapshot
        // that mixes two messages would be caught.
        QCOMPARE(formatMer(*shown.merTenths), shown.mer);
        QCOMPARE(formatAverage(*shown.averageDb), shown.average);
        QCOMPARE(demodStateName(shown.demodState), shown.state);
        QCOMPARE(formatFrequency(shown.frequencyHz), shown.frequency);
        QCOMPARE(shown.mer, mer);
        QCOMPARE(shown.averageColor, averageColor);
        QCOMPARE(shown.readoutsColor, muted ? RowColor::Muted : RowColor::Normal);
    }
    // Section 1 to the end is everything after the first line break: what is being waited for, or
    // that the receiver is gone.
    if (view == ViewState::Unusable)
        QCOMPARE(shown.status.section(u'\n', 1),
            muted ? QStringLiteral("Receiver closed the connection") : QStringLiteral("Waiting for the next one."));
    // Every snapshot published is the one the session holds afterwards.
    QCOMPARE(snapshots->constLast().at(0).value<MonitorSnapshot>().presented, shown.presented);
}

// The dish lines follow other rules than the page above: an unreadable message leaves the last
// figures on show under a notice, where the page replaces them. An empty MER text in a row stands
// for no figures at all. A detail may hold %1 for the server's address, which is not known until
// the server listens.
void TestMonitorSession::dishLines_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("mer"); // empty: no figures, a page
    QTest::addColumn<QString>("headline");
    QTest::addColumn<bool>("alert");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<RowColor>("merColor");
    QTest::addColumn<RowColor>("averageColor");

    const QString none;
    const QString frequency = QStringLiteral("1296000000 Hz");
    const QString closed = QStringLiteral("Connection closed");
    const QString again = QStringLiteral("F5 connects again");
    const QString unreadable = QStringLiteral("Unreadable message");
    const QString next = QStringLiteral("Waiting for the next one");
    const auto muted = RowColor::Muted;
    QTest::addRow("locked: the state, the frequency below")
        << QStringList { "send 123" } << QStringLiteral("12.30 dB") << QStringLiteral("Lock DVB-S2") << false
        << frequency << RowColor::Normal << RowColor::Filling;
    QTest::addRow("DVB-S lock") << QStringList { "send 123 3" } << QStringLiteral("12.30 dB")
                                << QStringLiteral("Lock DVB-S") << false << frequency << RowColor::Normal
                                << RowColor::Filling;
    // The first message supplies the one sample, 12.3. The second replaces the MER on show but
    // adds nothing to the average, which therefore stays at 12.30 dB.
    QTest::addRow("hunting: no lock, and the figures look it")
        << QStringList { "send 123", "send -23 1" } << QStringLiteral("-2.30 dB") << QStringLiteral("No lock") << true
        << QStringLiteral("Hunting \u00B7 ") + frequency << muted << muted;
    // 4.5 dB counts as a sample even without a lock: only the sign of the reading decides, so the
    // average here must read 4.50 dB.
    QTest::addRow("a header is no lock yet")
        << QStringList { "send 45 2" } << QStringLiteral("4.50 dB") << QStringLiteral("No lock") << true
        << QStringLiteral("Header \u00B7 ") + frequency << muted << muted;
    QTest::addRow("initializing") << QStringList { "send 5 0" } << QStringLiteral("0.50 dB")
                                  << QStringLiteral("No lock") << true
                                  << QStringLiteral("Initializing \u00B7 ") + frequency << muted << muted;
    // An unknown code is neither a lock nor the lack of one, so it raises no alert and mutes
    // nothing.
    QTest::addRow("a state without a name claims nothing")
        << QStringList { "send 123 7" } << QStringLiteral("12.30 dB") << QStringLiteral("State unknown") << false
        << frequency << RowColor::Normal << RowColor::Filling;
    // The first code past the names, where a table read one too far would
    // find something.
    QTest::addRow("the code just past the names")
        << QStringList { "send 123 5" } << QStringLiteral("12.30 dB") << QStringLiteral("State unknown") << false
        << frequency << RowColor::Normal << RowColor::Filling;
    // A receiver that is gone says so over whatever the lock was.
    QTest::addRow("closed while hunting: the close wins")
        << QStringList { "send 123", "send -23 1", "close 1000" } << QStringLiteral("-2.30 dB") << closed << true
        << again << muted << muted;
    QTest::addRow("lock found again") << QStringList { "send -23 1", "send 123" } << QStringLiteral("12.30 dB")
                                      << QStringLiteral("Lock DVB-S2") << false << frequency << RowColor::Normal
                                      << RowColor::Filling;
    QTest::addRow("closed: the last figures, muted")
        << QStringList { "send 123", "close 1000" } << QStringLiteral("12.30 dB") << closed << true << again << muted
        << muted;
    QTest::addRow("unreadable: a notice over the last figures")
        << QStringList { "send 123", "garbage" } << QStringLiteral("12.30 dB") << unreadable << true << next << muted
        << muted;
    QTest::addRow("binary: the same") << QStringList { "send 123", "binary" } << QStringLiteral("12.30 dB")
                                      << unreadable << true << next << muted << muted;
    // The close is the later and graver news, so it replaces the notice about the message; the
    // figures from before both are still there.
    QTest::addRow("unreadable, then closed") << QStringList { "send 123", "garbage", "close 1000" }
                                             << QStringLiteral("12.30 dB") << closed << true << again << muted << muted;
    // With no figures to put a notice over, the same words fill a page. The alert flag stays set,
    // unlike on the two other kinds of page below.
    QTest::addRow("unreadable before any figures: a page")
        << QStringList { "garbage" } << none << unreadable << true << next << RowColor::Normal << RowColor::Filling;
    QTest::addRow("nothing yet: the page and its reason")
        << QStringList {} << none << QStringLiteral("No Data Received") << false
        << QStringLiteral("%1: connected, waiting for the first message") << RowColor::Normal << RowColor::Filling;
    // A break clears the figures even when an unreadable message came first, whereas an orderly
    // close in the same place keeps them.
    QTest::addRow("broken: the figures are gone")
        << QStringList { "send 123", "garbage", "abort" } << none << QStringLiteral("No Data Received") << false
        << QStringLiteral("%1: connection lost") << RowColor::Normal << RowColor::Filling;
    QTest::addRow("an address that cannot be opened")
        << QStringList { "send 123", "unopenable" } << none << QStringLiteral("Not Connected") << false
        << QStringLiteral("The address must begin with ws:// or wss://, e.g. ws://192.168.1.100:8080")
        << RowColor::Normal << RowColor::Filling;
}

void TestMonitorSession::dishLines()
{
    QFETCH(QStringList, script);
    QFETCH(QString, mer);
    QFETCH(QString, headline);
    QFETCH(bool, alert);
    QFETCH(QString, detail);
    QFETCH(RowColor, merColor);
    QFETCH(RowColor, averageColor);

    connectSession();
    for (const QString &step : std::as_const(script)) {
        act(step);
        if (QTest::currentTestFailed())
            return;
    }

    const DishLines &dish = session->snapshot().dish;
    QCOMPARE(dish.figures, !mer.isEmpty());
    QCOMPARE(dish.mer, mer);
    QCOMPARE(dish.headline, headline);
    QCOMPARE(dish.alert, alert);
    // The placeholder is looked for first because arg() on a text without one prints a warning and
    // changes nothing.
    QCOMPARE(dish.detail, detail.contains(QLatin1String("%1")) ? detail.arg(server->url()) : detail);
    QCOMPARE(dish.merColor, merColor);
    QCOMPARE(dish.averageColor, averageColor);
    if (dish.figures) {
        QCOMPARE(dish.merCaption, QStringLiteral("MER"));
        QCOMPARE(dish.averageCaption, QStringLiteral("Average"));
        // Negative readings are not samples: the window holds the one 12.3.
        // One sample in every script: negative readings are not samples.
        QCOMPARE(dish.average, mer.startsWith(u'-') ? QStringLiteral("12.30 dB") : mer);
        // Holds only because each script that shows figures sends exactly one reading that is not
        // negative. A new row with two of them would need its own expected count and average.
        QCOMPARE(dish.averageProgress, QStringLiteral("1 / 200"));
    }
}

// Two kinds of mistake get two hints: a missing or wrong scheme, and a right scheme followed by
// something that is no host. The %1 becomes the port of a real listener, so that any attempt to
// connect after all would be noticed.
void TestMonitorSession::addressesThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("reason");
    const QString scheme = QStringLiteral("The address must begin with ws:// or wss://, e.g. ws://192.168.1.100:8080");
    const QString malformed
        = QStringLiteral("Not a valid address: ws:// or wss://, then the receiver's name or IP address");
    QTest::addRow("empty") << QString()
                           << "No receiver address: enter one with the gear, beginning with ws:// or wss://";
    QTest::addRow("http scheme") << QStringLiteral("http://127.0.0.1:%1") << scheme;
    QTest::addRow("no scheme") << QStringLiteral("127.0.0.1:%1") << scheme;
    // The scheme is fine here, so the hint about the scheme would mislead; the same goes for the
    // missing host below.
    QTest::addRow("unclosed IPv6 bracket") << QStringLiteral("ws://[::1:%1") << malformed;
    QTest::addRow("no host") << QStringLiteral("ws://:%1") << malformed;
}

void TestMonitorSession::addressesThatCannotBeOpened()
{
    QFETCH(QString, host);
    QFETCH(QString, reason);
    QTcpServer listener;
    // Port 0 lets the system choose a free one, so parallel runs do not collide.
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    if (host.contains(QLatin1String("%1")))
        host = host.arg(listener.serverPort());

    session->setHost(host);
    // Compared without waiting: the verdict must be in place when setHost returns.
    QCOMPARE(session->snapshot().view, ViewState::NotConnected);
    QCOMPARE(session->snapshot().status, QStringLiteral("Not Connected"));
    // Under it, what to type instead.
    QCOMPARE(session->snapshot().reason, reason);
    QVERIFY(!session->connection().socket());
    // Nothing is tried later either.
    QTest::qWait(50);
    QVERIFY(!listener.hasPendingConnections());
    QCOMPARE(session->snapshot().view, ViewState::NotConnected);
}

void TestMonitorSession::unreachableReceiverShowsNoData_data()
{
    QTest::addColumn<QString>("host");
    QTest::addRow("refused port") << QStringLiteral("ws://127.0.0.1:%1");
    // A documentation address: with only loopback there is no route to it.
    QTest::addRow("no route") << QStringLiteral("ws://192.0.2.1:8080");
}

// However the receiver cannot be reached, the address itself is fine, so the
// view says there is no data rather than that it cannot connect at all.
void TestMonitorSession::unreachableReceiverShowsNoData()
{
    QFETCH(QString, host);
    if (host.contains(QLatin1String("%1"))) {
        // The probe only finds a port that was free just now. It closes at the end of this block,
        // before the session tries the port, so nothing is listening there any more.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        host = host.arg(probe.serverPort());
    }
    // The refused port works on any machine. The other row needs a connection that fails at once,
    // which is certain only where no route leads outside; elsewhere a packet could leave and the
    // attempt could hang beyond the wait.
    if (QUrl(host).host() != QLatin1String("127.0.0.1") && !onlyLoopback())
        QUARNEL_MISSING("a network namespace with nothing but loopback (scripts/test makes one)");

    // Figures are put on show first; otherwise "No Data" would already be the view and its arrival
    // would prove nothing.
    connectSession();
    act(QStringLiteral("send 123"));
    const qsizetype from = snapshots->size();
    session->setHost(host);
    // The last figures stay until the failure is known.
    QCOMPARE(session->snapshot().view, ViewState::Readouts);
    QVERIFY(waitFor(SessionEvent::Broken, from));
    QCOMPARE(session->snapshot().view, ViewState::NoData);
    QCOMPARE(session->snapshot().status, QStringLiteral("No Data Received"));
    QVERIFY(!session->connection().socket());
    // Gives the session time to change its mind; the view and the failure must both be lasting.
    QTest::qWait(50);
    QCOMPARE(session->snapshot().view, ViewState::NoData);
}

void TestMonitorSession::reasonForNoData_data()
{
    QTest::addColumn<FakeReceiver::Handshake>("handshake");
    // Three forms: a value beginning with "silent" sends no status message first and then the
    // bytes after that word, if any; "drop" cuts the connection after a message; any other value
    // is raw bytes sent after a message.
    QTest::addColumn<QByteArray>("last"); // what the receiver sends after a message; empty: nothing
    QTest::addColumn<QString>("reason");
    // Builds a close frame, opcode 8, whose payload is the code with its high byte first: 1000 is
    // 0x03E8 and goes out as 03 E8.
    const auto close
        = [](quint16 code) { return FakeReceiver::frame(0x8, QByteArray(1, char(code >> 8)) + char(code & 0xFF)); };
    QTest::addRow("still connecting") << FakeReceiver::Handshake::Silent << QByteArray() << "connecting";
    QTest::addRow("handshake refused") << FakeReceiver::Handshake::Refuse << QByteArray()
                                       << "refused with HTTP status 403: check the user name and password";
    QTest::addRow("answer not HTTP") << FakeReceiver::Handshake::Malformed << QByteArray()
                                     << "not a WebSocket monitoring service (the answer is not HTTP): check the port";
    QTest::addRow("other subprotocol")
        << FakeReceiver::Handshake::AcceptOtherProtocol << QByteArray()
        << "not a WebSocket monitoring service (subprotocol \"chat\" was not offered): check the port";
    QTest::addRow("connected and silent")
        << FakeReceiver::Handshake::Accept << QByteArray("silent") << "connected, waiting for the first message";
    // No figures exist yet, so even an orderly close shows the page with its reason. After a
    // message the same code would have kept the readouts, muted.
    QTest::addRow("closed in order before any message")
        << FakeReceiver::Handshake::Accept << QByteArray("silent") + close(1000)
        << "the receiver closed the connection (code 1000)";
    QTest::addRow("closed for a protocol error")
        << FakeReceiver::Handshake::Accept << close(1002) << "closed with code 1002";
    // 300 * 1024 is 307200 bytes, above the 262144 of the limit the text names. The frame is a
    // text frame, so its size is the only thing wrong with it.
    QTest::addRow("message too large") << FakeReceiver::Handshake::Accept
                                       << FakeReceiver::frame(0x1, QByteArray(300 * 1024, 'x'))
                                       << "message too large (over 256 KiB)";
    QTest::addRow("dropped") << FakeReceiver::Handshake::Accept << QByteArray("drop") << "connection lost";
}

// Under "No Data Received", the address and what is known of it.
void TestMonitorSession::reasonForNoData()
{
    QFETCH(FakeReceiver::Handshake, handshake);
    QFETCH(QByteArray, last);
    QFETCH(QString, reason);

    FakeReceiver receiver;
    receiver.handshake = handshake;
    QVERIFY(receiver.listen());
    // The address carries a password so that each row also checks that the reason on screen shows
    // stars in its place and the user name as given.
    const QString address = QStringLiteral("ws://user:secret@127.0.0.1:%1").arg(receiver.port());
    const QString shown = QStringLiteral("ws://user:***@127.0.0.1:%1: ").arg(receiver.port()) + reason;
    session->setHost(address);
    // Without an accepted handshake no message can be sent, so the reason is all there is to wait
    // for. It is polled, since "connecting" may be shown before the final words.
    if (handshake != FakeReceiver::Handshake::Accept) {
        QTRY_COMPARE(session->snapshot().reason, shown);
        QCOMPARE(session->snapshot().view, ViewState::NoData);
        return;
    }
    // The peer must be there before anything is written to it.
    QTRY_COMPARE(receiver.openConnections(), 1);
    if (last.startsWith("silent")) {
        // Connected, and nothing readable has come yet.
        receiver.sendRaw(last.sliced(6));
        QTRY_COMPARE(session->snapshot().reason, shown);
        QCOMPARE(session->snapshot().view, ViewState::NoData);
        return;
    }
    receiver.sendText(statusMessage(100));
    // The readouts have to be seen first. NoData is also the view before any message, so the wait
    // for it below would otherwise succeed at once and test nothing.
    QTRY_COMPARE(session->snapshot().view, ViewState::Readouts);
    last == "drop" ? receiver.drop(true) : receiver.sendRaw(last);
    QTRY_COMPARE(session->snapshot().view, ViewState::NoData);
    QCOMPARE(session->snapshot().reason, shown);
}

// A web server where the monitoring service was expected: the reason points
// at the port, not at cables and firewalls.
void TestMonitorSession::httpServerOnThePort()
{
    QTcpServer web;
    QVERIFY(web.listen(QHostAddress::LocalHost, 0));
    connect(&web, &QTcpServer::newConnection, &web, [&web] {
        QTcpSocket *client = web.nextPendingConnection();
        // Any incoming bytes get the same ordinary page in reply. Status 200 is a sound HTTP
        // answer but not the 101 that switches to WebSocket, which tells this case from an answer
        // that is not HTTP. Client and server are the context objects, so each handler goes away
        // with the object it uses.
        connect(client, &QTcpSocket::readyRead, client,
            [client] { client->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nok"); });
    });
    const QString address = QStringLiteral("ws://127.0.0.1:%1").arg(web.serverPort());
    session->setHost(address);
    QTRY_COMPARE(session->snapshot().reason,
        address + QStringLiteral(": not a WebSocket service (HTTP status 200): check the port"));
    QCOMPARE(session->snapshot().view, ViewState::NoData);
}

void TestMonitorSession::refusedPortIsRefused()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("ws://127.0.0.1:%1").arg(probe.serverPort());
    // Closed before the session connects: the port is known, but no one answers on it, and the
    // system refuses the connection.
    probe.close();
    session->setHost(address);
    QTRY_COMPARE(session->snapshot().reason, address + QStringLiteral(": connection refused"));
}

void TestMonitorSession::averageTurnsGreenAtExactlyTheFullWindow()
{
    connectSession();
    const auto sendAndWait = [this](int count, double mer) {
        // The target counts from what has been presented so far. Negative readings are presented
        // as well, though they are not samples, so the same wait serves for them. It asks for
        // equality: a message lost or counted twice would miss the target and run into the ten
        // seconds.
        const quint64 target = session->snapshot().presented + quint64(count);
        for (int i = 0; i < count; ++i)
            server->sendText(statusMessage(mer));
        return QTest::qWaitFor([&] { return session->snapshot().presented == target; }, 10000);
    };
    // A negative reading is not a sample, so it does not bring the window
    // closer to full.
    QVERIFY(sendAndWait(1, -20));
    // One short of the window. Had the negative reading been counted, these 199 would have filled
    // it and the checks below would see the settled colour too early.
    QVERIFY(sendAndWait(199, 100));
    QCOMPARE(session->snapshot().samples, std::size_t(199));
    QCOMPARE(session->snapshot().averageColor, RowColor::Filling);
    QVERIFY(!session->snapshot().windowFull);
    // Said in words too, for whoever cannot tell the colours apart.
    QCOMPARE(session->snapshot().dish.averageProgress, QStringLiteral("199 / 200"));
    QCOMPARE(session->snapshot().dish.averageColor, RowColor::Filling);

    QVERIFY(sendAndWait(1, 120));
    QCOMPARE(session->snapshot().samples, std::size_t(200));
    QCOMPARE(session->snapshot().averageColor, RowColor::Settled);
    // 199 samples of 10.0 and one of 12.0 give 2002 / 200 = 10.01.
    QCOMPARE(session->snapshot().average, QStringLiteral("10.01 dB"));
    QCOMPARE(session->snapshot().dish.averageProgress, QStringLiteral("settled"));
    QCOMPARE(session->snapshot().dish.averageColor, RowColor::Settled);

    // The window slides; it never leaves full.
    QVERIFY(sendAndWait(1, 100));
    // Sample 201 replaces the oldest, so the size stays at 200 and the colour cannot fall back.
    QCOMPARE(session->merSamples().size(), std::size_t(200));
    QCOMPARE(session->snapshot().averageColor, RowColor::Settled);
}

void TestMonitorSession::refreshCountsNoMessageTwice()
{
    connectSession();
    act(QStringLiteral("send 123"));
    // Three new connections and a close follow one message. None of them may run the statistics
    // step again on the message still on show; four samples of 12.3 would give the same average,
    // hence the checks on both counts.
    for (int i = 0; i < 3; ++i)
        act(QStringLiteral("refresh"));
    act(QStringLiteral("close 1000"));
    QCOMPARE(session->merSamples().size(), std::size_t(1));
    QCOMPARE(session->snapshot().presented, 1u);
    QCOMPARE(session->snapshot().average, QStringLiteral("12.30 dB"));
}

void TestMonitorSession::statisticsSurviveAddressChange()
{
    connectSession();
    act(QStringLiteral("send 100"));
    act(QStringLiteral("send 110"));

    MonitorServer other;
    QVERIFY(other.listen());
    const qsizetype from = snapshots->size();
    session->setHost(other.url());
    // The snapshot at the mark is there as soon as setHost returns, before the new connection is
    // made. It reports a changed address, not a refresh.
    QCOMPARE(snapshots->at(from).at(0).value<MonitorSnapshot>().event, SessionEvent::AddressChanged);
    // Until the new receiver speaks, the last figures stay.
    QCOMPARE(session->snapshot().mer, QStringLiteral("11.00 dB"));
    QVERIFY(waitFor(SessionEvent::Connected, from));
    QTRY_VERIFY(other.latest());
    other.sendText(statusMessage(120));
    QVERIFY(waitFor(SessionEvent::Message, from));
    // (10 + 11 + 12) / 3 = 11: the samples from the first receiver still count. A window begun
    // afresh would show 12 dB.
    QCOMPARE(session->snapshot().average, QStringLiteral("11 dB"));

    session->setHost(QString());
    QCOMPARE(session->snapshot().view, ViewState::NotConnected);
    // Taking the address away clears the view but not the window.
    QCOMPARE(session->merSamples().size(), std::size_t(3));
}

void TestMonitorSession::peakHold()
{
    connectSession();
    // Sent before the hold is on, so that its 9.0 dB would show up if the peak were taken from
    // earlier readings.
    act(QStringLiteral("send 90"));
    QVERIFY(!session->snapshot().peakHold);

    session->setPeakHold(true);
    QVERIFY(session->snapshot().peakHold);
    // Measured from the moment it is switched on.
    QCOMPARE(session->snapshot().peak, QStringLiteral("Peak \u2014"));
    for (const char *step : { "send 100", "send 150", "send 120" })
        act(QLatin1String(step));
    // The last reading was 12.0, so this is the highest since the hold began and not the latest.
    QCOMPARE(session->snapshot().peak, QStringLiteral("Peak 15.00 dB"));

    // A refresh of the same address (F5, the gear) keeps what is held.
    act(QStringLiteral("refresh"));
    QCOMPARE(session->snapshot().peak, QStringLiteral("Peak 15.00 dB"));

    session->restartPeak();
    QCOMPARE(session->snapshot().peak, QStringLiteral("Peak \u2014"));
    // Without a lock there is no peak: a negative MER is none, not even the
    // first one.
    act(QStringLiteral("send -5"));
    // Starting from the first reading whatever its sign would show -0.50 dB here.
    QCOMPARE(session->snapshot().peak, QStringLiteral("Peak \u2014"));
    act(QStringLiteral("send 110"));
    QCOMPARE(session->snapshot().peak, QStringLiteral("Peak 11.00 dB"));
    act(QStringLiteral("send -5"));
    QCOMPARE(session->snapshot().peak, QStringLiteral("Peak 11.00 dB"));

    // A peak belongs to one receiver.
    MonitorServer other;
    QVERIFY(other.listen());
    session->setHost(other.url());
    // Checked straight after setHost: the peak goes with the change of address, not with the first
    // message from the new receiver.
    QCOMPARE(session->snapshot().peak, QStringLiteral("Peak \u2014"));

    // Off and on again is a new peak, not the one held before.
    act(QStringLiteral("refresh"));
    act(QStringLiteral("send 140"));
    QCOMPARE(session->snapshot().peak, QStringLiteral("Peak 14.00 dB"));
    session->setPeakHold(false);
    QVERIFY(!session->snapshot().peakHold);
    session->setPeakHold(true);
    QCOMPARE(session->snapshot().peak, QStringLiteral("Peak \u2014"));
    act(QStringLiteral("send 100"));
    // Lower than the 14.0 held before, which is what proves that switching off threw the old peak
    // away.
    QCOMPARE(session->snapshot().peak, QStringLiteral("Peak 10.00 dB"));
}

void TestMonitorSession::trendGainsPointsOnTheClock()
{
    connectSession();
    act(QStringLiteral("send 100"));
    QCOMPARE(session->snapshot().trend.size(), 0);
    // The revision is compared rather than the size alone, because a full trend keeps its size
    // when it gains a point and loses one.
    const quint64 before = session->snapshot().trendRevision;

    clock.now = clock.now.addMSecs(2900);
    act(QStringLiteral("send 100"));
    QCOMPARE(session->snapshot().trendRevision, before);

    // 2900 + 100 reaches the three seconds exactly. The clock is moved before the message, since
    // the step reads it while handling one.
    clock.now = clock.now.addMSecs(100);
    act(QStringLiteral("send 130"));
    QCOMPARE(session->snapshot().trendRevision, before + 1);
    QCOMPARE(session->snapshot().trend.size(), 1);
    // The point holds the average of the window, (10 + 10 + 13) / 3 = 11, not the 13.0 just
    // received.
    QCOMPARE(session->snapshot().trend.constLast().y, 11.0);
    QCOMPARE(session->snapshot().trend.constLast().x, double(clock.now.toMSecsSinceEpoch()));
}

void TestMonitorSession::eventsOfASnapshot()
{
    const qsizetype from = snapshots->size();
    connectSession();
    act(QStringLiteral("send 100"));
    act(QStringLiteral("garbage"));
    act(QStringLiteral("close 1000"));
    act(QStringLiteral("refresh"));
    act(QStringLiteral("abort"));

    QList<SessionEvent> events;
    for (qsizetype i = from; i < snapshots->size(); ++i)
        events << snapshots->at(i).at(0).value<MonitorSnapshot>().event;
    // The whole sequence is compared, so a snapshot too many fails as surely as one missing.
    // Setting the same address again gives Configured where the first time gave AddressChanged.
    const QList<SessionEvent> expected { SessionEvent::AddressChanged, SessionEvent::Connected, SessionEvent::Message,
        SessionEvent::Unusable, SessionEvent::Ended, SessionEvent::Configured, SessionEvent::Connected,
        SessionEvent::Broken };
    QCOMPARE(events, expected);
    QCOMPARE(session->snapshot().address, server->url());
    // The time comes from the clock handed to the session, which has not moved in this test.
    QCOMPARE(session->snapshot().at, clock.now);
}

// How an address is written where it may be read (the log, the record):
// its password hidden, the rest as given.
void TestMonitorSession::redaction_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("logged");
    QTest::addRow("plain") << "ws://10.0.0.1:8080"
                           << "ws://10.0.0.1:8080";
    QTest::addRow("password") << "ws://u:p@h:1"
                              << "ws://u:***@h:1";
    QTest::addRow("user only") << "wss://user@h/x"
                               << "wss://user@h/x";
    // An empty password is starred like any other, so the text does not tell that it is empty.
    QTest::addRow("empty password") << "ws://u:@h"
                                    << "ws://u:***@h";
    // The last @ before the path ends the user part: the password is a@b and the host is h.
    // Stopping at the first @ would leave b in plain sight.
    QTest::addRow("@ in password") << "ws://u:a@b@h:1/p"
                                   << "ws://u:***@h:1/p";
    // The first slash ends the part that can hold a password, so a colon and an @ after it are
    // left alone. In the next row the question mark does the same.
    QTest::addRow("@ in path only") << "ws://h:1/a:b@c"
                                    << "ws://h:1/a:b@c";
    QTest::addRow("@ in query only") << "ws://h?u:p@x"
                                     << "ws://h?u:p@x";
    // Without a scheme there is no telling where a user part would begin, and the text stays as it
    // was typed.
    QTest::addRow("no scheme") << "u:p@h"
                               << "u:p@h";
    // The blanks come out as they went in, and the one in front does not keep the password from
    // being found.
    QTest::addRow("spaces kept") << " ws://u:p@h "
                                 << " ws://u:***@h ";
    QTest::addRow("empty") << ""
                           << "";
}

void TestMonitorSession::redaction()
{
    QFETCH(QString, address);
    QFETCH(QString, logged);
    QCOMPARE(monitor::redactedAddress(address), logged);
}

// Runs with an event loop but without a window system, which is enough for sockets and timers. The
// moc file is included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestMonitorSession)
#include "tst_monitor_session.moc"
