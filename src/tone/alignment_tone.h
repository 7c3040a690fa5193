// The alignment tone as numbers: short beeps whose pitch follows the MER, so
// that someone turning the dish can hear the signal without looking at the
// screen. No audio device here; the player feeds these samples to one.
#pragma once

#include <QtGlobal>

#include <optional>
#include <span>

namespace monitor {

// Pitch of the beeps for a MER in dB: 300 Hz at 0 dB, 60 Hz more per dB, held
// between 300 Hz and 1,500 Hz (20 dB). 0.1 dB is then 6 Hz, an audible step.
double tonePitch(double merDb);

class ToneGenerator
{
public:
    static constexpr double lowestPitch = 300;
    static constexpr double highestPitch = 1500;
    static constexpr double pitchPerDb = 60;
    // A beep starts every period and sounds for beepMs, its first and last
    // fadeMs ramped so that neither end clicks.
    static constexpr int periodMs = 200;
    static constexpr int beepMs = 80;
    static constexpr int fadeMs = 5;
    // Peak of a sample; leaves headroom for whatever mixes the output.
    static constexpr float amplitude = 0.5F;

    explicit ToneGenerator(int sampleRate);

    int sampleRate() const { return rate; }

    // The MER of the current usable message, or nothing (no message, an
    // unusable one, a negative MER): silence. A new MER is heard from the next
    // beep on; silence cuts a sounding beep short with a fade.
    void setMer(std::optional<double> merDb);

    // The next samples, mono, in -amplitude..amplitude.
    void generate(std::span<float> out);

    // Nothing sounds and nothing will until a MER is set.
    bool resting() const { return position < 0 && !requestedPitch; }

private:
    qint64 samplesOf(int ms) const;

    int rate;
    qint64 periodSamples;
    qint64 beepSamples;
    qint64 fadeSamples;
    std::optional<double> requestedPitch;
    // Sample within the current period; -1 between periods while silent, so
    // that the first beep after silence starts at once.
    qint64 position = -1;
    // Where the current beep ends: its full length, or sooner when cut short.
    qint64 beepEnd = 0;
    double beepStep = 0; // phase advance per sample of the current beep
    double phase = 0;
};

} // namespace monitor
