/*
 * Makes up the receiver's messages from a small model of dish, carrier and demodulator that moves
 * on by one step per message and reads no clock. next() either ends the connection or calls
 * advance(), which works out the carrier level, steps the demodulator where the scenario needs it
 * and takes a reading; report() turns that into JSON and unusable() spoils it. All draws after
 * seeding come from one shared generator, so adding, removing or reordering a draw changes
 * everything that follows for a given seed.
 */
#include "status_generator.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace receiversim {

namespace {

struct ScenarioName
{
    Scenario scenario;
    const char *name;
    const char *summary;
};

// Listing, naming and looking up scenarios all read this table. A row too few would still compile
// and leave a null name, so size and rows change together.
constexpr std::array<ScenarioName, 5> scenarios = { {
    { Scenario::Align, "align", "someone sweeping the dish: hunting, header, lock and back, MER peaking" },
    { Scenario::Steady, "steady", "locked, measurement noise only" },
    { Scenario::NoLock, "no-lock", "hunting and the odd header, never a lock" },
    { Scenario::Drop, "drop", "steady, but every few seconds the connection ends (close handshake or reset)" },
    { Scenario::Garbage, "garbage", "steady, with unusable messages and binary frames mixed in" },
} };

// The carrier: a DVB-S2 beacon as a small dish sees it after the LNB.
constexpr qint64 nominalFrequencyHz = 10'491'500'000;
constexpr int symbolRate = 1'500'000;
constexpr int modcodQpsk45 = 8;

// Carrier-to-noise levels (dB) where the demodulator changes state; the
// gaps between finding and losing give the hysteresis a real one has.
constexpr double headerFoundAt = 1.0;
// Between this and headerFoundAt the state stays as it is: at 0.5 dB a hunting receiver goes on
// hunting and one in Header stays there.
constexpr double headerLostBelow = 0.0;
constexpr double lockFoundAt = 3.7; // about where QPSK 4/5 decodes
constexpr double lockLostBelow = 3.0;

// The countdown runs before the reading is made, so four messages report Initializing and the
// fifth is already Hunting.
constexpr int initializingMessages = 5;
constexpr double measurementNoiseDb = 0.2;
constexpr double noiseFloorDb = -8.0;

// The dish: beyond about half the 3 dB beamwidth off the satellite the
// carrier sinks into the noise. Main-lobe loss is close to 12 (e/bw)^2 dB.
constexpr double beamwidthDeg = 2.0;
constexpr double sweepAmplitudeDeg = 3.2;
constexpr double sweepPeriodSeconds = 16.0;

// While hunting the receiver scans the tuner around the nominal frequency.
constexpr qint64 huntStepHz = 50'000;
constexpr qint64 huntSpanHz = 1'500'000;

// Counted in messages: with the spread, 40 to 119 between drops, or 4 to 11.9 seconds at 10 a
// second.
constexpr qint64 dropEveryAtLeast = 40;
constexpr std::uint32_t dropEverySpread = 80;
constexpr double garbageShare = 0.25;

constexpr int constellationPoints = 8;
constexpr double constellationScale = 40; // of the receiver's signed 8-bit range

// Moves `value` a step of length `dt` seconds towards `mean` with random
// wander, so hand movements and drifts look continuous at any message rate.
double wander(Random &random, double value, double mean, double settleSeconds, double spread, double dt)
{
    // The pull grows with dt but the noise with its square root, because independent steps add up
    // in variance: the noise of ten 0.1 s steps spreads as far as that of one 1 s step. Callers
    // clamp the result.
    return value + (mean - value) * dt / settleSeconds + spread * std::sqrt(dt) * random.normal();
}

int clampToByte(double value)
{
    return int(std::lround(std::clamp(value, -127.0, 127.0)));
}

bool locked(DemodState state)
{
    return state == DemodState::LockDvbS || state == DemodState::LockDvbS2;
}

} // namespace

QStringList scenarioNames()
{
    QStringList names;
    for (const ScenarioName &entry : scenarios)
        names.append(QString::fromLatin1(entry.name));
    return names;
}

QString scenarioName(Scenario scenario)
{
    for (const ScenarioName &entry : scenarios) {
        if (entry.scenario == scenario)
            return QString::fromLatin1(entry.name);
    }
    return {};
}

QString scenarioSummary(Scenario scenario)
{
    for (const ScenarioName &entry : scenarios) {
        if (entry.scenario == scenario)
            return QString::fromLatin1(entry.summary);
    }
    return {};
}

std::optional<Scenario> scenarioFromName(const QString &name)
{
    for (const ScenarioName &entry : scenarios) {
        if (name == QLatin1String(entry.name))
            return entry.scenario;
    }
    return std::nullopt;
}

Random::Random(std::uint32_t seed)
    : engine(seed)
{ }

double Random::uniform()
{
    // 53 random bits, the precision of a double.
    const std::uint64_t high = engine() >> 5;
    // A statement of its own, as the order of the two draws decides the value. 27 high and 26 low
    // bits make 53, so the result can be 0 but never 1.
    const std::uint64_t low = engine() >> 6;
    return double((high << 26) | low) / double(std::uint64_t(1) << 53);
}

double Random::uniform(double low, double high)
{
    return low + (high - low) * uniform();
}

double Random::normal()
{
    // Box-Muller; 1 - uniform() keeps the logarithm away from zero.
    const double radius = std::sqrt(-2.0 * std::log(1.0 - uniform()));
    return radius * std::cos(2.0 * std::numbers::pi * uniform());
}

std::uint32_t Random::below(std::uint32_t bound)
{
    // Rejects the top values that would make the low ones more likely.
    const std::uint64_t range = std::uint64_t(1) << 32;
    // For a bound of 200 the remainder is 96, so the top 96 values are drawn again; a bound of 8
    // divides evenly and rejects nothing. The bound must be at least 1, or this divides by zero.
    const std::uint64_t limit = range - range % bound;
    std::uint64_t value = 0;
    do {
        value = engine();
    } while (value >= limit);
    return std::uint32_t(value % bound);
}

bool Random::chance(double probability)
{
    return uniform() < probability;
}

// rate must be above zero. Steady, Drop and Garbage begin locked and stay so, because advance()
// never steps their demodulator; the other two begin in Initializing.
StatusGenerator::StatusGenerator(Scenario scenario, std::uint32_t seed, double rate)
    : chosen(scenario)
    , random(seed)
    , secondsPerMessage(1.0 / rate)
{
    // From -4000 to 4000 Hz, fixed for the run. The cast comes first because an unsigned
    // subtraction would wrap.
    carrierOffsetHz = qint64(random.below(8001)) - 4000;
    switch (chosen) {
    case Scenario::Align:
    case Scenario::NoLock:
        // Align keeps this peak for the whole run; for NoLock advance() brings it to 2.5 dB or
        // less with the first message.
        peakCarrierToNoise = random.uniform(12.0, 14.0);
        demod = DemodState::Initializing;
        initializingLeft = initializingMessages;
        break;
    case Scenario::Steady:
    case Scenario::Drop:
    case Scenario::Garbage:
        peakCarrierToNoise = random.uniform(11.0, 13.0);
        demod = DemodState::LockDvbS2;
        break;
    }
    // Start somewhere off the satellite, on the way towards it.
    sweepPhase = random.uniform(-2.4, -1.8);
    elevationError = random.uniform(-0.5, 0.5);
    nextDrop = dropEveryAtLeast + random.below(dropEverySpread);
}

Emission StatusGenerator::next()
{
    // A drop takes no sequence number and does not move the model, so the first message after it
    // carries on where the last left off. Setting the next mark beyond sequence makes the
    // following call produce a message again.
    if (chosen == Scenario::Drop && sequence >= nextDrop) {
        nextDrop = sequence + dropEveryAtLeast + random.below(dropEverySpread);
        const bool close = nextDropIsClose;
        nextDropIsClose = !nextDropIsClose;
        return { close ? Emission::Kind::Close : Emission::Kind::Reset, {}, false };
    }

    // Runs before the choice of garbage, so an unusable message uses up a sequence number as well.
    const Reading reading = advance();
    if (chosen == Scenario::Garbage && random.chance(garbageShare))
        return unusable(reading);
    return { Emission::Kind::Text, QJsonDocument(report(reading)).toJson(QJsonDocument::Compact), true };
}

StatusGenerator::Reading StatusGenerator::advance()
{
    ++sequence;
    double carrierToNoise = peakCarrierToNoise;
    switch (chosen) {
    case Scenario::Align:
        carrierToNoise = alignCarrierToNoise();
        stepDemodulator(carrierToNoise, true);
        break;
    case Scenario::NoLock:
        // Side lobes or the wrong satellite: a hint of a carrier at best.
        peakCarrierToNoise
            = std::clamp(wander(random, peakCarrierToNoise, -1.0, 4.0, 1.5, secondsPerMessage), noiseFloorDb, 2.5);
        carrierToNoise = peakCarrierToNoise;
        stepDemodulator(carrierToNoise, false);
        break;
    case Scenario::Steady:
    case Scenario::Drop:
    case Scenario::Garbage:
        break;
    }
    return readingFor(carrierToNoise);
}

double StatusGenerator::alignCarrierToNoise()
{
    const double dt = secondsPerMessage;
    // Nobody sweeps at an even pace: speed wanders around one sweep a period.
    sweepSpeed = std::clamp(wander(random, sweepSpeed, 1.0, 3.0, 0.4, dt), 0.3, 1.8);
    // At 10 messages a second and speed 1 this adds about 0.039 rad. The speed's lower limit of
    // 0.3 keeps the sweep moving forward.
    sweepPhase += 2.0 * std::numbers::pi * dt / sweepPeriodSeconds * sweepSpeed;
    // At most 0.8 degrees off costs 12 * 0.4^2 = 1.92 dB, which leaves about 10 dB of a 12 dB peak
    // at the middle of a sweep, enough for a lock.
    elevationError = std::clamp(wander(random, elevationError, 0.0, 8.0, 0.15, dt), -0.8, 0.8);
    const double handShake = 0.02 * random.normal();
    const double azimuthError = sweepAmplitudeDeg * std::sin(sweepPhase) + handShake;
    // In beamwidths: 1 degree off gives 0.5 and a loss of 3 dB, 2 degrees off gives 1 and 12 dB.
    const double error = std::hypot(azimuthError, elevationError) / beamwidthDeg;
    return std::max(peakCarrierToNoise - 12.0 * error * error, noiseFloorDb);
}

// With mayLock false, Hunting leads no further than Header, however strong the carrier.
void StatusGenerator::stepDemodulator(double carrierToNoise, bool mayLock)
{
    // One step per message, so a rising carrier passes through Header on
    // its way to a lock, and a falling one on its way back to hunting.
    switch (demod) {
    case DemodState::Initializing:
        if (--initializingLeft <= 0)
            demod = DemodState::Hunting;
        break;
    case DemodState::Hunting:
        if (carrierToNoise >= headerFoundAt)
            demod = DemodState::Header;
        break;
    case DemodState::Header:
        if (carrierToNoise < headerLostBelow)
            demod = DemodState::Hunting;
        else if (mayLock && carrierToNoise >= lockFoundAt)
            demod = DemodState::LockDvbS2;
        break;
    case DemodState::LockDvbS:
    case DemodState::LockDvbS2:
        // Falls back to Header first even when the carrier is gone; if it stays gone, the next
        // message goes on to Hunting.
        if (carrierToNoise < lockLostBelow)
            demod = DemodState::Header;
        break;
    }
}

StatusGenerator::Reading StatusGenerator::readingFor(double carrierToNoise)
{
    Reading reading;
    reading.state = demod;
    switch (demod) {
    case DemodState::Initializing:
        reading.merDb = 0;
        reading.frequency = nominalFrequencyHz;
        break;
    case DemodState::Hunting: {
        // Nothing to measure against: the receiver reports a negative MER.
        reading.merDb = -0.1 * double(1 + random.below(40));
        // huntSteps is not reset on leaving Hunting, so a later hunt picks up the scan where it
        // stopped. Thirty steps cover the span, from 750 kHz below nominal to 700 kHz above.
        const qint64 scan = (huntSteps++ * huntStepHz) % huntSpanHz;
        reading.frequency = nominalFrequencyHz - huntSpanHz / 2 + scan;
        break;
    }
    case DemodState::Header:
    case DemodState::LockDvbS:
    case DemodState::LockDvbS2:
        // Held at 0 or above, so that a negative MER appears only while hunting.
        reading.merDb = std::max(0.0, carrierToNoise + measurementNoiseDb * random.normal());
        reading.frequency = nominalFrequencyHz + carrierOffsetHz;
        break;
    }
    return reading;
}

// The braced lists are evaluated left to right, so moving a field that draws a random value
// changes the stream for a given seed.
QJsonObject StatusGenerator::report(const Reading &reading)
{
    const bool isLocked = locked(reading.state);
    // Tenths of a dB: 12.34 becomes 123, -0.7 becomes -7.
    const double merTenths = double(std::lround(reading.merDb * 10));

    QJsonArray constellation;
    // Locked: four QPSK clusters spread by the noise the MER stands for;
    // otherwise no structure at all.
    const double spread = constellationScale * std::pow(10.0, -std::max(reading.merDb, 0.0) / 20.0);
    // At a MER of 12 dB the spread is 40 * 10^-0.6, about 10; at 0 dB it equals the scale and the
    // clusters run together.
    for (int i = 0; i < constellationPoints; ++i) {
        double in = 0;
        double quadrature = 0;
        if (isLocked) {
            in = (i % 2 ? 1 : -1) * constellationScale + spread * random.normal();
            quadrature = (i / 2 % 2 ? 1 : -1) * constellationScale + spread * random.normal();
        } else {
            in = random.uniform(-100.0, 100.0);
            quadrature = random.uniform(-100.0, 100.0);
        }
        constellation.append(QJsonArray { clampToByte(in), clampToByte(quadrature) });
    }

    QJsonObject rx {
        { QStringLiteral("mer"), merTenths },
        { QStringLiteral("demod_state"), int(reading.state) },
        { QStringLiteral("frequency"), double(reading.frequency) },
        { QStringLiteral("symbolrate"), symbolRate },
        { QStringLiteral("modcod"), isLocked ? QJsonValue(modcodQpsk45) : QJsonValue() },
        { QStringLiteral("modulation"), isLocked ? QJsonValue(QStringLiteral("QPSK")) : QJsonValue() },
        { QStringLiteral("code_rate"), isLocked ? QJsonValue(QStringLiteral("4/5")) : QJsonValue() },
        { QStringLiteral("pilots"), isLocked },
        { QStringLiteral("short_frames"), false },
        { QStringLiteral("rolloff"), 0.25 },
        { QStringLiteral("carrier_offset"), isLocked ? double(carrierOffsetHz) : 0.0 },
        { QStringLiteral("agc"),
            QJsonObject {
                { QStringLiteral("rf"), 1800 + int(random.below(200)) },
                { QStringLiteral("if"), isLocked ? 900 + int(random.below(50)) : 3000 + int(random.below(500)) },
            } },
        { QStringLiteral("lnb"),
            QJsonObject { { QStringLiteral("voltage"), 13 }, { QStringLiteral("tone_22k"), false } } },
        { QStringLiteral("constellation"), constellation },
    };

    QJsonArray pids;
    // A default QJsonValue is null, so without a lock the report still has the service key, with
    // null in it, and an empty pids list.
    QJsonValue service;
    if (isLocked) {
        pids = QJsonArray {
            QJsonObject { { QStringLiteral("pid"), 256 }, { QStringLiteral("type"), QStringLiteral("H.264 video") } },
            QJsonObject { { QStringLiteral("pid"), 257 }, { QStringLiteral("type"), QStringLiteral("MPEG audio") } },
        };
        service = QJsonObject {
            { QStringLiteral("provider"), QStringLiteral("Quarnel") },
            { QStringLiteral("name"), QStringLiteral("Beacon") },
        };
    }
    const QJsonObject ts {
        { QStringLiteral("bitrate"), isLocked ? 2'090'000 + int(random.below(20'000)) : 0 },
        { QStringLiteral("null_packets_percent"), isLocked ? double(random.below(300)) / 10 : 0.0 },
        { QStringLiteral("service"), service },
        { QStringLiteral("pids"), pids },
    };

    // Uptime is model time: message 25 at 10 a second reports 2500 ms.
    return QJsonObject {
        { QStringLiteral("type"), QStringLiteral("status") },
        { QStringLiteral("sequence"), double(sequence) },
        { QStringLiteral("uptime_ms"), double(std::llround(double(sequence) * secondsPerMessage * 1000)) },
        { QStringLiteral("packet"), QJsonObject { { QStringLiteral("rx"), rx }, { QStringLiteral("ts"), ts } } },
    };
}

Emission StatusGenerator::unusable(const Reading &reading)
{
    QJsonObject whole = report(reading);
    QJsonObject packet = whole.value(QStringLiteral("packet")).toObject();
    QJsonObject rx = packet.value(QStringLiteral("rx")).toObject();
    const auto text = [](const QJsonDocument &document) {
        return Emission { Emission::Kind::Text, document.toJson(QJsonDocument::Compact), false };
    };
    // toObject() gave copies, so a changed rx has to be put back into packet, and packet into
    // whole, to show in the output.
    const auto withRx = [&](const QJsonValue &value) {
        packet.insert(QStringLiteral("rx"), value);
        whole.insert(QStringLiteral("packet"), packet);
        return text(QJsonDocument(whole));
    };

    // The ways a status stream goes wrong in practice: cut short, a
    // different kind of message, a report missing its readings.
    switch (random.below(8)) {
    case 0: {
        // Half of the text lacks the closing brace, so it can never parse.
        const QByteArray full = QJsonDocument(whole).toJson(QJsonDocument::Compact);
        return { Emission::Kind::Text, full.left(full.size() / 2), false };
    }
    case 1:
        return text(QJsonDocument(QJsonArray { 1, 2, 3 }));
    case 2:
        whole.remove(QStringLiteral("packet"));
        return text(QJsonDocument(whole));
    case 3:
        return withRx(QStringLiteral("offline"));
    case 4:
        rx.remove(QStringLiteral("mer"));
        return withRx(rx);
    case 5:
        // A string in dB instead of a number in tenths: 123 becomes "12.3".
        rx.insert(QStringLiteral("mer"), QString::number(rx.value(QStringLiteral("mer")).toDouble() / 10, 'f', 1));
        return withRx(rx);
    case 6:
        // The JSON is intact here; only the frame type differs from a normal report.
        return { Emission::Kind::Binary, QJsonDocument(whole).toJson(QJsonDocument::Compact), false };
    default:
        return { Emission::Kind::Text, QByteArray(), false };
    }
}

} // namespace receiversim
