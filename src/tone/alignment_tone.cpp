#include "alignment_tone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace monitor {

double tonePitch(double merDb)
{
    const double pitch = ToneGenerator::lowestPitch + ToneGenerator::pitchPerDb * merDb;
    // NaN would pass a clamp unchanged; no MER that reaches here is NaN, but a
    // tone must never be asked for one.
    if (std::isnan(pitch))
        return ToneGenerator::lowestPitch;
    return std::clamp(pitch, ToneGenerator::lowestPitch, ToneGenerator::highestPitch);
}

ToneGenerator::ToneGenerator(int sampleRate)
    : rate(sampleRate)
    , periodSamples(samplesOf(periodMs))
    , beepSamples(samplesOf(beepMs))
    , fadeSamples(std::max<qint64>(1, samplesOf(fadeMs)))
    , cuePeriodSamples(samplesOf(cuePeriodMs))
    , cueNoteSamples(samplesOf(cueNoteMs))
    , cueGapSamples(samplesOf(cueGapMs))
    , cueFadeSamples(std::max<qint64>(1, samplesOf(cueFadeMs)))
{ }

qint64 ToneGenerator::samplesOf(int ms) const
{
    return qint64(rate) * ms / 1000;
}

void ToneGenerator::setMer(std::optional<double> merDb)
{
    if (merDb && *merDb >= 0) {
        requestedPitch = tonePitch(*merDb);
        return;
    }
    requestedPitch.reset();
    // A beep in progress fades out from here rather than stopping dead. The
    // call does not follow the MER.
    if (!cueCycle)
        release();
}

void ToneGenerator::setLinkDown(bool down)
{
    if (down == linkDown)
        return;
    linkDown = down;
    // Between cycles the next sample starts whatever is wanted now.
    if (position < 0)
        return;
    // The cycle of the other kind ends as soon as its note has faded out;
    // changed back before that, the cycle goes on.
    ending = cueCycle != down;
    if (ending)
        release();
}

bool ToneGenerator::startCycle()
{
    if (linkDown) {
        cueCycle = true;
        cycleSamples = cuePeriodSamples;
        notes[0] = { 0, cueNoteSamples, cueHighPitch };
        notes[1] = { cueNoteSamples + cueGapSamples, 2 * cueNoteSamples + cueGapSamples, cueLowPitch };
        noteCount = 2;
        rampSamples = cueFadeSamples;
    } else if (requestedPitch) {
        cueCycle = false;
        cycleSamples = periodSamples;
        // The pitch is taken once per beep, so a beep never bends.
        notes[0] = { 0, beepSamples, *requestedPitch };
        noteCount = 1;
        rampSamples = fadeSamples;
    } else {
        return false;
    }
    position = 0;
    nextNote = 0;
    ending = false;
    noteOn = false;
    return true;
}

double ToneGenerator::envelopeAt(qint64 at) const
{
    const double rise = double(at - noteStart) / double(rampSamples);
    const double fall = double(naturalEnd - at) / double(rampSamples);
    double envelope = std::min({ 1.0, rise, fall });
    if (releasing)
        envelope = std::min(envelope, double(releaseEnd - at) / double(rampSamples));
    return envelope;
}

void ToneGenerator::release()
{
    // A second cut would not end the note any sooner.
    if (!noteOn || releasing)
        return;
    releaseEnd = position + rampSamples;
    releasing = true;
    noteEnd = std::min(noteEnd, releaseEnd);
}

void ToneGenerator::generate(std::span<float> out)
{
    for (float &sample : out) {
        if (position >= 0 && ending && !noteOn)
            position = -1;
        if (position < 0 && !startCycle()) {
            sample = 0;
            continue;
        }
        if (!noteOn && nextNote < noteCount && position == notes[nextNote].start) {
            const Note &note = notes[nextNote++];
            noteOn = true;
            noteStart = note.start;
            noteEnd = naturalEnd = note.end;
            releasing = false;
            step = 2 * std::numbers::pi * note.pitch / rate;
            phase = 0;
        }

        if (noteOn) {
            sample = float(amplitude * envelopeAt(position) * std::sin(phase));
            phase = std::fmod(phase + step, 2 * std::numbers::pi);
            if (position + 1 >= noteEnd)
                noteOn = false;
        } else {
            sample = 0;
        }

        if (++position >= cycleSamples)
            position = -1;
    }
}

} // namespace monitor
