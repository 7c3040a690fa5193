// Decoding of status messages and the texts of the rows taken from them.
#include "readouts.h"
#include "status_message.h"

#include <QJsonDocument>
#include <QtTest>

#include <limits>

using namespace monitor;

// Checks how a received JSON status message becomes the text shown for signal quality, average,
// demodulator state and frequency. Qt Test runs each private slot, and a slot with a _data partner
// runs once per row that partner adds, so QFETCH must use the same column names and types. The
// state and frequency tests send their values through decodeStatusMessage first and format the
// decoded member, while the two dB tests call their formatters directly. The slots share no state,
// so their order does not matter.
class TestStatusMessage : public QObject
{
    Q_OBJECT

private slots:
    void decodesMembersAndIgnoresTheRest();
    void rejectsUnusableMessages_data();
    void rejectsUnusableMessages();
    void merText_data();
    void merText();
    void averageText_data();
    void averageText();
    void stateNames_data();
    void stateNames();
    void frequencyText_data();
    void frequencyText();
};

void TestStatusMessage::decodesMembersAndIgnoresTheRest()
{
    // The same key is planted at several depths with different values: mer is 1 under ts, 2 under
    // packet and 5 under extra. Only packet.rx.mer, -7.5, may be picked up, so a search by key
    // name alone would fail here.
    const auto decoded = decodeStatusMessage(R"({"ts":{"mer":1},"packet":{"mer":2,"rx":{"frequency":1,
        "demod_state":3,"extra":{"mer":5},"mer":-7.5}}})");
    QVERIFY(decoded);
    QCOMPARE(decoded->mer, -7.5);
    QCOMPARE(decoded->demodState, QJsonValue(3));
    QCOMPARE(decoded->frequency, QJsonValue(1));

    // Only mer is required, and 0 is a valid reading, not a missing one. Absent optional members
    // stay undefined, which differs from an explicit JSON null.
    const auto bare = decodeStatusMessage(R"({"packet":{"rx":{"mer":0}}})");
    QVERIFY(bare);
    QVERIFY(bare->demodState.isUndefined());
    QVERIFY(bare->frequency.isUndefined());
}

void TestStatusMessage::rejectsUnusableMessages_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addRow("empty") << QByteArray();
    QTest::addRow("not JSON") << QByteArray("hello");
    QTest::addRow("number") << QByteArray("123");
    QTest::addRow("array") << QByteArray("[]");
    // A usable rx at the top level does not count, as it must sit inside packet.
    QTest::addRow("packet missing") << QByteArray(R"({"rx":{"mer":1}})");
    QTest::addRow("packet null") << QByteArray(R"({"packet":null})");
    QTest::addRow("rx an array") << QByteArray(R"({"packet":{"rx":[]}})");
    QTest::addRow("mer missing") << QByteArray(R"({"packet":{"rx":{}}})");
    // Neither a numeric string nor a boolean is converted to a number.
    QTest::addRow("mer a string") << QByteArray(R"({"packet":{"rx":{"mer":"12"}}})");
    QTest::addRow("mer true") << QByteArray(R"({"packet":{"rx":{"mer":true}}})");
    QTest::addRow("trailing garbage") << QByteArray(R"({"packet":{"rx":{"mer":1}}} x)");
    // The explicit length of 28 is 27 characters of valid JSON plus the NUL. Without it the array
    // would end before the NUL, and the message would decode.
    QTest::addRow("NUL inside") << QByteArray(R"({"packet":{"rx":{"mer":1}}})"
                                              "\0",
        28);
}

void TestStatusMessage::rejectsUnusableMessages()
{
    QFETCH(QByteArray, json);
    QVERIFY(!decodeStatusMessage(json));
}

void TestStatusMessage::merText_data()
{
    QTest::addColumn<double>("mer");
    QTest::addColumn<QString>("text");
    // The input is in tenths of a dB: 123.0 / 10 gives 12.30, with two decimals even for whole
    // results.
    QTest::addRow("whole tenths") << 123.0 << "12.30 dB";
    QTest::addRow("negative") << -15.0 << "-1.50 dB";
    QTest::addRow("zero") << 0.0 << "0.00 dB";
    QTest::addRow("fraction rounds") << 123.456 << "12.35 dB";
    // 0.125 is exact in binary: a true tie, which rounds away from zero.
    QTest::addRow("exact tie") << 1.25 << "0.13 dB";
    QTest::addRow("negative tie") << -1.25 << "-0.13 dB";
    // Large values are written out in full, without an exponent.
    QTest::addRow("large") << 1e12 << "100000000000.00 dB";
}

void TestStatusMessage::merText()
{
    QFETCH(double, mer);
    QFETCH(QString, text);
    QCOMPARE(formatMer(mer), text);
}

void TestStatusMessage::averageText_data()
{
    QTest::addColumn<double>("average");
    QTest::addColumn<QString>("text");
    // Unlike the text of a single reading, an average is not divided by ten, and a whole number
    // loses its decimals: 12.0 gives "12 dB", 12.5 gives "12.50 dB".
    QTest::addRow("whole") << 12.0 << "12 dB";
    QTest::addRow("half") << 12.5 << "12.50 dB";
    QTest::addRow("tenths") << 12.3 << "12.30 dB";
    // 1.005 is stored just below itself, so it rounds down.
    QTest::addRow("inexact half") << 1.005 << "1.00 dB";
    QTest::addRow("zero") << 0.0 << "0 dB";
    QTest::addRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "NaN dB";
    QTest::addRow("infinite") << std::numeric_limits<double>::infinity() << "Infinity dB";
}

void TestStatusMessage::averageText()
{
    QFETCH(double, average);
    QFETCH(QString, text);
    QCOMPARE(formatAverage(average), text);
}

void TestStatusMessage::stateNames_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("name");
    QTest::addRow("0") << QByteArray("0") << "Initializing";
    QTest::addRow("1") << QByteArray("1") << "Hunting";
    QTest::addRow("2") << QByteArray("2") << "Header";
    QTest::addRow("3") << QByteArray("3") << "Lock DVB-S";
    // The trailing blank is part of the expected name, so trimming it breaks this row.
    QTest::addRow("4 keeps its blank") << QByteArray("4") << "Lock DVB-S2 ";
    QTest::addRow("unknown code") << QByteArray("7") << "null";
    QTest::addRow("just past the names") << QByteArray("5") << "null";
    QTest::addRow("negative") << QByteArray("-1") << "null";
    // A code has to be a whole number from 0 to 4: 1.5 is not cut down to 1, and 1e300 further
    // down would not even fit an integer.
    QTest::addRow("fraction") << QByteArray("1.5") << "null";
    QTest::addRow("string") << QByteArray(R"("4")") << "null";
    QTest::addRow("null") << QByteArray("null") << "null";
    QTest::addRow("huge") << QByteArray("1e300") << "null";
}

void TestStatusMessage::stateNames()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, name);
    // The row's bytes are spliced in as raw JSON, so a row can supply any type. The mer member is
    // there because decoding fails without it.
    const auto decoded = decodeStatusMessage(R"({"packet":{"rx":{"mer":1,"demod_state":)" + json + "}}}");
    QVERIFY(decoded);
    QCOMPARE(demodStateName(decoded->demodState), name);
    // JSON text cannot express an undefined value, so it is passed directly.
    QCOMPARE(demodStateName(QJsonValue::Undefined), QStringLiteral("null"));
}

void TestStatusMessage::frequencyText_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");
    QTest::addRow("integer") << QByteArray("1296000000") << "1296000000 Hz";
    // 10714250000 exceeds the unsigned 32-bit maximum of 4294967295, so a narrower integer would
    // corrupt it.
    QTest::addRow("beyond 32 bits") << QByteArray("10714250000") << "10714250000 Hz";
    QTest::addRow("fraction") << QByteArray("1296000000.5") << "1296000000.5 Hz";
    QTest::addRow("short fraction") << QByteArray("0.1") << "0.1 Hz";
    QTest::addRow("negative") << QByteArray("-5") << "-5 Hz";
    // Values that are not numbers are shown as they are rather than rejected, and the unit is
    // still appended, even after text that has its own.
    QTest::addRow("string") << QByteArray(R"("10.7 GHz")") << "10.7 GHz Hz";
    QTest::addRow("bool") << QByteArray("true") << "true Hz";
    QTest::addRow("null") << QByteArray("null") << "null Hz";
    QTest::addRow("array") << QByteArray("[1,2]") << "[1,2] Hz";
    QTest::addRow("huge") << QByteArray("1e300") << "1e+300 Hz";
}

void TestStatusMessage::frequencyText()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    const auto decoded = decodeStatusMessage(R"({"packet":{"rx":{"mer":1,"frequency":)" + json + "}}}");
    QVERIFY(decoded);
    QCOMPARE(formatFrequency(decoded->frequency), text);
    QCOMPARE(formatFrequency(QJsonValue::Undefined), QStringLiteral("null Hz"));
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc include that follows
// is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestStatusMessage)
#include "tst_status_message.moc"
