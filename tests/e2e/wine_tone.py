"""The Windows build's alignment tone as a person hears it, under Wine: the
meter in a window on Xvfb, fed a steady MER by a loopback peer, the tone
switched on with the T key, and Wine's PulseAudio driver playing into the
private null sink of scripts/lib/with-null-sink, whose monitor parec records.

Checked in three seconds of the recording from the first beep: the number of
beeps, their median length and period, and the pitch of each clean one, each
with a little slack, and that most beeps are clean (see MIN_CLEAN); silence
before T; after T again and closing the window, the meter ends with status 0.

The recording starts before T is pressed: a recorder attaching to a stream
already playing makes PulseAudio report underruns, and the beeps arrive
chopped. A chopped beep shows here as a gap inside it.

Needs only the meter's exe; Wine takes WINEPREFIX (and WINEPATH, for a build
folder's DLLs) from the environment, and the prefix must have Wine's audio
driver set to pulse (scripts/windows does both).

Usage: with-null-sink wine_tone.py --wine PATH --meter EXE --work DIR
"""

import argparse
import array
import os
import shutil
import sys
import time
import wave

import support
import test_tone
import wine_meter

RATE = test_tone.RATE
EXPECTED_PITCH = test_tone.EXPECTED_PITCH
LOUD = test_tone.LOUD
# A sine this loud is below LOUD only for a sample or so around each zero
# crossing: a quiet stretch longer than HOLE is a drop-out inside a beep, one
# longer than GAP (the 120 ms between beeps are far longer) ends the beep.
HOLE = RATE * 2 // 1000
GAP = RATE * 20 // 1000
SECONDS = 3.0
PERIOD_MS, BEEP_MS = 200, 80
# A beep is clean when it has no drop-out and its length is within the
# slack. On a busy machine Wine's audio thread misses deadlines: a few
# milliseconds of a beep go quiet, or a beep comes late. So not every beep
# must be clean, but more than half must, with the pitch for the MER, and the
# median period and length must be right: a tone that comes through broken
# or at the wrong pace fails.
MIN_CLEAN = 8
LENGTH_SLACK_MS, FIRST_LENGTH_SLACK_MS = 8, 15
COUNT_SLACK, MEDIAN_SLACK_MS, PITCH_SLACK = 3, 3, 0.02


def beeps(samples):
    """(first, last) loud sample of each beep and how many drop-outs it had."""
    found = []
    for i, sample in enumerate(samples):
        if abs(sample) <= LOUD:
            continue
        if found and i - found[-1][1] <= GAP:
            if i - found[-1][1] > HOLE:
                found[-1][2] += 1
            found[-1][1] = i
        else:
            found.append([i, i, 0])
    return [tuple(beep) for beep in found]


def save_wav(samples, path):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(samples.tobytes())


def check_recording(samples, pressed_at):
    """Fails with what was heard unless the recording after `pressed_at` (a
    sample index) holds the beeps for the peer's MER."""
    found = [beep for beep in beeps(samples) if beep[0] >= pressed_at]
    if not found:
        raise AssertionError("nothing heard after T")
    first = found[0][0]
    # Starts within three seconds, half a period's slack for a late first one.
    window = [beep for beep in found if beep[0] < first + (SECONDS * 1000 - PERIOD_MS / 2) * RATE / 1000]
    lengths = [1000 * (end - start) / RATE for start, end, _ in window]
    starts = [start for start, _, _ in window]
    periods = sorted(1000 * (b - a) / RATE for a, b in zip(starts, starts[1:]))
    pitches = [test_tone.dominant_frequency(samples[start : end + 1]) for start, end, _ in window]
    clean = [
        i
        for i, (_, _, holes) in enumerate(window)
        if not holes and abs(lengths[i] - BEEP_MS) <= (FIRST_LENGTH_SLACK_MS if i == 0 else LENGTH_SLACK_MS)
    ]
    median_length = sorted(lengths)[len(lengths) // 2]
    median_period = periods[len(periods) // 2] if periods else 0
    heard = (
        f"{len(window)} beeps in {SECONDS:.0f} s, {len(clean)} clean, {median_length:.1f} ms long "
        f"({min(lengths):.1f}-{max(lengths):.1f}), every {median_period:.1f} ms (median; "
        + (f"{periods[0]:.1f}-{periods[-1]:.1f}), " if periods else "none), ")
        + f"at {min(pitches):.1f}-{max(pitches):.1f} Hz"
    )
    print(f"wine_tone: heard {heard}")
    expected = int(SECONDS * 1000 / PERIOD_MS)
    problems = []
    if abs(len(window) - expected) > COUNT_SLACK:
        problems.append(f"{expected} beeps expected")
    if len(clean) < MIN_CLEAN:
        problems.append(f"at least {MIN_CLEAN} clean beeps expected")
    if abs(median_length - BEEP_MS) > MEDIAN_SLACK_MS:
        problems.append(f"beeps {BEEP_MS} ms long expected")
    if abs(median_period - PERIOD_MS) > MEDIAN_SLACK_MS:
        problems.append(f"a beep every {PERIOD_MS} ms expected")
    if any(abs(pitches[i] / EXPECTED_PITCH - 1) > PITCH_SLACK for i in clean):
        problems.append(f"{EXPECTED_PITCH:.0f} Hz expected for {test_tone.MER / 10} dB")
    if problems:
        raise AssertionError(f"heard {heard}; " + "; ".join(problems))


def check_tone(options, environment):
    peer = support.SteadyPeer(test_tone.MER)
    meter = recorder = None
    samples = None
    try:
        wine_meter.seed_store(options, environment, peer.url)
        meter = wine_meter.WineMeter(options, environment)
        window = meter.window(peer.connected.is_set)
        if not peer.connected.wait(30):
            raise AssertionError("the meter did not connect to the peer")
        print(f"wine_tone: window {window} is up, connected")

        recorder = test_tone.Recorder(environment, "dish.monitor")
        support.wait_until(lambda: recorder.chunks, "parec to start recording", timeout=10)
        time.sleep(0.5)
        pressed_at = sum(len(data) for _, data in recorder.chunks) // 2
        support.x(environment, "xdotool", "windowfocus", str(window))
        support.x(environment, "xdotool", "key", "--clearmodifiers", "t")

        scan = {"chunks": 0, "samples": 0, "first": None}

        def heard_enough():
            # Looks at each chunk once, for the first loud sample after T.
            chunks = recorder.chunks[scan["chunks"] :]
            scan["chunks"] += len(chunks)
            for _, data in chunks:
                chunk = array.array("h", data[: len(data) // 2 * 2])
                if scan["first"] is None and scan["samples"] + len(chunk) > pressed_at:
                    loud = [i for i, sample in enumerate(chunk) if abs(sample) > LOUD]
                    if loud and scan["samples"] + loud[-1] >= pressed_at:
                        scan["first"] = scan["samples"] + loud[-1]
                scan["samples"] += len(chunk)
            return scan["first"] is not None and scan["samples"] > scan["first"] + (SECONDS + 0.3) * RATE

        try:
            support.wait_until(heard_enough, "the tone", timeout=30, interval=0.2)
        finally:
            samples, _ = recorder.stop()
            recorder = None
            save_wav(samples, os.path.join(options.work, "recording.wav"))
        before = [i for i in range(pressed_at) if abs(samples[i]) > LOUD]
        if before:
            raise AssertionError(f"sound at {before[0] / RATE:.2f} s, before T was pressed")
        check_recording(samples, pressed_at)

        support.x(environment, "xdotool", "key", "--clearmodifiers", "t")
        # The peer goes first, so that the meter's end is no reset it sees.
        peer.stop()
        meter.close()
        print("wine_tone: tone off, closed, status 0")
    except AssertionError as failure:
        raise AssertionError(f"{failure} (recording, the meter's stderr: {options.work})")
    finally:
        if recorder is not None:
            recorder.stop()
        if meter is not None:
            meter.stop()
        peer.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--meter", required=True)
    parser.add_argument("--work", required=True, help="the recording and logs go here")
    options = parser.parse_args()
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    missing = [tool for tool in test_tone.NEEDED_TOOLS if not shutil.which(tool)]
    if not os.environ.get("PULSE_SERVER", "").startswith("unix:") or missing:
        print(f"wine_tone: FAILED: needs {', '.join(missing) or 'a sound server'} (run it through with-null-sink)",
              file=sys.stderr)
        return 1

    # Qt's warnings (an audio sink that cannot open) reach stderr under Wine
    # only when asked for.
    return support.check_under_wine("wine_tone", options.work, lambda environment: check_tone(options, environment),
                                     WINEQT_FORCE_STDERR_LOGGING="1")


if __name__ == "__main__":
    sys.exit(main())
