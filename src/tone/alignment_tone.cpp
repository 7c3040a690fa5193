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
    // A beep in progress fades out from here rather than stopping dead.
    if (position >= 0 && position < beepEnd)
        beepEnd = std::min(beepEnd, position + fadeSamples);
}

void ToneGenerator::generate(std::span<float> out)
{
    for (float &sample : out) {
        if (position < 0) {
            if (!requestedPitch) {
                sample = 0;
                continue;
            }
            position = 0;
        }
        if (position == 0) {
            if (!requestedPitch) {
                position = -1;
                sample = 0;
                continue;
            }
            // The pitch is taken once per beep, so a beep never bends.
            beepStep = 2 * std::numbers::pi * *requestedPitch / rate;
            beepEnd = beepSamples;
            phase = 0;
        }

        if (position < beepEnd) {
            const double rise = double(position) / double(fadeSamples);
            const double fall = double(beepEnd - position) / double(fadeSamples);
            const double envelope = std::min({ 1.0, rise, fall });
            sample = float(amplitude * envelope * std::sin(phase));
            phase = std::fmod(phase + beepStep, 2 * std::numbers::pi);
        } else {
            sample = 0;
        }

        if (++position >= periodSamples)
            position = 0;
    }
}

} // namespace monitor
