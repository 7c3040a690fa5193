// The alignment tone as numbers: short beeps whose pitch follows the MER, so
// that someone turning the dish can hear the signal without looking at the
// screen, and a call of two falling notes while the link to the receiver is
// down, so that a dead link does not sound like a lost lock (silence). No
// audio device here; the player feeds these samples to one.
#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>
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
    // The link-down call: a high note, a short gap, a low note, once every
    // cuePeriodMs. Both notes are well above what a laptop's speakers lose
    // and sound nothing like a run of beeps at one pitch. Its notes ramp
    // over cueFadeMs, softer than the beeps.
    static constexpr double cueHighPitch = 880;
    static constexpr double cueLowPitch = 660;
    static constexpr int cuePeriodMs = 2000;
    static constexpr int cueNoteMs = 140;
    static constexpr int cueGapMs = 60;
    static constexpr int cueFadeMs = 15;
    // Peak of a sample; leaves headroom for whatever mixes the output.
    static constexpr float amplitude = 0.5F;

    explicit ToneGenerator(int sampleRate);

    int sampleRate() const { return rate; }

    // The MER of the current usable message, or nothing (no message, an
    // unusable one, a negative MER): silence. A new MER is heard from the next
    // beep on; silence cuts a sounding beep short with a fade.
    void setMer(std::optional<double> merDb);

    // Whether the link to the receiver is down. While it is, the call plays
    // instead of the beeps, whatever the MER: a sounding beep fades out and
    // the call starts at once. When the link is back, a sounding note of the
    // call fades out and the beeps start again at once (if there is a MER).
    void setLinkDown(bool down);

    // The next samples, mono, in -amplitude..amplitude.
    void generate(std::span<float> out);

    // Nothing sounds and nothing will until a MER is set or the link goes
    // down.
    bool resting() const { return position < 0 && !requestedPitch && !linkDown; }

private:
    // A note of a cycle, in samples from the cycle's start.
    struct Note
    {
        qint64 start = 0;
        qint64 end = 0;
        double pitch = 0;
    };

    qint64 samplesOf(int ms) const;
    // Starts the cycle that is wanted now, if any: the call, or a beep.
    bool startCycle();
    double envelopeAt(qint64 at) const;
    // Fades the sounding note out from here.
    void release();

    int rate;
    qint64 periodSamples;
    qint64 beepSamples;
    qint64 fadeSamples;
    qint64 cuePeriodSamples;
    qint64 cueNoteSamples;
    qint64 cueGapSamples;
    qint64 cueFadeSamples;
    std::optional<double> requestedPitch;
    bool linkDown = false;

    // The current cycle: a beep period or a period of the call.
    bool cueCycle = false;
    qint64 cycleSamples = 0;
    std::array<Note, 2> notes {};
    std::size_t noteCount = 0;
    std::size_t nextNote = 0;
    qint64 rampSamples = 0; // the fades of this cycle's notes
    // The cycle ends as soon as no note sounds, for the other kind to start.
    bool ending = false;
    // Sample within the current cycle; -1 between cycles while silent, so
    // that the first beep after silence starts at once.
    qint64 position = -1;

    // The sounding note, if any.
    bool noteOn = false;
    qint64 noteStart = 0;
    qint64 noteEnd = 0; // where it falls silent: its end, or sooner when cut short
    qint64 naturalEnd = 0; // where its own fade-out ends
    bool releasing = false;
    qint64 releaseEnd = 0; // where a fade begun by a cut ends
    double step = 0; // phase advance per sample of the sounding note
    double phase = 0;
};

} // namespace monitor
