"""The alignment tone as a person hears it. The meter runs in a real X window
(Xvfb) and plays into a private PulseAudio server whose only output is the
null sink "dish" (scripts/lib/with-null-sink starts it and sets PULSE_SERVER);
parec records that sink's monitor, which is exactly what a speaker would have
been given. A loopback peer sends a steady MER. The tone is
switched on as a user does, with the T key.

Checked: with the tone off no stream is opened and nothing sounds; with it on
the beeps are whole (80 ms every 200 ms) and the dominant frequency of the
recording is the pitch for the MER; after the
peer aborts the connection the beeps stop within 200 ms and the link-down call
(two falling notes every 2 s) is heard instead. Then, from a receiver that
pauses with its connection open: beeps while its messages flow, the call once
the meter declares it silent (3 s without a message), nothing at the MER's
pitch and at most a few sounds a second, and beeps again after its next
message.

Usage: with-null-sink test_tone.py --meter PATH [--keep DIR] [unittest arguments]
Exits 77 (skipped) when Xvfb, xdotool, PulseAudio's tools or the sound server
are missing, except under CI (CI=true), where that fails naming them. Standard
library only, like the other end-to-end tests.
"""

import argparse
import array
import bisect
import cmath
import math
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest

import support

TITLE = "Quarnel Dish Calibration"
MER = 123  # tenths of a dB: 12.3 dB
EXPECTED_PITCH = 300 + 60 * MER / 10  # 1,038 Hz
RATE = 48000
LOUD = 1000  # of 32767: the beeps peak near 16,000, fades start at zero
# A cycle this loud is one whose pitch is named: not the first or last few of
# a fade, nor one where a beep cut short gives way to the call.
PITCHED = 4000
# The link-down call: a high note, then a low one 200 ms later, every 2 s.
CALL_HIGH, CALL_LOW = 880, 660
CALL_NOTE_MS = (120, 150)
CALL_STEP_MS = 200
CALL_PERIOD_MS = 2000
# The meter declares a receiver silent after this long without a message.
SILENCE_S = 3.0
NEEDED_TOOLS = ("Xvfb", "xdotool", "parec", "pactl")
OPTIONS = None


class Recorder:
    """parec on the null sink's monitor; every chunk is stamped with when it
    arrived, so a sample can be placed in time within parec's latency."""

    def __init__(self, environment, device):
        self.process = subprocess.Popen(
            ["parec", f"--device={device}", "--raw", "--format=s16le", "--channels=1", f"--rate={RATE}",
             "--latency-msec=10"],
            env=environment,
            stdout=subprocess.PIPE,
        )
        self.chunks = []
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            data = self.process.stdout.read1(4096)
            if not data:
                return
            self.chunks.append((time.monotonic(), data))

    def stop(self):
        """The samples and, for each, when its chunk arrived."""
        self.process.terminate()
        self.process.wait()
        self.thread.join()
        self.process.stdout.close()
        samples = array.array("h")
        times = []
        for at, data in self.chunks:
            chunk = array.array("h", data[: len(data) // 2 * 2])
            samples.extend(chunk)
            times.extend([at] * len(chunk))
        if sys.byteorder != "little":
            samples.byteswap()
        return samples, times


def fft(values):
    """Radix-2 FFT of a list whose length is a power of two."""
    n = len(values)
    if n == 1:
        return list(values)
    even = fft(values[0::2])
    odd = fft(values[1::2])
    result = [0j] * n
    for k in range(n // 2):
        twiddled = cmath.exp(-2j * math.pi * k / n) * odd[k]
        result[k] = even[k] + twiddled
        result[k + n // 2] = even[k] - twiddled
    return result


def dominant_frequency(samples):
    """The frequency of the spectrum's highest peak, between bins by a
    parabola through the peak and its neighbours (Hann window)."""
    size = 1 << (len(samples) - 1).bit_length()
    count = len(samples)
    windowed = [samples[i] * (0.5 - 0.5 * math.cos(2 * math.pi * i / (count - 1))) for i in range(count)]
    spectrum = [abs(value) for value in fft(windowed + [0.0] * (size - count))[: size // 2]]
    peak = max(range(1, len(spectrum) - 1), key=spectrum.__getitem__)
    left, centre, right = (math.log(spectrum[i] + 1e-12) for i in (peak - 1, peak, peak + 1))
    offset = 0.5 * (left - right) / (left - 2 * centre + right)
    return (peak + offset) * RATE / size


def sounds(samples, start=0, end=None):
    """The sounds between `start` and `end` (sample indices): [first, last]
    loud sample of each, a gap of 20 ms or more between two."""
    end = len(samples) if end is None else end
    result = []
    for index in range(start, end):
        if abs(samples[index]) > LOUD:
            if result and index - result[-1][1] < RATE // 50:
                result[-1][1] = index
            else:
                result.append([index, index])
    return result


def cycles(samples, start=0, end=None):
    """The pitch of every cycle louder than PITCHED between `start` and `end`,
    rising zero crossing to the next: (where it starts, Hz). A few cycles of
    another pitch among many show, which a spectrum's peak would hide."""
    end = len(samples) if end is None else end
    result = []
    previous = None
    for index in range(max(start, 1), end):
        before, now = samples[index - 1], samples[index]
        if before < 0 <= now:
            at = index - 1 + before / (before - now)
            # Not one spanning a silence: the lowest pitch is 300 Hz.
            if previous is not None and at - previous < RATE / 250:
                if max(map(abs, samples[int(previous) : index])) > PITCHED:
                    result.append((previous, RATE / (at - previous)))
            previous = at
    return result


def near(frequency, pitch):
    return abs(frequency / pitch - 1) < 0.02


def index_at(times, moment):
    """The first sample that reached the recorder at `moment` or later."""
    return bisect.bisect_left(times, moment)


class ToneMeter(support.ProgramsCase):
    """The meter in an Xvfb window on the private sound server, fed by the
    peer `_peer()` makes, which its seeded settings name."""

    @classmethod
    def _peer(cls):
        raise NotImplementedError

    @classmethod
    def _start(cls):
        xvfb, display = support.start_xvfb(cls._output("xvfb.stderr"))
        cls.processes.append(xvfb)

        runtime = os.path.join(cls.work, "runtime")
        os.makedirs(runtime, mode=0o700)
        environment = dict(os.environ)
        environment.update(XDG_RUNTIME_DIR=runtime)
        environment.pop("QT_LOGGING_RULES", None)

        cls.peer = cls._peer()
        cls.stoppables.append(cls.peer)
        config = os.path.join(cls.work, "config")
        os.makedirs(os.path.join(config, "Quarnel"))
        with open(os.path.join(config, "Quarnel", "DishCalibration.conf"), "w") as settings:
            settings.write(f"[General]\nquarnel_host={cls.peer.url}\n")
        environment.update(DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=config)
        cls.environment = environment
        meter = subprocess.Popen(
            [OPTIONS.meter], env=environment, stdout=subprocess.DEVNULL, stderr=cls._output("meter.stderr")
        )
        cls.processes.append(meter)

    def run_tool(self, *command):
        return subprocess.run(command, env=self.environment, capture_output=True, timeout=30, check=False)

    def window(self):
        def find():
            result = self.run_tool("xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$")
            ids = result.stdout.decode().split()
            return ids[0] if ids else None

        return support.wait_until(find, "the meter's window")

    def press(self, key):
        window = self.window()
        self.run_tool("xdotool", "windowfocus", "--sync", window)
        self.run_tool("xdotool", "key", "--clearmodifiers", key)

    def streams(self):
        """Playback streams the meter holds open on the sound server."""
        result = self.run_tool("pactl", "list", "short", "sink-inputs")
        return [line for line in result.stdout.decode().splitlines() if line.strip()]

    def record(self, seconds, during=None, wait_for_start=True):
        recorder = Recorder(self.environment, "dish.monitor")
        if wait_for_start:
            # Recording has begun once its first chunk is in.
            support.wait_until(lambda: recorder.chunks, "parec to start recording", timeout=10)
        started = time.monotonic()
        event = during() if during else None
        remaining = seconds - (time.monotonic() - started)
        if remaining > 0:
            time.sleep(remaining)
        samples, times = recorder.stop()
        return samples, times, event

    def assert_beeps(self, samples, start, end, what):
        """Whole beeps at the MER's pitch between `start` and `end`, and
        nothing else."""
        heard = cycles(samples, start, end)
        others = sorted({round(f) for _, f in heard if not near(f, EXPECTED_PITCH)})
        self.assertTrue(heard, f"nothing heard {what}")
        self.assertEqual(others, [], f"{what}: heard {others} Hz besides the beeps at {EXPECTED_PITCH:.0f} Hz")
        onsets = [first for first, _ in sounds(samples, start, end)][1:-1]
        periods = [(b - a) * 1000 / RATE for a, b in zip(onsets, onsets[1:])]
        self.assertGreaterEqual(len(onsets), 5, f"{what}: {len(onsets)} beeps")
        for period in periods:
            self.assertAlmostEqual(period, 200, delta=8, msg=f"{what}: beeps every {periods} ms")

    def assert_call(self, samples, start, end, what, whole_calls=2):
        """The link-down call between `start` and `end` and nothing else: its
        two notes at their pitches, high then low, so at most a few sounds a
        second, again every 2 s. Prints what it heard."""
        heard = cycles(samples, start, end)
        others = sorted({round(f) for _, f in heard if not (near(f, CALL_HIGH) or near(f, CALL_LOW))})
        self.assertEqual(others, [], f"{what}: heard {others} Hz besides the call's {CALL_HIGH} and {CALL_LOW} Hz")
        notes = []
        for first, last in sounds(samples, start, end):
            # Not one cut by the stretch's ends.
            if first <= start + 1 or last >= end - 2:
                continue
            pitches = sorted(f for at, f in heard if first <= at <= last)
            if not pitches:
                continue
            pitch = CALL_HIGH if near(pitches[len(pitches) // 2], CALL_HIGH) else CALL_LOW
            notes.append((first, (last - first) * 1000 / RATE, pitch))
        print(f"{what}: " + ", ".join(f"{pitch} Hz at {first / RATE:.3f} s for {length:.0f} ms"
                                      for first, length, pitch in notes), file=sys.stderr)
        highs = [index for index, (_, _, pitch) in enumerate(notes) if pitch == CALL_HIGH]
        # A whole call: a high note and the low one after it, both whole.
        calls = [index for index in highs if index + 1 < len(notes) and notes[index + 1][2] == CALL_LOW]
        self.assertGreaterEqual(len(calls), whole_calls, f"{what}: {len(calls)} whole calls")
        for index in calls:
            (high, high_ms, _), (low, low_ms, _) = notes[index], notes[index + 1]
            for length in (high_ms, low_ms):
                self.assertTrue(CALL_NOTE_MS[0] <= length <= CALL_NOTE_MS[1], f"{what}: a note of {length:.0f} ms")
            self.assertAlmostEqual((low - high) * 1000 / RATE, CALL_STEP_MS, delta=8, msg=f"{what}: the low note")
        for one, other in zip(calls, calls[1:]):
            period = (notes[other][0] - notes[one][0]) * 1000 / RATE
            self.assertAlmostEqual(period, CALL_PERIOD_MS, delta=8, msg=f"{what}: calls every {period:.0f} ms")
        for first, _, _ in notes:
            in_a_second = sum(1 for other, _, _ in notes if first <= other < first + RATE)
            self.assertLessEqual(in_a_second, 3, f"{what}: {in_a_second} sounds in a second")


class ToneSession(ToneMeter):
    prefix = "quarnel-tone-"

    @classmethod
    def _peer(cls):
        return support.SteadyPeer(MER)

    def test_1_tone_off_opens_nothing_and_plays_nothing(self):
        self.window()
        self.assertTrue(self.peer.connected.wait(30), "the meter did not connect to the peer")
        # The null sink only runs while something plays into it, so silence
        # shows as no samples or as zeros.
        samples, _, _ = self.record(1.5, wait_for_start=False)
        self.assertEqual(max(map(abs, samples), default=0), 0, "sound with the tone off")
        self.assertEqual(self.streams(), [], "a playback stream is open with the tone off")

    def test_2_tone_on_beeps_at_the_pitch_for_the_mer(self):
        self.press("t")
        support.wait_until(self.streams, "the meter to open a playback stream", timeout=10)
        samples, _, _ = self.record(2.5)
        sounding = [i for i, sample in enumerate(samples) if abs(sample) > LOUD]
        self.assertTrue(sounding, "nothing heard with the tone on")
        # Whole beeps of 80 ms every 200 ms, none chopped by a late refill:
        # the player writes a period ahead, every 100 ms.
        beeps = []
        for index in sounding:
            if beeps and index - beeps[-1][1] < RATE // 50:
                beeps[-1][1] = index
            else:
                beeps.append([index, index])
        whole = [(start, end) for start, end in beeps[1:-1]]
        lengths = [(end - start) * 1000 / RATE for start, end in whole]
        periods = [(b[0] - a[0]) * 1000 / RATE for a, b in zip(whole, whole[1:])]
        print(f"beeps {', '.join(f'{length:.0f}' for length in lengths)} ms long, "
              f"every {', '.join(f'{period:.0f}' for period in periods)} ms", file=sys.stderr)
        self.assertGreaterEqual(len(whole), 8, f"{len(beeps)} beeps in 2.5 s")
        for length in lengths:
            self.assertAlmostEqual(length, 80, delta=8, msg=f"beep lengths {lengths}")
        for period in periods:
            self.assertAlmostEqual(period, 200, delta=8, msg=f"beep periods {periods}")
        # A stretch of a little over one period holds a whole beep.
        for start in range(sounding[0], len(samples) - 16384, RATE // 2):
            frequency = dominant_frequency(samples[start : start + 10000])
            print(f"heard {frequency:.1f} Hz at {start / RATE:.2f} s", file=sys.stderr)
            self.assertLess(
                abs(frequency / EXPECTED_PITCH - 1),
                0.02,
                f"heard {frequency:.1f} Hz at {start / RATE:.2f} s, expected {EXPECTED_PITCH:.0f} Hz",
            )

    def test_3_beeps_stop_within_200_ms_after_the_connection_breaks(self):
        def abort_after_a_second():
            time.sleep(1.0)
            return self.peer.abort()

        samples, times, aborted = self.record(4.5, during=abort_after_a_second)
        beeps = [at for at, frequency in cycles(samples) if near(frequency, EXPECTED_PITCH)]
        self.assertTrue(any(times[int(at)] < aborted for at in beeps), "no beeps before the abort")
        last = times[int(beeps[-1])]
        print(f"last beep {1000 * (last - aborted):.0f} ms after the abort", file=sys.stderr)
        self.assertLess(last - aborted, 0.2, f"still beeping {1000 * (last - aborted):.0f} ms after the abort")
        # A broken connection is a link down: the call follows, and nothing
        # else, from the end of the sound the last beep was cut short in (its
        # fade, whose few cycles measure off the beep's pitch, and the call's
        # first note if it followed with no gap between).
        cut = int(beeps[-1])
        after = next((last for first, last in sounds(samples) if first <= cut <= last), cut) + 1
        self.assert_call(samples, after, len(samples), "after the abort", whole_calls=1)

    def test_4_tone_off_closes_the_stream(self):
        self.press("t")
        support.wait_until(lambda: not self.streams(), "the meter to close its playback stream", timeout=10)


class SilentReceiverTone(ToneMeter):
    """The tone while a receiver pauses with its connection open: one
    recording of beeps, the pause and the messages flowing again, heard in
    three parts."""

    prefix = "quarnel-tone-silent-"
    PAUSE_AFTER_S = 2.0
    PAUSED_S = 8.0
    RESUMED_S = 2.5
    recording = None

    @classmethod
    def _peer(cls):
        return support.ScriptedPeer(mer=MER)

    def heard(self):
        """The recording, made by the first test that asks: the samples, and
        the samples where the pause began and ended."""
        cls = type(self)
        if cls.recording is None:
            self.window()
            self.peer.wait_connected()
            self.press("t")
            support.wait_until(self.streams, "the meter to open a playback stream", timeout=10)

            def pause_and_speak_again():
                time.sleep(self.PAUSE_AFTER_S)
                self.peer.pause()
                paused = time.monotonic()
                time.sleep(self.PAUSED_S)
                self.peer.script()
                return paused, time.monotonic()

            samples, times, (paused, resumed) = self.record(
                self.PAUSE_AFTER_S + self.PAUSED_S + self.RESUMED_S, during=pause_and_speak_again
            )
            cls.recording = samples, times, index_at(times, paused), index_at(times, resumed)
        return cls.recording

    def test_1_beeps_while_messages_flow(self):
        samples, _, paused, _ = self.heard()
        self.assert_beeps(samples, 0, paused, "while messages flow")

    def test_2_link_down_call_while_the_receiver_is_silent(self):
        samples, times, paused, resumed = self.heard()
        # From a little after the meter declared the receiver silent (3 s
        # after the last message, at most a tenth of a second before the
        # pause) until the next message.
        declared = index_at(times, times[paused] + SILENCE_S + 0.5)
        self.assert_call(samples, declared, resumed, "while the receiver is silent")

    def test_3_beeps_again_after_the_next_message(self):
        samples, times, _, resumed = self.heard()
        self.assert_beeps(samples, index_at(times, times[resumed] + 0.5), len(samples), "after the next message")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--meter", required=True)
    parser.add_argument("--keep", help="copy logs here")
    OPTIONS, rest = parser.parse_known_args()
    support.ProgramsCase.keep = OPTIONS.keep
    if OPTIONS.keep:
        SilentReceiverTone.keep = os.path.join(OPTIONS.keep, "silent-receiver")
    OPTIONS.meter = os.path.abspath(OPTIONS.meter)
    missing = support.missing_tools(NEEDED_TOOLS)
    if not os.environ.get("PULSE_SERVER"):
        # scripts/lib/with-null-sink starts one, when pulseaudio is there.
        missing.append("pulseaudio" if not shutil.which("pulseaudio") else "a sound server (PULSE_SERVER)")
    status = support.missing_tools_status("test_tone", missing)
    if status is not None:
        sys.exit(status)
    unittest.main(argv=[sys.argv[0], "--failfast", *rest], verbosity=2)


if __name__ == "__main__":
    main()
