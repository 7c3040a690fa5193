// The alignment tone's samples as a listener would judge them: the pitch for a
// MER, the beeps' rhythm, ramps without clicks, silence when there is nothing
// to follow, and the link-down call told apart from both.
#include "alignment_tone.h"

#include <QtTest>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

using monitor::ToneGenerator;

namespace {

std::vector<float> play(ToneGenerator &tone, double ms)
{
    std::vector<float> samples(std::size_t(std::llround(ms * tone.sampleRate() / 1000)));
    tone.generate(samples);
    return samples;
}

// Frequency from the rising zero crossings, each placed between its two
// samples by linear interpolation.
double measuredFrequency(const std::vector<float> &samples, int sampleRate)
{
    std::optional<double> first;
    double last = 0;
    int cycles = -1;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = double(i - 1) + samples[i - 1] / double(samples[i - 1] - samples[i]);
            if (!first)
                first = at;
            last = at;
            ++cycles;
        }
    }
    if (cycles < 2)
        return 0;
    return cycles * sampleRate / (last - *first);
}

// The samples of the beep that starts at `start`, up to where it falls silent.
std::vector<float> beepAt(const std::vector<float> &samples, std::size_t start)
{
    std::size_t end = start;
    std::size_t lastSounding = start;
    // A sine touches zero now and then; silence is a run of zeros.
    while (end < samples.size() && end - lastSounding < 10) {
        if (samples[end] != 0)
            lastSounding = end;
        ++end;
    }
    return std::vector<float>(samples.begin() + qsizetype(start), samples.begin() + qsizetype(lastSounding) + 1);
}

// Drops the fades so that only the steady tone is measured.
std::vector<float> steadyPart(const std::vector<float> &beep, int sampleRate)
{
    const auto fade = std::size_t(ToneGenerator::fadeMs * sampleRate / 1000);
    return std::vector<float>(beep.begin() + qsizetype(fade), beep.end() - qsizetype(fade));
}

// Onsets of beeps: the first sounding sample after at least 10 ms of zeros
// (or at the very start).
std::vector<std::size_t> onsets(const std::vector<float> &samples, int sampleRate)
{
    std::vector<std::size_t> result;
    const auto quiet = std::size_t(sampleRate / 100);
    std::size_t zeros = quiet;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] == 0) {
            ++zeros;
            continue;
        }
        if (zeros >= quiet)
            result.push_back(i);
        zeros = 0;
    }
    return result;
}

// The largest change from one sample to the next that a sine of this pitch
// and the ramps can make; a beep switched on or off abruptly jumps by far more.
float smoothStepBound(double pitch, int sampleRate)
{
    const double sine = ToneGenerator::amplitude * 2 * std::numbers::pi * pitch / sampleRate;
    const double ramp = ToneGenerator::amplitude * 1000.0 / (ToneGenerator::fadeMs * sampleRate);
    return float(sine + ramp) * 1.01F;
}

float largestStep(const std::vector<float> &samples)
{
    float largest = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
    return largest;
}

std::size_t samplesOf(double ms, int sampleRate)
{
    return std::size_t(std::llround(ms * sampleRate / 1000));
}

std::vector<float> slice(const std::vector<float> &samples, std::size_t from, std::size_t to)
{
    return std::vector<float>(samples.begin() + qsizetype(from), samples.begin() + qsizetype(to));
}

// The pitch of every whole cycle between `from` and `to` (rising zero crossing
// to the next), so that a few cycles of another pitch among them show.
std::vector<double> cyclePitches(const std::vector<float> &samples, std::size_t from, std::size_t to, int sampleRate)
{
    std::vector<double> pitches;
    std::optional<double> previous;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = double(i - 1) + samples[i - 1] / double(samples[i - 1] - samples[i]);
            if (previous)
                pitches.push_back(sampleRate / (at - *previous));
            previous = at;
        }
    }
    return pitches;
}

// Whether all of the cycles between `from` and `to` are at `pitch` (within
// 1%), and there are some; otherwise what was heard instead.
QString allCyclesAt(const std::vector<float> &samples, std::size_t from, std::size_t to, double pitch, int sampleRate)
{
    const std::vector<double> pitches = cyclePitches(samples, from, to, sampleRate);
    if (pitches.size() < 10)
        return QStringLiteral("only %1 cycles").arg(pitches.size());
    for (double heard : pitches) {
        if (std::abs(heard / pitch - 1) > 0.01)
            return QStringLiteral("a cycle at %1 Hz among those at %2 Hz").arg(heard).arg(pitch);
    }
    return QString();
}

float peakOf(const std::vector<float> &samples, std::size_t from, std::size_t to)
{
    float peak = 0;
    for (std::size_t i = from; i < to; ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

} // namespace

class TestAlignmentTone : public QObject
{
    Q_OBJECT

private slots:
    void pitchFollowsMer_data();
    void pitchFollowsMer();
    void beepSoundsAtItsPitch_data();
    void beepSoundsAtItsPitch();
    void beepsFadeInAndOut_data();
    void beepsFadeInAndOut();
    void beepsKeepTheirRhythm_data();
    void beepsKeepTheirRhythm();
    void newPitchWaitsForNextBeep();
    void silenceFallsWithinAFade_data();
    void silenceFallsWithinAFade();
    void firstBeepAfterSilenceStartsAtOnce();
    void linkDownCallReplacesTheBeeps_data();
    void linkDownCallReplacesTheBeeps();
    void beepsResumeWhenTheLinkIsBack_data();
    void beepsResumeWhenTheLinkIsBack();
    void linkDownCallIgnoresTheMer();
};

void TestAlignmentTone::pitchFollowsMer_data()
{
    QTest::addColumn<double>("mer");
    QTest::addColumn<double>("pitch");
    QTest::addRow("0 dB, the lowest") << 0.0 << 300.0;
    QTest::addRow("0.1 dB, one audible step") << 0.1 << 306.0;
    QTest::addRow("12.34 dB") << 12.34 << 1040.4;
    QTest::addRow("20 dB, the highest") << 20.0 << 1500.0;
    QTest::addRow("35 dB, held at the highest") << 35.0 << 1500.0;
    QTest::addRow("-1.5 dB, held at the lowest") << -1.5 << 300.0;
}

void TestAlignmentTone::pitchFollowsMer()
{
    QFETCH(double, mer);
    QFETCH(double, pitch);
    QCOMPARE(monitor::tonePitch(mer), pitch);
}

void TestAlignmentTone::beepSoundsAtItsPitch_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<double>("mer");
    for (int rate : { 44100, 48000 }) {
        for (double mer : { 0.0, 0.1, 12.34, 20.0 })
            QTest::addRow("%d Hz, %.2f dB", rate, mer) << rate << mer;
    }
}

void TestAlignmentTone::beepSoundsAtItsPitch()
{
    QFETCH(int, sampleRate);
    QFETCH(double, mer);
    ToneGenerator tone(sampleRate);
    tone.setMer(mer);
    const std::vector<float> samples = play(tone, 1000);
    const std::vector<std::size_t> starts = onsets(samples, sampleRate);
    QCOMPARE(starts.size(), std::size_t(5));
    for (std::size_t start : starts) {
        const double frequency = measuredFrequency(steadyPart(beepAt(samples, start), sampleRate), sampleRate);
        // 0.1 dB is 2% at 300 Hz; the measurement must be far finer than that.
        QVERIFY2(std::abs(frequency / monitor::tonePitch(mer) - 1) < 0.001,
            qPrintable(QStringLiteral("measured %1 Hz").arg(frequency)));
    }
}

void TestAlignmentTone::beepsFadeInAndOut_data()
{
    QTest::addColumn<double>("mer");
    QTest::addRow("lowest pitch") << 0.0;
    QTest::addRow("highest pitch") << 20.0;
}

void TestAlignmentTone::beepsFadeInAndOut()
{
    QFETCH(double, mer);
    constexpr int rate = 48000;
    ToneGenerator tone(rate);
    tone.setMer(mer);
    const std::vector<float> samples = play(tone, ToneGenerator::periodMs);
    const std::vector<float> beep = beepAt(samples, 0);
    const auto fade = std::size_t(ToneGenerator::fadeMs * rate / 1000);

    // Under a straight ramp from silence to full over the first and last 5 ms.
    for (std::size_t i = 0; i < fade; ++i) {
        const float ramp = ToneGenerator::amplitude * float(i + 1) / float(fade);
        QVERIFY2(std::abs(beep[i]) <= ramp, qPrintable(QStringLiteral("fade-in sample %1").arg(i)));
        QVERIFY2(std::abs(beep[beep.size() - 1 - i]) <= ramp, qPrintable(QStringLiteral("fade-out sample %1").arg(i)));
    }
    // Full strength in between.
    const std::vector<float> steady = steadyPart(beep, rate);
    float peak = 0;
    for (float sample : steady)
        peak = std::max(peak, std::abs(sample));
    QVERIFY(peak > ToneGenerator::amplitude * 0.99F);
    QVERIFY(peak <= ToneGenerator::amplitude);
    QVERIFY(largestStep(samples) <= smoothStepBound(monitor::tonePitch(mer), rate));
}

void TestAlignmentTone::beepsKeepTheirRhythm_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addRow("44.1 kHz") << 44100;
    QTest::addRow("48 kHz") << 48000;
}

void TestAlignmentTone::beepsKeepTheirRhythm()
{
    QFETCH(int, sampleRate);
    ToneGenerator tone(sampleRate);
    tone.setMer(8.5);
    // In pieces of odd sizes, as an audio device asks for them.
    std::vector<float> samples;
    for (int piece = 0; samples.size() < std::size_t(sampleRate * 2); ++piece) {
        std::vector<float> more(std::size_t(97 + (piece * 389) % 1500));
        tone.generate(more);
        samples.insert(samples.end(), more.begin(), more.end());
    }
    samples.resize(std::size_t(sampleRate * 2));
    const std::vector<std::size_t> starts = onsets(samples, sampleRate);
    QCOMPARE(starts.size(), std::size_t(10));
    const double msPerSample = 1000.0 / sampleRate;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // The first sample of a beep is the ramp's zero, so it sounds from the next.
        QVERIFY(std::abs(starts[i] * msPerSample - double(i * ToneGenerator::periodMs)) <= 2 * msPerSample);
        const double length = double(beepAt(samples, starts[i]).size() + 1) * msPerSample;
        QVERIFY2(std::abs(length - ToneGenerator::beepMs) <= 2 * msPerSample,
            qPrintable(QStringLiteral("beep %1 lasts %2 ms").arg(i).arg(length)));
    }
}

void TestAlignmentTone::newPitchWaitsForNextBeep()
{
    constexpr int rate = 48000;
    ToneGenerator tone(rate);
    tone.setMer(10);
    std::vector<float> samples = play(tone, 30);
    tone.setMer(15);
    const std::vector<float> rest = play(tone, 2 * ToneGenerator::periodMs - 30);
    samples.insert(samples.end(), rest.begin(), rest.end());

    const std::vector<std::size_t> starts = onsets(samples, rate);
    QCOMPARE(starts.size(), std::size_t(2));
    const std::vector<float> first = steadyPart(beepAt(samples, starts[0]), rate);
    const std::vector<float> second = steadyPart(beepAt(samples, starts[1]), rate);
    QVERIFY(std::abs(measuredFrequency(first, rate) - monitor::tonePitch(10)) < 1);
    QVERIFY(std::abs(measuredFrequency(second, rate) - monitor::tonePitch(15)) < 1);
    // The change fell mid-beep: the whole first beep keeps its pitch.
    const std::vector<float> firstBeforeChange(first.begin(), first.begin() + 20 * rate / 1000);
    const std::vector<float> firstAfterChange(first.begin() + 30 * rate / 1000, first.end());
    QVERIFY(std::abs(measuredFrequency(firstAfterChange, rate) - measuredFrequency(firstBeforeChange, rate)) < 1);
}

void TestAlignmentTone::silenceFallsWithinAFade_data()
{
    QTest::addColumn<double>("atMs");
    QTest::addColumn<std::optional<double>>("mer");
    QTest::addRow("no message, during the fade-in") << 2.0 << std::optional<double>();
    QTest::addRow("no message, mid-beep") << 40.0 << std::optional<double>();
    QTest::addRow("no message, during the fade-out") << 78.0 << std::optional<double>();
    QTest::addRow("no message, between beeps") << 150.0 << std::optional<double>();
    QTest::addRow("negative MER, mid-beep") << 40.0 << std::optional<double>(-0.3);
}

void TestAlignmentTone::silenceFallsWithinAFade()
{
    QFETCH(double, atMs);
    QFETCH(std::optional<double>, mer);
    constexpr int rate = 48000;
    ToneGenerator tone(rate);
    tone.setMer(20);
    std::vector<float> samples = play(tone, atMs);
    const std::size_t cut = samples.size();
    tone.setMer(mer);
    const std::vector<float> after = play(tone, 1000);
    samples.insert(samples.end(), after.begin(), after.end());

    const auto fade = std::size_t(ToneGenerator::fadeMs * rate / 1000);
    for (std::size_t i = cut + fade; i < samples.size(); ++i)
        QVERIFY2(samples[i] == 0, qPrintable(QStringLiteral("sounding %1 ms after the cut").arg((i - cut) / 48.0)));
    QVERIFY(largestStep(samples) <= smoothStepBound(monitor::tonePitch(20), rate));
    QVERIFY(tone.resting());
}

void TestAlignmentTone::firstBeepAfterSilenceStartsAtOnce()
{
    constexpr int rate = 48000;
    ToneGenerator tone(rate);
    QVERIFY(tone.resting());
    std::vector<float> samples = play(tone, 500);
    QVERIFY(std::all_of(samples.begin(), samples.end(), [](float sample) { return sample == 0; }));

    tone.setMer(3);
    QVERIFY(!tone.resting());
    samples = play(tone, 10);
    const std::vector<std::size_t> starts = onsets(samples, rate);
    QCOMPARE(starts.size(), std::size_t(1));
    QVERIFY(starts.front() <= 2);
}

void TestAlignmentTone::linkDownCallReplacesTheBeeps_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<std::optional<double>>("mer");
    QTest::addColumn<double>("atMs"); // when the link goes down
    QTest::addRow("12.34 dB, mid-beep") << 48000 << std::optional<double>(12.34) << 1040.0;
    QTest::addRow("20 dB, during the fade-in") << 48000 << std::optional<double>(20) << 1002.0;
    QTest::addRow("20 dB, during the fade-out") << 44100 << std::optional<double>(20) << 1077.0;
    QTest::addRow("0 dB, between beeps") << 44100 << std::optional<double>(0) << 1150.0;
    // The MER may share a pitch with a note of the call; the call's rhythm
    // still tells them apart.
    QTest::addRow("6 dB, the low note's pitch") << 48000 << std::optional<double>(6) << 1040.0;
    QTest::addRow("no MER, silent") << 48000 << std::optional<double>() << 1040.0;
}

void TestAlignmentTone::linkDownCallReplacesTheBeeps()
{
    QFETCH(int, sampleRate);
    QFETCH(std::optional<double>, mer);
    QFETCH(double, atMs);
    const int rate = sampleRate;
    ToneGenerator tone(rate);
    tone.setMer(mer);
    std::vector<float> samples = play(tone, atMs);
    const std::size_t cut = samples.size();
    const std::vector<std::size_t> beeps = onsets(samples, rate);
    if (mer) {
        QCOMPARE(beeps.size(), std::size_t(std::ceil(atMs / ToneGenerator::periodMs)));
        QVERIFY(std::abs(
                    measuredFrequency(steadyPart(beepAt(samples, beeps[0]), rate), rate) / monitor::tonePitch(*mer) - 1)
            < 0.001);
    } else {
        QVERIFY(beeps.empty());
        QVERIFY(tone.resting());
    }

    tone.setLinkDown(true);
    QVERIFY(!tone.resting());
    const std::vector<float> after
        = play(tone, 2 * ToneGenerator::cuePeriodMs + ToneGenerator::cueNoteMs + ToneGenerator::cueGapMs / 2);
    samples.insert(samples.end(), after.begin(), after.end());

    // Within a fade the beep is gone and the call's high note sounds in its
    // place, at full strength once its own fade-in is over.
    const std::size_t fade = samplesOf(ToneGenerator::fadeMs, rate);
    const std::size_t cueFade = samplesOf(ToneGenerator::cueFadeMs, rate);
    const std::size_t firstNoteHeard = cut + fade + cueFade;
    const std::size_t firstNoteLastFull = cut + samplesOf(ToneGenerator::cueNoteMs, rate) - cueFade;
    const QString heard = allCyclesAt(samples, cut + fade, firstNoteLastFull, ToneGenerator::cueHighPitch, rate);
    QVERIFY2(heard.isEmpty(), qPrintable(heard));
    QVERIFY(peakOf(samples, firstNoteHeard, firstNoteLastFull) > ToneGenerator::amplitude * 0.99F);

    // Then the call's rhythm: a high and a low note, again every period, and
    // so at most two sounds in any second where the beeps make five.
    const std::vector<std::size_t> calls = onsets(slice(samples, cut + fade, samples.size()), rate);
    QCOMPARE(calls.size(), std::size_t(5));
    const double msPerSample = 1000.0 / rate;
    const auto msBetween = [&](std::size_t from, std::size_t to) { return double(to - from) * msPerSample; };
    const double secondNoteMs = ToneGenerator::cueNoteMs + ToneGenerator::cueGapMs;
    QVERIFY(std::abs(msBetween(calls[2], calls[3]) - secondNoteMs) <= 2 * msPerSample);
    QVERIFY(std::abs(msBetween(calls[2], calls[4]) - ToneGenerator::cuePeriodMs) <= 2 * msPerSample);
    // The first call began at once: its second note is where it would be
    // after a call started at the cut, give or take the beep's fade.
    QVERIFY(msBetween(cut, cut + fade + calls[1]) >= secondNoteMs - 2 * msPerSample);
    QVERIFY(msBetween(cut, cut + fade + calls[1]) <= secondNoteMs + ToneGenerator::fadeMs + 2 * msPerSample);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto inSecond = std::count_if(
            calls.begin(), calls.end(), [&](std::size_t at) { return at >= calls[i] && at < calls[i] + rate; });
        QVERIFY2(inSecond <= 2, qPrintable(QStringLiteral("%1 sounds in a second").arg(inSecond)));
    }
    // Each note after the first whole, at the call's pitch for its place:
    // high, then low, a falling step anyone hears.
    std::vector<double> pitches;
    for (std::size_t i = 1; i < calls.size(); ++i) {
        const std::vector<float> note = beepAt(samples, cut + fade + calls[i]);
        const double length = double(note.size() + 1) * msPerSample;
        QVERIFY2(std::abs(length - ToneGenerator::cueNoteMs) <= 2 * msPerSample,
            qPrintable(QStringLiteral("note %1 lasts %2 ms").arg(i).arg(length)));
        const double pitch = i % 2 ? ToneGenerator::cueLowPitch : ToneGenerator::cueHighPitch;
        const double frequency = measuredFrequency(steadyPart(note, rate), rate);
        QVERIFY2(std::abs(frequency / pitch - 1) < 0.001,
            qPrintable(QStringLiteral("note %1 at %2 Hz, not %3 Hz").arg(i).arg(frequency).arg(pitch)));
        pitches.push_back(frequency);
    }
    // Laptop speakers give little below about 400 Hz.
    for (std::size_t i = 1; i + 1 < pitches.size(); i += 2) {
        QVERIFY2(pitches[i] > pitches[i + 1] * 1.2 && pitches[i + 1] > 400,
            qPrintable(QStringLiteral("%1 Hz, then %2 Hz").arg(pitches[i]).arg(pitches[i + 1])));
    }

    const double highest = std::max(ToneGenerator::cueHighPitch, mer ? monitor::tonePitch(*mer) : 0.0);
    QVERIFY(largestStep(samples) <= smoothStepBound(highest, rate));
}

void TestAlignmentTone::beepsResumeWhenTheLinkIsBack_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<std::optional<double>>("mer");
    QTest::addColumn<double>("atMs"); // into the call, when the link is back
    QTest::addRow("12.34 dB, during the high note") << 48000 << std::optional<double>(12.34) << 70.0;
    QTest::addRow("12.34 dB, during the high note's fade-out") << 48000 << std::optional<double>(12.34) << 133.0;
    QTest::addRow("20 dB, between the notes") << 44100 << std::optional<double>(20) << 170.0;
    QTest::addRow("20 dB, during the low note's fade-in") << 44100 << std::optional<double>(20) << 205.0;
    QTest::addRow("0 dB, in the pause after the call") << 48000 << std::optional<double>(0) << 900.0;
    QTest::addRow("12.34 dB, in the second call") << 48000 << std::optional<double>(12.34) << 2270.0;
    QTest::addRow("no MER, during the low note") << 48000 << std::optional<double>() << 270.0;
}

void TestAlignmentTone::beepsResumeWhenTheLinkIsBack()
{
    QFETCH(int, sampleRate);
    QFETCH(std::optional<double>, mer);
    QFETCH(double, atMs);
    const int rate = sampleRate;
    ToneGenerator tone(rate);
    tone.setMer(mer);
    tone.setLinkDown(true);
    std::vector<float> samples = play(tone, atMs);
    const std::size_t cut = samples.size();
    tone.setLinkDown(false);
    const std::vector<float> after = play(tone, 1000);
    samples.insert(samples.end(), after.begin(), after.end());

    const std::size_t cueFade = samplesOf(ToneGenerator::cueFadeMs, rate);
    const std::size_t fade = samplesOf(ToneGenerator::fadeMs, rate);
    if (!mer) {
        for (std::size_t i = cut + cueFade; i < samples.size(); ++i)
            QVERIFY2(samples[i] == 0,
                qPrintable(QStringLiteral("sounding %1 ms after the link is back").arg(double(i - cut) * 1000 / rate)));
        QVERIFY(tone.resting());
    } else {
        // The call's note fades out and the first beep follows at once: all
        // of it after that fade is at the MER's pitch.
        const double pitch = monitor::tonePitch(*mer);
        const std::size_t firstBeepFull = cut + cueFade + fade;
        const std::size_t firstBeepFading = cut + samplesOf(ToneGenerator::beepMs, rate) - fade;
        const QString heard = allCyclesAt(samples, cut + cueFade, firstBeepFading, pitch, rate);
        QVERIFY2(heard.isEmpty(), qPrintable(heard));
        QVERIFY(peakOf(samples, firstBeepFull, firstBeepFading) > ToneGenerator::amplitude * 0.99F);
        // Then beeps five a second again, every one of them whole and at the
        // MER's pitch.
        const std::size_t firstBeepOver = cut + samplesOf(ToneGenerator::beepMs + ToneGenerator::cueFadeMs, rate);
        const std::vector<std::size_t> beeps = onsets(slice(samples, firstBeepOver, samples.size()), rate);
        QCOMPARE(beeps.size(), std::size_t(4));
        for (std::size_t start : beeps) {
            const std::vector<float> beep = beepAt(samples, firstBeepOver + start);
            QVERIFY(std::abs(double(beep.size() + 1) * 1000 / rate - ToneGenerator::beepMs) <= 2 * 1000.0 / rate);
            QVERIFY(std::abs(measuredFrequency(steadyPart(beep, rate), rate) / pitch - 1) < 0.001);
        }
    }
    const double highest = std::max(ToneGenerator::cueHighPitch, mer ? monitor::tonePitch(*mer) : 0.0);
    QVERIFY(largestStep(samples) <= smoothStepBound(highest, rate));
}

// Whatever the MER does while the link is down, the call goes on as if there
// were none: it is not cut short, restarted or bent.
void TestAlignmentTone::linkDownCallIgnoresTheMer()
{
    constexpr int rate = 48000;
    ToneGenerator undisturbed(rate);
    undisturbed.setLinkDown(true);
    const std::vector<float> expected = play(undisturbed, 4500);

    ToneGenerator tone(rate);
    tone.setMer(12.34);
    tone.setLinkDown(true);
    std::vector<float> samples;
    const auto more = [&](double ms) {
        const std::vector<float> next = play(tone, ms);
        samples.insert(samples.end(), next.begin(), next.end());
    };
    more(70); // in the high note
    tone.setMer(20);
    more(100); // between the notes
    tone.setMer(std::nullopt);
    QVERIFY(!tone.resting());
    more(70); // in the low note
    tone.setMer(-1.5);
    tone.setLinkDown(true);
    more(1000);
    tone.setMer(3);
    more(4500 - 1240);
    QCOMPARE(samples.size(), expected.size());
    QVERIFY(samples == expected);
}

QTEST_GUILESS_MAIN(TestAlignmentTone)
#include "tst_alignment_tone.moc"
