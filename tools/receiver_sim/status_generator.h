// What the demo receiver says, without any sockets: a seeded, repeatable
// stream of status reports (and the odd unusable message or connection end)
// shaped like a receiver's monitoring service output, for demos and tests.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <random>

namespace receiversim {

enum class Scenario
{
    Align, // a person sweeping the dish through the peak
    Steady, // locked, a little measurement noise
    NoLock, // pointed nowhere useful: hunting, the odd header, never a lock
    Drop, // steady, but the connection ends now and then
    Garbage, // steady, with unusable messages mixed in
};

QStringList scenarioNames();
QString scenarioName(Scenario scenario);
// One line for --help.
QString scenarioSummary(Scenario scenario);
std::optional<Scenario> scenarioFromName(const QString &name);

// The receiver's demodulator-state codes.
enum class DemodState
{
    Initializing = 0,
    Hunting = 1,
    Header = 2,
    LockDvbS = 3,
    LockDvbS2 = 4,
};

// Repeatable random numbers. The engine's output is fixed by the C++
// standard; the standard distributions are not, so the ones needed are
// written here and give the same numbers with every standard library.
class Random
{
public:
    explicit Random(std::uint32_t seed);

    double uniform(); // [0, 1)
    double uniform(double low, double high);
    double normal(); // mean 0, standard deviation 1
    std::uint32_t below(std::uint32_t bound); // [0, bound), bound > 0
    bool chance(double probability);

private:
    std::mt19937 engine;
};

// One step of the stream.
struct Emission
{
    enum class Kind
    {
        Text,
        Binary,
        Close, // end every connection with a close handshake
        Reset, // end every connection with a TCP reset
    };

    Kind kind = Kind::Text;
    QByteArray payload;
    // Whether a monitoring client can read this as a status report.
    bool usable = false;
};

class StatusGenerator
{
public:
    // `rate` is messages per second; it sets how far the simulated time
    // moves per message, so a sweep looks the same at any rate.
    StatusGenerator(Scenario scenario, std::uint32_t seed, double rate);

    Emission next();

    Scenario scenario() const { return chosen; }

private:
    struct Reading
    {
        double merDb = 0;
        DemodState state = DemodState::Initializing;
        qint64 frequency = 0;
    };

    Reading advance();
    double alignCarrierToNoise();
    void stepDemodulator(double carrierToNoise, bool mayLock);
    Reading readingFor(double carrierToNoise);
    QJsonObject report(const Reading &reading);
    Emission unusable(const Reading &reading);

    Scenario chosen;
    Random random;
    double secondsPerMessage;
    qint64 sequence = 0;

    DemodState demod = DemodState::Initializing;
    int initializingLeft = 0;
    qint64 huntSteps = 0;
    // The carrier as this receiver sees it: how strong at best, and how far
    // off the nominal frequency it sits once found.
    double peakCarrierToNoise = 0;
    qint64 carrierOffsetHz = 0;

    // The person at the dish: where in the sweep, how fast they move, and
    // how far off the elevation is.
    double sweepPhase = 0;
    double sweepSpeed = 1;
    double elevationError = 0;

    // When the next connection end comes, and which kind.
    qint64 nextDrop = 0;
    bool nextDropIsClose = true;
};

} // namespace receiversim
