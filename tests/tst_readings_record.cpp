// The record of the readings without a window: fed by a real session from a
// loopback receiver and read back from the saved file, its bounds, and saves
// that cannot succeed.
#include "ci_rule.h"
#include "fake_receiver.h"
#include "monitor_session.h"
#include "readings_record.h"
#include "readouts.h"
#include "test_support.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonValue>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <cmath>
#include <limits>

#ifdef Q_OS_LINUX
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

using namespace monitor;

namespace {

// Whether this process has a mount namespace of its own, made in main()
// while it still had one thread: root ignores permissions, so for root a
// read-only or full folder has to be a mount.
[[maybe_unused]] bool ownMounts = false;

// RFC 4180, as a spreadsheet reads it.
QList<QStringList> parseCsv(const QByteArray &utf8)
{
    // The parser has one piece of state, whether it is inside quotes. There, commas and line
    // breaks are plain characters of the field, so "1,2" in quotes stays one field.
    const QString text = QString::fromUtf8(utf8);
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote has to be tried before a single one, or the field would close at its
            // first inner quote. The bytes """x""" open the field, add a quote, add x, add a quote
            // and close it: "x" with its quotes.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            record.append(field);
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            // A record ends at CR and LF together. A lone CR or LF outside quotes falls through to
            // the field instead, so a writer using another line ending shows up as a mismatch.
            record.append(field);
            field.clear();
            records.append(record);
            record.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // Text ending in CR LF leaves both the field and the record empty here, so no blank record is
    // added. A last line without its line break is still kept.
    if (!field.isEmpty() || !record.isEmpty()) {
        record.append(field);
        records.append(record);
    }
    return records;
}

// A file that cannot be opened reads as empty bytes, with no error of its own; the callers notice
// it by comparing the header, the number of rows or the contents.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Saves as the window does, and waits on the test's loop, as the window's
// loop would go on running.
ReadingsSaveResult saved(std::shared_ptr<const ReadingsRecord::Copy> rows, const QString &path)
{
    ReadingsSaver saver;
    QFuture<ReadingsSaveResult> future = saver.save(std::move(rows), path);
    // The wait runs the event loop. After 30 seconds a made-up error is returned instead of asking
    // the future, whose result() would block. Its path is empty too, so a timeout cannot pass for
    // the failure that failedSaveLeavesNothing expects, where the path is compared.
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 30000))
        return { QString(), QStringLiteral("<timed out>"), 0 };
    return future.result();
}

// Builds a message snapshot whose figures and time follow from the index, with texts made from the
// same figures. Index 123 is 12.3 s after 22:13:20.000 and so 22:13:32.300, with a MER of 12.30 dB
// and an average of 123 dB. Settled begins at index 200.
MonitorSnapshot messageSnapshot(int index, const QJsonValue &frequency = QJsonValue(1296000000.0))
{
    MonitorSnapshot snapshot;
    snapshot.event = SessionEvent::Message;
    snapshot.at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + index * 100LL, QTimeZone::utc());
    snapshot.address = QStringLiteral("ws://127.0.0.1:8080");
    snapshot.view = ViewState::Readouts;
    snapshot.merTenths = index % 300;
    // The MER repeats after 300 messages, the average does not: tests identify a row by its
    // average.
    snapshot.averageDb = index;
    snapshot.demodState = 4;
    snapshot.frequencyHz = frequency;
    snapshot.mer = formatMer(*snapshot.merTenths);
    snapshot.average = formatAverage(*snapshot.averageDb);
    snapshot.state = demodStateName(snapshot.demodState);
    snapshot.frequency = formatFrequency(frequency);
    snapshot.windowFull = index >= 200;
    return snapshot;
}

// The file's row as the peer's messages predict it.
QStringList expectedEvent(const QString &name, const QString &address)
{
    // The five figure columns stay empty for an event that is not a reading. The time is missing
    // from the list because the caller checks it separately.
    return { name, QString(), QString(), QString(), QString(), QString(), address };
}

} // namespace

class TestReadingsRecord : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void followsTheSessionFromAPeer();
    void eventsOfTheSession_data();
    void eventsOfTheSession();
    void fieldsAreQuotedWhereNeeded_data();
    void fieldsAreQuotedWhereNeeded();
    void timesAreUtcWithMilliseconds();
    void keepsTheNewestRows();
    void staysWithinItsBytes();
    void recordsTheFiguresNotTheTexts_data();
    void recordsTheFiguresNotTheTexts();
    void boundedByRowsAndBytes_data();
    void boundedByRowsAndBytes();
    void failedSaveLeavesNothing_data();
    void failedSaveLeavesNothing();

private:
    // Shared by all the tests and their data rows, so files saved here need names that differ
    // between them.
    QTemporaryDir folder;
};

void TestReadingsRecord::init()
{
    // Runs before each test and each data row, which undoes the German locale that
    // followsTheSessionFromAPeer sets.
    QLocale::setDefault(QLocale::c());
}

void TestReadingsRecord::followsTheSessionFromAPeer()
{
    // A locale with a decimal comma must not reach the file.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    FakeReceiver first;
    FakeReceiver second;
    QVERIFY(first.listen());
    QVERIFY(second.listen());
    testsupport::seedAddress(first.url());

    MonitorSession session;
    ReadingsRecord record;
    // The record listens to the same signal as the list of shown readings below, so both get the
    // same snapshots in the same order and can be compared row by row.
    connect(&session, &MonitorSession::snapshotChanged, this,
        [&record](const MonitorSnapshot &snapshot) { record.take(snapshot); });
    // What the screen showed for each message: the file must say the same.
    QList<QStringList> shownReadings;
    connect(&session, &MonitorSession::snapshotChanged, this, [&shownReadings](const MonitorSnapshot &snapshot) {
        if (snapshot.event != SessionEvent::Message)
            return;
        // Takes the unit off by its length, without looking at it: "12.30 dB" becomes "12.30", as
        // the file holds bare figures.
        const auto figure = [](QString text, QLatin1String unit) { return text.chopped(unit.size()); };
        shownReadings << QStringList { QStringLiteral("reading"), figure(snapshot.mer, QLatin1String(" dB")),
            figure(snapshot.average, QLatin1String(" dB")),
            snapshot.windowFull ? QStringLiteral("yes") : QStringLiteral("no"), snapshot.state,
            figure(snapshot.frequency, QLatin1String(" Hz")), snapshot.address };
    });
    // A reading's row in `expected` until the screen has said what it was.
    const auto reading = [](qsizetype index) { return QStringList { QStringLiteral("#reading %1").arg(index) }; };
    // Numbers the placeholders. A placeholder is a list of one string, "#reading 0" for the first,
    // while a finished row has seven; that difference in size is how they are found again later.
    qsizetype readings = 0;
    // Together with `ended`, taken after the last event, this brackets the times the rows may
    // carry.
    const QDateTime started = QDateTime::currentDateTimeUtc();

    QList<QStringList> expected;
    // An address with a comma and a quote: not one a connection can be
    // opened to, but one the record has to keep intact.
    const QString odd = first.url() + QStringLiteral("/a,\"b");
    session.setHost(odd);
    // The address is refused for connecting, yet the change of address still gives a row, with the
    // comma and the quote in it.
    QCOMPARE(session.snapshot().view, ViewState::NotConnected);
    expected << expectedEvent(QStringLiteral("address changed"), odd);

    // A comma that does connect, and a password the file must not hold.
    const QString withPassword = QStringLiteral("ws://meter:secret@127.0.0.1:%1/a,b").arg(first.port());
    const QString shown = QStringLiteral("ws://meter:***@127.0.0.1:%1/a,b").arg(first.port());
    // The spy has to exist before setHost() starts connecting; a handshake finished earlier would
    // leave wait() waiting for another one.
    QSignalSpy firstHandshakes(&first, &FakeReceiver::handshakeDone);
    session.setHost(withPassword);
    expected << expectedEvent(QStringLiteral("address changed"), shown);
    QVERIFY(firstHandshakes.wait());
    // The handshake signal comes from the receiver's side. The session's own event has to follow
    // before messages are sent, so that the "connected" row stands ahead of the readings.
    QTRY_COMPARE(session.snapshot().event, SessionEvent::Connected);
    expected << expectedEvent(QStringLiteral("connected"), shown);

    // 203 messages, one of them negative and so not a sample, one of 0 dB,
    // which is: the average settles at the 200th accepted sample, which is
    // the 201st message.
    for (int i = 0; i < 203; ++i) {
        // Ordinary values run from 80 to 139 tenths of a dB. Message 5 is -15, shown as -1.50 dB,
        // and message 7 is 0, shown as 0.00 dB. The state codes take turns as 1, 3, 4, so message
        // 2 has code 4.
        const double raw = i == 5 ? -15 : i == 7 ? 0 : 80 + (i * 7) % 60;
        const int code = QList<int> { 1, 3, 4 }[i % 3];
        first.sendText(testsupport::statusMessage(raw, code));
        expected << reading(readings++);
        // Sent between messages 100 and 101, so its place among the readings is checked as well.
        if (i == 100) {
            // Unusable: an event of its own, no figures changed.
            first.sendText("not json");
            expected << expectedEvent(QStringLiteral("unusable message"), shown);
        }
    }
    // 204 texts were sent, but the unusable one is not counted as presented. Waiting for the full
    // count also ensures that the readings are handled before the close frame follows.
    QTRY_COMPARE(session.snapshot().presented, quint64(203));

    // A close with code 1000 ends the session's connection in order; the second receiver later
    // drops it without one, which has to give "no data" instead.
    first.sendClose(1000);
    QTRY_COMPARE(session.snapshot().event, SessionEvent::Ended);
    expected << expectedEvent(QStringLiteral("receiver closed the connection"), shown);

    // A refresh with the same address adds nothing but its connection.
    QSignalSpy secondHandshakes(&second, &FakeReceiver::handshakeDone);
    session.setHost(second.url());
    expected << expectedEvent(QStringLiteral("address changed"), second.url());
    QVERIFY(secondHandshakes.wait());
    QTRY_COMPARE(session.snapshot().event, SessionEvent::Connected);
    expected << expectedEvent(QStringLiteral("connected"), second.url());
    second.sendText(testsupport::statusMessage(120, 3));
    // The count goes on across the change of address, from 203 to 204.
    QTRY_COMPARE(session.snapshot().presented, quint64(204));
    expected << reading(readings++);
    second.drop();
    QTRY_COMPARE(session.snapshot().event, SessionEvent::Broken);
    expected << expectedEvent(QStringLiteral("no data"), second.url());
    const QDateTime ended = QDateTime::currentDateTimeUtc();

    // Has to hold before the placeholders are replaced: their numbers are used as indexes into
    // this list, and a missing reading would put one out of range.
    QCOMPARE(shownReadings.size(), readings);
    for (QStringList &row : expected) {
        // The number after the blank picks the shown reading, so "#reading 12" is replaced with
        // the row at index 12.
        if (row.size() == 1)
            row = shownReadings.at(row.first().section(u' ', 1).toLongLong());
    }
    // The screen's own figures: 0 dB is a sample, -1.5 dB is not.
    QCOMPARE(shownReadings.at(5).at(1), QStringLiteral("-1.50"));
    QCOMPARE(shownReadings.at(7).at(1), QStringLiteral("0.00"));
    // Index 199 is the 200th message but the 199th sample, since message 5 did not count. Index
    // 200 brings the 200th sample and the first "yes".
    QCOMPARE(shownReadings.at(199).at(3), QStringLiteral("no"));
    QCOMPARE(shownReadings.at(200).at(3), QStringLiteral("yes"));
    // The blank at the end belongs to the state's name and has to survive the way through the
    // file.
    QCOMPARE(shownReadings.at(2).at(4), QStringLiteral("Lock DVB-S2 "));

    const QString path = folder.filePath(QStringLiteral("record.csv"));
    const ReadingsSaveResult result = saved(record.copy(), path);
    QCOMPARE(result.error, QString());
    // The saver counts rows without the header, while the parsed file below has one record more.
    QCOMPARE(result.rows, qsizetype(expected.size()));

    const QList<QStringList> file = parseCsv(fileBytes(path));
    QCOMPARE(file.value(0),
        QStringList({ "time_utc", "event", "mer_db", "average_db", "settled", "state", "frequency_hz", "address" }));
    QCOMPARE(file.size(), expected.size() + 1);
    // One millisecond of slack at either end. From there on a row may share its predecessor's time
    // but not be earlier.
    QDateTime previous = started.addMSecs(-1);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QStringList &row = file[i + 1];
        QCOMPARE(row.mid(1), expected[i]);
        // "2023-11-14T22:13:20.000Z" has 24 characters: date, T, time with three decimals, Z. A
        // missing millisecond part or a local offset would change the length or the ending.
        QVERIFY2(row[0].endsWith(u'Z') && row[0].size() == 24, qPrintable(row[0]));
        const QDateTime at = QDateTime::fromString(row[0], Qt::ISODateWithMs);
        QVERIFY2(at.isValid() && at >= previous && at <= ended.addMSecs(1), qPrintable(row[0]));
        previous = at;
    }

    // Saving does not empty the record: a second file holds every row again.
    QCOMPARE(record.size(), qsizetype(expected.size()));
    const QString again = folder.filePath(QStringLiteral("again.csv"));
    QCOMPARE(saved(record.copy(), again).error, QString());
    // Byte for byte, so the times have to be the recorded ones and not those of the second save.
    QCOMPARE(fileBytes(again), fileBytes(path));
}

void TestReadingsRecord::eventsOfTheSession_data()
{
    QTest::addColumn<SessionEvent>("event");
    QTest::addColumn<QString>("address");
    // The event column, or nothing for no row.
    QTest::addColumn<QString>("row");

    const QString same = QStringLiteral("ws://127.0.0.1:8080");
    const QString other = QStringLiteral("ws://127.0.0.1:9090");
    QTest::addRow("message") << SessionEvent::Message << same << "reading";
    QTest::addRow("connected") << SessionEvent::Connected << same << "connected";
    QTest::addRow("ended") << SessionEvent::Ended << same << "receiver closed the connection";
    QTest::addRow("broken") << SessionEvent::Broken << same << "no data";
    QTest::addRow("unusable") << SessionEvent::Unusable << same << "unusable message";
    QTest::addRow("address changed") << SessionEvent::AddressChanged << other << "address changed";
    // A Configured event gives a row just when it brings an address other than the last one
    // recorded; the next case has such an address and is written as a change of address.
    QTest::addRow("configured, same address") << SessionEvent::Configured << same << "";
    QTest::addRow("configured, another address") << SessionEvent::Configured << other << "address changed";
    QTest::addRow("peak changed") << SessionEvent::PeakChanged << same << "";
}

void TestReadingsRecord::eventsOfTheSession()
{
    QFETCH(SessionEvent, event);
    QFETCH(QString, address);
    QFETCH(QString, row);

    // The record starts with two rows, an address change and then the reading of index 7, so the
    // event under test either adds a third or leaves two.
    ReadingsRecord record;
    MonitorSnapshot start;
    start.event = SessionEvent::AddressChanged;
    start.address = QStringLiteral("ws://127.0.0.1:8080");
    record.take(start);
    record.take(messageSnapshot(7));
    const RecordRow reading = record.row(1);

    // The snapshot after an event still shows the previous readouts.
    MonitorSnapshot next = messageSnapshot(8);
    // A complete message snapshot with another event put on it. Its figures are therefore present
    // and would show up in the row if they were copied for something other than a reading.
    next.event = event;
    next.address = address;
    record.take(next);

    QCOMPARE(record.size(), row.isEmpty() ? 2 : 3);
    // The earlier reading must stay as it was, whatever event follows it.
    QCOMPARE(record.row(1), reading);
    if (row.isEmpty())
        return;
    const RecordRow added = record.row(2);
    QCOMPARE(recordEventName(added.event), row);
    QCOMPARE(added.address, address);
    QCOMPARE(added.atMs, next.at.toMSecsSinceEpoch());
    if (event == SessionEvent::Message) {
        // Index 8 gives 8 tenths, written 0.80, and an average of 8, written without decimals.
        QCOMPARE(added.mer, QStringLiteral("0.80"));
        QCOMPARE(added.average, QStringLiteral("8"));
        QCOMPARE(added.frequency, QStringLiteral("1296000000"));
        QCOMPARE(added.state, QStringLiteral("Lock DVB-S2 "));
    } else {
        QCOMPARE(added.mer, QString());
        QCOMPARE(added.average, QString());
        QCOMPARE(added.state, QString());
        QCOMPARE(added.frequency, QString());
    }
}

void TestReadingsRecord::fieldsAreQuotedWhereNeeded_data()
{
    // The frequency as the receiver sent it.
    QTest::addColumn<QJsonValue>("frequency");
    QTest::addColumn<QByteArray>("field");

    QTest::addRow("plain") << QJsonValue(1296000000.0) << QByteArray("1296000000");
    // A comma, a quote, a line break, a carriage return or a blank at either end puts the field in
    // quotes, and quotes inside it are doubled. The line break within a field stays the single
    // character it was.
    QTest::addRow("comma") << QJsonValue("1,2") << QByteArray("\"1,2\"");
    QTest::addRow("quote") << QJsonValue("\"x\"") << QByteArray("\"\"\"x\"\"\"");
    QTest::addRow("line break") << QJsonValue("a\nb") << QByteArray("\"a\nb\"");
    QTest::addRow("carriage return") << QJsonValue("a\rb") << QByteArray("\"a\rb\"");
    QTest::addRow("blank at the end") << QJsonValue("12 ") << QByteArray("\"12 \"");
    QTest::addRow("blank at the start") << QJsonValue(" 12") << QByteArray("\" 12\"");
    // The field is written as UTF-8, two bytes for this character, and being outside ASCII is no
    // reason for quotes.
    QTest::addRow("not ASCII") << QJsonValue("½") << QByteArray("\xC2\xBD");
    // A default QJsonValue is JSON null and is written as that word, not as an empty field.
    QTest::addRow("missing") << QJsonValue() << QByteArray("null");
}

void TestReadingsRecord::fieldsAreQuotedWhereNeeded()
{
    QFETCH(QJsonValue, frequency);
    QFETCH(QByteArray, field);

    ReadingsRecord record;
    record.take(messageSnapshot(123, frequency));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(writeReadingsCsv(*record.copy(), buffer));

    QByteArray expected = readingsCsvHeader() + "\r\n";
    // The row of index 123 written out by hand, so the quotes are compared as raw bytes and not
    // through parseCsv(). The state is quoted because of the blank at its end.
    expected += "2023-11-14T22:13:32.300Z,reading,12.30,123,no,\"Lock DVB-S2 \"," + field + ",ws://127.0.0.1:8080\r\n";
    QCOMPARE(buffer.data(), expected);
}

void TestReadingsRecord::timesAreUtcWithMilliseconds()
{
    // In one file, so that each row's day is its own and not the previous one's.
    const QList<qint64> instants { 0, 999, 86'399'999, 86'400'000, 1'700'000'000'123, 1'700'006'399'999,
        1'700'006'400'000, 4'102'444'800'001, -1 };
    // The instants include both sides of midnight, as 86'399'999 is the last millisecond of 1
    // January 1970 and 86'400'000 the first of the next day. The last one, -1, goes back to 1969
    // after a time in 2100, so a day remembered from the row before would be wrong.
    ReadingsRecord record;
    for (qint64 at : instants) {
        MonitorSnapshot snapshot = messageSnapshot(1);
        snapshot.at = QDateTime::fromMSecsSinceEpoch(at, QTimeZone::utc());
        record.take(snapshot);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(writeReadingsCsv(*record.copy(), buffer));
    const QList<QStringList> file = parseCsv(buffer.data());
    QCOMPARE(file.size(), instants.size() + 1);
    for (qsizetype i = 0; i < instants.size(); ++i) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(instants[i], QTimeZone::utc());
        // Qt's own formatting serves as the reference for the writer's, with the T and the Z
        // quoted as literal characters.
        QCOMPARE(file[i + 1][0], at.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")));
    }
}

void TestReadingsRecord::keepsTheNewestRows()
{
    ReadingsRecord record;
    // One message more than the rows kept by default: 100001 sent and one dropped leaves 100000.
    // Counting from 1 makes the average equal to the number of the message.
    const int total = 100001;
    for (int i = 1; i <= total; ++i)
        record.take(messageSnapshot(i));

    // The first message went; the second is now the oldest.
    QCOMPARE(record.size(), ReadingsRecord::defaultRowLimit);
    QCOMPARE(record.dropped(), quint64(1));
    QCOMPARE(record.row(0).atMs, messageSnapshot(2).at.toMSecsSinceEpoch());
    QCOMPARE(record.row(0).average, QStringLiteral("2"));
    QCOMPARE(record.row(record.size() - 1).average, QString::number(total));
    // With plain figures the full number of rows fits into the bytes, so it was the row limit that
    // dropped the first message.
    QVERIFY2(
        record.memoryBytes() <= ReadingsRecord::defaultByteLimit, qPrintable(QString::number(record.memoryBytes())));
}

void TestReadingsRecord::staysWithinItsBytes()
{
    // A receiver sending a new long text with every message: fewer rows are
    // kept, never more memory.
    ReadingsRecord record;
    const int total = 100000;
    const QString filler(400, u'x');
    for (int i = 1; i <= total; ++i) {
        // The number stands at the front of the frequency and, below, at the end of the state, so
        // no text repeats an earlier one and sharing equal texts cannot save memory.
        MonitorSnapshot snapshot = messageSnapshot(i, QJsonValue(QString::number(i) + filler));
        snapshot.demodState = filler + QString::number(i);
        record.take(snapshot);
        // Checked after each message, because going over the limit for a moment would not show at
        // the end.
        QVERIFY(record.memoryBytes() <= ReadingsRecord::defaultByteLimit);
    }
    QVERIFY(record.dropped() > 0);
    // Each message adds one row, so the rows kept and the rows dropped add up to the messages
    // taken.
    QCOMPARE(quint64(record.size()) + record.dropped(), quint64(total));
    const RecordRow newest = record.row(record.size() - 1);
    QCOMPARE(newest.average, QString::number(total));
    // The last text has 406 characters, "100000" and 400 times x. It is cut to the field's limit,
    // and the ellipsis that marks the cut counts within that length.
    QCOMPARE(newest.frequency.size(), ReadingsRecord::maxFieldLength);
    QVERIFY(newest.frequency.startsWith(QString::number(total) + u'x'));
    QVERIFY(newest.frequency.endsWith(u'…'));
}

void TestReadingsRecord::recordsTheFiguresNotTheTexts_data()
{
    QTest::addColumn<double>("rawMer");
    QTest::addColumn<double>("average");
    QTest::addColumn<QJsonValue>("state");
    QTest::addColumn<QJsonValue>("frequency");
    // The row from the MER to the frequency, as the screen would show it.
    QTest::addColumn<QByteArray>("fields");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The raw MER is in tenths, so 123 becomes 12.30; the average is in dB already. A fractional
    // average gets two decimals, a whole one none, as the next case shows with 12.
    QTest::addRow("locked") << 123.0 << 12.5 << QJsonValue(4) << QJsonValue(10491500653.0)
                            << QByteArray("12.30,12.50,no,\"Lock DVB-S2 \",10491500653");
    QTest::addRow("negative MER, whole average")
        << -15.0 << 12.0 << QJsonValue(1) << QJsonValue(1296000000.0) << QByteArray("-1.50,12,no,Hunting,1296000000");
    // An average that is not a number, as for a window without samples, is written as NaN and not
    // left empty.
    QTest::addRow("empty window") << 5.0 << nan << QJsonValue(0) << QJsonValue(1.0)
                                  << QByteArray("0.50,NaN,no,Initializing,1");
    // 0.05 tenths are 0.005 dB, written 0.01. The average 0.125 is exact in binary and so a true
    // tie, which has to go up to 0.13 and not to the even 0.12.
    QTest::addRow("MER needing rounding")
        << 0.05 << 0.125 << QJsonValue(3) << QJsonValue(-7.0) << QByteArray("0.01,0.13,no,Lock DVB-S,-7");
    // A number without a name, a fraction and a text are all written as null; in particular the
    // text "4" is not taken for the code 4.
    QTest::addRow("state without a name")
        << 100.0 << 10.0 << QJsonValue(7) << QJsonValue(1.0) << QByteArray("10.00,10,no,null,1");
    QTest::addRow("state not whole") << 100.0 << 10.0 << QJsonValue(1.5) << QJsonValue(1.0)
                                     << QByteArray("10.00,10,no,null,1");
    QTest::addRow("state as text") << 100.0 << 10.0 << QJsonValue("4") << QJsonValue(1.0)
                                   << QByteArray("10.00,10,no,null,1");
    QTest::addRow("frequency with a fraction")
        << 100.0 << 10.0 << QJsonValue(2) << QJsonValue(12.5) << QByteArray("10.00,10,no,Header,12.5");
    // Too large to be written out in digits, the number takes the exponent form, with its plus
    // sign.
    QTest::addRow("frequency too large for digits")
        << 100.0 << 10.0 << QJsonValue(2) << QJsonValue(1e21) << QByteArray("10.00,10,no,Header,1e+21");
    QTest::addRow("frequency as text") << 100.0 << 10.0 << QJsonValue(2) << QJsonValue("10491500653")
                                       << QByteArray("10.00,10,no,Header,10491500653");
    // An array is written as compact JSON, and its comma then puts the field in quotes.
    QTest::addRow("frequency as an array") << 100.0 << 10.0 << QJsonValue(2) << QJsonValue(QJsonArray { 1, 2 })
                                           << QByteArray("10.00,10,no,Header,\"[1,2]\"");
}

void TestReadingsRecord::recordsTheFiguresNotTheTexts()
{
    QFETCH(double, rawMer);
    QFETCH(double, average);
    QFETCH(QJsonValue, state);
    QFETCH(QJsonValue, frequency);
    QFETCH(QByteArray, fields);

    // Index 0 supplies the time 22:13:20.000, the address and the "no" for settled; the figures
    // are replaced below.
    MonitorSnapshot snapshot = messageSnapshot(0, frequency);
    snapshot.merTenths = rawMer;
    snapshot.averageDb = average;
    snapshot.demodState = state;
    // Texts that disagree with the figures: the file follows the figures.
    snapshot.mer = QStringLiteral("99.99 dB");
    snapshot.average = QStringLiteral("1 dB");
    snapshot.state = QStringLiteral("Hunting");
    snapshot.frequency = QStringLiteral("0 Hz");
    ReadingsRecord record;
    record.take(snapshot);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(writeReadingsCsv(*record.copy(), buffer));
    QCOMPARE(buffer.data(),
        readingsCsvHeader() + "\r\n2023-11-14T22:13:20.000Z,reading," + fields + ",ws://127.0.0.1:8080\r\n");

    // The same figures as the screen's texts, units aside.
    const RecordRow row = record.row(0);
    // Formats the same figures again with the functions the screen's texts are made with. The row
    // cannot have got them from the snapshot's texts, which are wrong on purpose.
    QCOMPARE(row.mer + QStringLiteral(" dB"), formatMer(rawMer));
    QCOMPARE(row.average + QStringLiteral(" dB"), formatAverage(average));
    QCOMPARE(row.state, demodStateName(state));
    QCOMPARE(row.frequency + QStringLiteral(" Hz"), formatFrequency(frequency));
}

void TestReadingsRecord::boundedByRowsAndBytes_data()
{
    QTest::addColumn<int>("rowLimit");
    QTest::addColumn<int>("byteLimit");
    // Of a new frequency text in every message; 0 for a numeric frequency.
    QTest::addColumn<int>("textLength");
    QTest::addColumn<int>("total");
    QTest::addColumn<bool>("byRows");

    QTest::addRow("rows, numbers") << 1000 << 8 * 1024 * 1024 << 0 << 1500 << true;
    QTest::addRow("rows, short texts") << 1000 << 8 * 1024 * 1024 << 20 << 1500 << true;
    // 2000 messages cannot reach 100000 rows, so just the bytes can push rows out here and in the
    // next case.
    QTest::addRow("bytes, numbers") << 100000 << 32 * 1024 << 0 << 2000 << false;
    QTest::addRow("bytes, long texts") << 100000 << 64 * 1024 << 300 << 2000 << false;
    // A text of 100 characters takes 200 bytes uncut, so 65536 bytes hold at most 327 of them: the
    // bytes run out before the 500 rows do.
    QTest::addRow("bytes before rows") << 500 << 64 * 1024 << 100 << 1000 << false;
}

void TestReadingsRecord::boundedByRowsAndBytes()
{
    QFETCH(int, rowLimit);
    QFETCH(int, byteLimit);
    QFETCH(int, textLength);
    QFETCH(int, total);
    QFETCH(bool, byRows);

    // The index is padded to the wanted length, so 42 at length 20 is "42" and 18 times x. Texts
    // differ from message to message and each one costs its own memory.
    const auto message = [textLength](int index) {
        return messageSnapshot(index,
            textLength == 0 ? QJsonValue(1296000000.0)
                            : QJsonValue(QString::number(index).leftJustified(textLength, u'x')));
    };
    // What one more row costs once the record is under way.
    ReadingsRecord probe(rowLimit, std::size_t(byteLimit) * 1000);
    // The probe has a thousand times the bytes, so nothing is dropped while it is measured. Eight
    // rows come first to keep the cost of starting out of the ninth, whose growth is taken as the
    // cost of a row.
    for (int i = 1; i <= 8; ++i)
        probe.take(message(i));
    const std::size_t before = probe.memoryBytes();
    probe.take(message(9));
    const std::size_t rowCost = probe.memoryBytes() - before;
    QVERIFY(rowCost > 0);

    ReadingsRecord record(rowLimit, std::size_t(byteLimit));
    for (int i = 1; i <= total; ++i) {
        record.take(message(i));
        QVERIFY(record.size() <= rowLimit);
        QVERIFY2(record.memoryBytes() <= std::size_t(byteLimit), qPrintable(QString::number(record.memoryBytes())));
    }
    // The characters of the texts kept are within the bytes whatever the
    // record's own account says.
    const std::size_t characters
        = sizeof(char16_t) * std::size_t(std::min<int>(textLength, ReadingsRecord::maxFieldLength));
    QVERIFY(std::size_t(record.size()) * characters <= std::size_t(byteLimit));

    // The oldest went first, the newest is the last message.
    QCOMPARE(quint64(record.size()) + record.dropped(), quint64(total));
    // With the messages counted from 1, the oldest row left is the one after the last dropped:
    // 1500 messages in 1000 rows drop 500 and start at message 501.
    QCOMPARE(record.row(0).atMs, message(int(record.dropped()) + 1).at.toMSecsSinceEpoch());
    QCOMPARE(record.row(record.size() - 1).average, QString::number(total));
    if (byRows) {
        QCOMPARE(record.size(), qsizetype(rowLimit));
    } else {
        // Stopping short of the row limit is not enough: a record that threw away far too much
        // would pass that as well. Hence the check that two more rows would go over the bytes.
        QVERIFY(record.size() < rowLimit);
        // Only as many rows went as the bytes asked for.
        QVERIFY2(record.memoryBytes() + 2 * rowCost > std::size_t(byteLimit),
            qPrintable(QStringLiteral("%1 bytes, a row %2").arg(record.memoryBytes()).arg(rowCost)));
    }
}

void TestReadingsRecord::failedSaveLeavesNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("name is a folder") << "folder";
    QTest::newRow("folder is a file") << "file";
    QTest::newRow("read-only folder") << "read-only";
    QTest::newRow("full disk") << "full";
}

void TestReadingsRecord::failedSaveLeavesNothing()
{
    QFETCH(QString, fault);

    ReadingsRecord record;
    // Enough rows to overflow the small disk below: at some 90 bytes each they come to about 270
    // KB, against 16 KB of room.
    for (int i = 1; i <= 3000; ++i)
        record.take(messageSnapshot(i));
    const qsizetype rows = record.size();

    QTemporaryDir root;
    const QString target = root.filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(target));
    QString path = QDir(target).filePath(QStringLiteral("record.csv"));
    [[maybe_unused]] bool mounted = false;
    if (fault == QLatin1String("folder")) {
        // The path to be saved to already exists as a folder, which cannot be replaced by a file.
        QVERIFY(QDir().mkpath(path));
    } else if (fault == QLatin1String("file")) {
        QFile blocker(QDir(target).filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("x");
        // The path goes through a regular file as if it were a folder, so nothing can be created
        // there.
        path = blocker.fileName() + QStringLiteral("/record.csv");
    } else {
#ifdef Q_OS_LINUX
        const bool readOnly = fault == QLatin1String("read-only");
        if (ownMounts) {
            const QByteArray where = QFile::encodeName(target);
            // A new, empty file system covers the folder. It is either read-only or limited to 16
            // KB, and it holds for root too.
            QVERIFY(::mount("tmpfs", where.constData(), "tmpfs", readOnly ? MS_RDONLY : 0, "size=16k") == 0);
            mounted = true;
        } else if (readOnly && ::geteuid() != 0) {
            // For an ordinary user it is enough to take away the right to write: no file can then
            // be created in the folder.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner);
        } else {
            // Reached for the full disk without own mounts, and for root without them in the
            // read-only case, since permissions would not stop root from writing.
            QUARNEL_MISSING("a mount namespace for the read-only or full folder: run as root with the right to "
                            "make one");
        }
#else
        QSKIP("not on this platform: a read-only or full folder is made with mounts, on Linux only");
#endif
    }
    // Listed after the fault is in place, so the blocking file or folder is part of it. Hidden
    // names are included, or a temporary file starting with a dot would go unnoticed.
    const QStringList before = QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    const ReadingsSaveResult failed = saved(record.copy(), path);
    QVERIFY2(!failed.error.isEmpty(), qPrintable(path));
    // A failed save still names the path it was asked for.
    QCOMPARE(failed.path, path);
    // Nothing half-written, no temporary file left behind.
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    if (fault == QLatin1String("folder"))
        QVERIFY(QFileInfo(path).isDir());

#ifdef Q_OS_LINUX
    // The mount has to go before the temporary folder is removed, as a mount point cannot be
    // deleted. Detaching works even if something still has the folder in use.
    if (mounted)
        QCOMPARE(::umount2(QFile::encodeName(target).constData(), MNT_DETACH), 0);
#endif
    // Gives the write permission back, without which the contents of the folder could not be
    // removed at the end.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The record is still whole and goes elsewhere in full.
    QCOMPARE(record.size(), rows);
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere-%1.csv").arg(fault));
    const ReadingsSaveResult second = saved(record.copy(), elsewhere);
    QCOMPARE(second.error, QString());
    const QList<QStringList> file = parseCsv(fileBytes(elsewhere));
    QCOMPARE(file.size(), rows + 1);
    // Column 3 is the average, which equals the index, so the last row is that of the last message
    // taken.
    QCOMPARE(file.last().value(3), QStringLiteral("3000"));
}

int main(int argc, char *argv[])
{
#ifdef Q_OS_LINUX
    // Done ahead of the application object, so threads started later inherit the namespace and
    // whichever of them writes the file sees the mounts. Making the mounts private keeps them from
    // spreading to the rest of the system. Without root, or if either call fails, ownMounts stays
    // false and the tests take another way.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0)
        ownMounts = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
#endif
    testsupport::useTemporarySettings();
    QCoreApplication app(argc, argv);
    TestReadingsRecord test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_readings_record.moc"
