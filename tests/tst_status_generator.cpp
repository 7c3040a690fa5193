// The demo receiver's message stream: repeatable from a seed, readable by the
// meter's own decoder when meant to be, and shaped like each scenario says.
#include "status_generator.h"
#include "status_message.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>

using receiversim::DemodState;
using receiversim::Emission;
using receiversim::Scenario;
using receiversim::StatusGenerator;

// Scenario has to be a known metatype before QTest can keep it in a data column and QFETCH can
// read it back. The macro specializes a Qt template, so it stands at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(receiversim::Scenario)

namespace {

// Messages per second handed to every generator here. The align test multiplies it by 120 to get
// two minutes of stream, which is 1200 emissions.
constexpr double rate = 10;

// Builds a fresh generator on each call, so no state carries over from one stream to the next.
// sameSeedSameStream relies on that when it takes the same seed twice.
QList<Emission> take(Scenario scenario, std::uint32_t seed, int n)
{
    StatusGenerator generator(scenario, seed, rate);
    QList<Emission> out;
    for (int i = 0; i < n; ++i)
        out.append(generator.next());
    return out;
}

// One decoded message cut down to plain numbers that can be compared. The state of -1 lies outside
// the codes 0 to 4 that messagesReadAsIntended accepts, so a missing code can't pass for a real
// one.
struct Reading
{
    double mer = 0; // tenths of a dB
    int state = -1;
    qint64 frequency = 0;
};

// The usable text messages of a stream, read with the meter's decoder.
QList<Reading> readings(const QList<Emission> &stream)
{
    QList<Reading> out;
    for (const Emission &emission : stream) {
        // Binary frames, closes, resets and spoiled texts are skipped, so the result can be
        // shorter than the stream. Tests that expect a reading from every emission compare the
        // sizes first.
        if (emission.kind != Emission::Kind::Text || !emission.usable)
            continue;
        const auto decoded = monitor::decodeStatusMessage(emission.payload);
        if (!decoded)
            continue;
        // A demod_state that isn't a whole number becomes -1. The frequency passes through a
        // double, which holds whole hertz exactly up to 2^53.
        out.append({ decoded->mer, decoded->demodState.toInt(-1), qint64(decoded->frequency.toDouble()) });
    }
    return out;
}

bool isLock(int state)
{
    return state == int(DemodState::LockDvbS) || state == int(DemodState::LockDvbS2);
}

} // namespace

class TestStatusGenerator : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test doesn't run a slot whose name ends in _data as a test of its own, so this one can
    // serve as a table shared by the two tests that forward to it.
    void scenarios_data();
    void sameSeedSameStream_data() { scenarios_data(); }
    void sameSeedSameStream();
    void messagesReadAsIntended_data() { scenarios_data(); }
    void messagesReadAsIntended();
    void alignSweepsThroughThePeak();
    void steadyStaysLocked();
    void noLockNeverLocks();
    void dropAlternatesCloseAndReset();
    void garbageMixesEveryKindOfUnusable();
    void randomStaysInRange();
};

// Makes one row per listed name, so a new scenario is covered by both tests as soon as
// scenarioNames() returns it. The result is dereferenced unchecked: scenarioFromName() must know
// every name in that list.
void TestStatusGenerator::scenarios_data()
{
    QTest::addColumn<Scenario>("scenario");
    for (const QString &name : receiversim::scenarioNames())
        QTest::addRow("%s", qPrintable(name)) << *receiversim::scenarioFromName(name);
}

void TestStatusGenerator::sameSeedSameStream()
{
    QFETCH(Scenario, scenario);
    // Reduces a stream to kind and payload, in pairs that can be compared as whole lists. The
    // usable flag isn't part of the comparison.
    const auto payloads = [](const QList<Emission> &stream) {
        QList<QPair<int, QByteArray>> out;
        for (const Emission &emission : stream)
            out.append({ int(emission.kind), emission.payload });
        return out;
    };
    const auto first = payloads(take(scenario, 42, 600));
    QCOMPARE(payloads(take(scenario, 42, 600)), first);
    QVERIFY2(payloads(take(scenario, 43, 600)) != first, "another seed should give another stream");
}

void TestStatusGenerator::messagesReadAsIntended()
{
    QFETCH(Scenario, scenario);
    const QList<Emission> stream = take(scenario, 7, 2000);
    for (const Emission &emission : stream) {
        if (emission.kind != Emission::Kind::Text)
            continue;
        const auto decoded = monitor::decodeStatusMessage(emission.payload);
        // Checks both directions: a text marked usable must decode, and one marked unusable must
        // be refused. A generator that mislabels its own garbage fails here, with the payload as
        // the message.
        QVERIFY2(decoded.has_value() == emission.usable, emission.payload.constData());
        if (!decoded)
            continue;

        QVERIFY2(decoded->mer == std::trunc(decoded->mer), "MER goes out in whole tenths of a dB");
        QVERIFY(decoded->demodState.isDouble());
        const int state = decoded->demodState.toInt(-1);
        QVERIFY2(state >= 0 && state <= 4, emission.payload.constData());
        // Holds both ways: a negative MER comes with Hunting and with no other state, so
        // Initializing, Header and both locks report zero or more.
        QCOMPARE(decoded->mer < 0, state == int(DemodState::Hunting));
        QVERIFY(decoded->frequency.toDouble() > 1e9);
        QCOMPARE(decoded->frequency.toDouble(), std::trunc(decoded->frequency.toDouble()));

        // What else a status report carries, at several levels; the meter
        // must find its three members among them.
        const QJsonObject root = QJsonDocument::fromJson(emission.payload).object();
        const QJsonObject packet = root.value(QStringLiteral("packet")).toObject();
        const QJsonObject rx = packet.value(QStringLiteral("rx")).toObject();
        QVERIFY(root.contains(QStringLiteral("type")));
        QVERIFY(packet.value(QStringLiteral("ts")).isObject());
        QVERIFY(rx.value(QStringLiteral("symbolrate")).isDouble());
        QVERIFY(rx.contains(QStringLiteral("modulation")));
        QVERIFY(rx.contains(QStringLiteral("code_rate")));
        QCOMPARE(rx.value(QStringLiteral("constellation")).toArray().size(), 8);
    }
}

void TestStatusGenerator::alignSweepsThroughThePeak()
{
    // Two minutes of someone sweeping the dish.
    const QList<Reading> stream = readings(take(Scenario::Align, 11, int(120 * rate)));
    QCOMPARE(stream.first().state, int(DemodState::Initializing));

    int locks = 0;
    double best = 0;
    // Compares neighbouring readings, hence the start at 1. The first reading has no predecessor
    // and was checked above.
    for (qsizetype i = 1; i < stream.size(); ++i) {
        const Reading &before = stream[i - 1];
        const Reading &now = stream[i];
        // The demodulator passes through Header both ways.
        QVERIFY2(!(before.state == int(DemodState::Hunting) && isLock(now.state)), "lock straight from hunting");
        QVERIFY2(!(isLock(before.state) && now.state == int(DemodState::Hunting)), "hunting straight from lock");
        // Counts entries into lock, not locked readings. Header, lock, lock, Header, lock counts
        // as 2.
        if (isLock(now.state) && !isLock(before.state))
            ++locks;
        // MER is in tenths, so 25 means 2.5 dB.
        if (isLock(now.state))
            QVERIFY2(now.mer >= 25, "a lock needs a carrier well above the noise");
        best = std::max(best, now.mer);
    }
    QVERIFY2(locks >= 3, "the sweep should pass the peak again and again");
    QVERIFY2(best >= 100, "at the peak a small dish sees at least 10 dB");
    const auto hunting = std::count_if(
        stream.cbegin(), stream.cend(), [](const Reading &r) { return r.state == int(DemodState::Hunting); });
    QVERIFY2(hunting > stream.size() / 10, "the sweep should also leave the satellite");
}

void TestStatusGenerator::steadyStaysLocked()
{
    const QList<Reading> stream = readings(take(Scenario::Steady, 5, 1000));
    // Equal sizes prove that each emission was a usable text. The check also keeps the list from
    // being empty, which the dereferences of low and high below depend on.
    QCOMPARE(stream.size(), 1000);
    const auto [low, high] = std::minmax_element(
        stream.cbegin(), stream.cend(), [](const Reading &a, const Reading &b) { return a.mer < b.mer; });
    // The bounds are tenths of a dB: 9.0 to 15.0 dB for any reading, and the next check allows 2.0
    // dB between the lowest and the highest.
    QVERIFY2(low->mer >= 90 && high->mer <= 150, "steady MER sits in a narrow band around 11-13 dB");
    QVERIFY2(high->mer - low->mer <= 20, "measurement noise only");
    for (const Reading &reading : stream) {
        QCOMPARE(reading.state, int(DemodState::LockDvbS2));
        QCOMPARE(reading.frequency, stream.first().frequency);
    }
}

void TestStatusGenerator::noLockNeverLocks()
{
    const QList<Reading> stream = readings(take(Scenario::NoLock, 9, 3000));
    QCOMPARE(stream.size(), 3000);
    // A set drops repeats, so its size is the number of different frequencies reported while
    // hunting. A receiver stuck on one frequency would leave a size of 1.
    QSet<qint64> scanned;
    for (const Reading &reading : stream) {
        QVERIFY(!isLock(reading.state));
        if (reading.state == int(DemodState::Hunting))
            scanned.insert(reading.frequency);
    }
    QVERIFY2(scanned.size() > 10, "a hunting receiver scans around the frequency");
}

void TestStatusGenerator::dropAlternatesCloseAndReset()
{
    const QList<Emission> stream = take(Scenario::Drop, 3, 2000);
    QList<Emission::Kind> ends;
    // Emissions since the last connection end. It goes back to 0 at each end, so two ends in a
    // row, or one at the very start, fail the check.
    int sinceLast = 0;
    for (const Emission &emission : stream) {
        if (emission.kind == Emission::Kind::Close || emission.kind == Emission::Kind::Reset) {
            QVERIFY2(sinceLast > 0, "every connection gets messages before it ends");
            ends.append(emission.kind);
            sinceLast = 0;
        } else {
            QVERIFY(emission.usable);
            ++sinceLast;
        }
    }
    // Four ends show the pattern Close, Reset, Close, Reset at least twice over. Without a
    // minimum, a stream that never ended a connection would pass the loop below unnoticed.
    QVERIFY(ends.size() >= 4);
    for (qsizetype i = 0; i < ends.size(); ++i)
        QCOMPARE(ends[i], i % 2 == 0 ? Emission::Kind::Close : Emission::Kind::Reset);
}

void TestStatusGenerator::garbageMixesEveryKindOfUnusable()
{
    const QList<Emission> stream = take(Scenario::Garbage, 13, 2000);
    int usable = 0;
    int binary = 0;
    int notJson = 0;
    int missingMembers = 0;
    for (const Emission &emission : stream) {
        // This scenario spoils messages but must not end the connection, so a Close or Reset fails
        // at once.
        QVERIFY(emission.kind == Emission::Kind::Text || emission.kind == Emission::Kind::Binary);
        if (emission.usable) {
            ++usable;
        } else if (emission.kind == Emission::Kind::Binary) {
            ++binary;
        } else {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(emission.payload, &error);
            // Splits the unusable texts by cause: those that don't parse, and objects that parse
            // but lack what the decoder needs. Valid JSON with another root, such as an array,
            // lands in neither count.
            if (error.error != QJsonParseError::NoError)
                ++notJson;
            else if (document.isObject())
                ++missingMembers;
        }
    }
    QVERIFY2(usable > stream.size() / 2, "the meter should mostly get readings");
    QVERIFY(binary > 0);
    QVERIFY(notJson > 0);
    QVERIFY(missingMembers > 0);
}

void TestStatusGenerator::randomStaysInRange()
{
    // The seed is fixed, so the statistical checks below give the same result on every run and
    // can't fail by chance now and then.
    receiversim::Random random(1);
    double sum = 0;
    double squares = 0;
    constexpr int n = 20000;
    QList<int> hits(7);
    for (int i = 0; i < n; ++i) {
        const double u = random.uniform();
        QVERIFY(u >= 0 && u < 1);
        const double z = random.normal();
        sum += z;
        squares += z * z;
        const std::uint32_t k = random.below(7);
        // Must come before the count: a failed QVERIFY leaves the function, so k never indexes
        // past the seven counters.
        QVERIFY(k < 7);
        ++hits[int(k)];
    }
    // Loose bounds: a broken distribution misses them by far.
    QVERIFY(std::abs(sum / n) < 0.05);
    // With a mean near 0, the mean of the squares is close to the variance, which should be 1.
    // Over 20000 draws its standard error is about 0.01, so 0.05 leaves wide room.
    QVERIFY(std::abs(squares / n - 1) < 0.05);
    // n / 7 is an integer division giving 2857, so each of the seven values must turn up between
    // 2572 and 3142 times.
    for (int count : hits)
        QVERIFY(count > n / 7 * 0.9 && count < n / 7 * 1.1);
}

QTEST_GUILESS_MAIN(TestStatusGenerator)
#include "tst_status_generator.moc"
