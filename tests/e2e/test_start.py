"""The meter's start as a user meets it, from outside the process.

The command line: --help, -h, --version and -v print and end with status 0,
and no display ends with one line and status 1, all of them before a
platform, a window or a connection (a loopback listener stands at the stored
address and a display that does not exist is named, so that either would
show). The toolkit's own options (-platform, -style, -reverse) are taken, and
-platform alone counts as a display; what the toolkit leaves is the meter's to
judge: an unknown option or a stray argument ends with one line and status 2,
still before a window or a connection.

The start at the floor: a meter in a real X window (Xvfb) with no sound
server has nothing of Qt Multimedia, the sound server's client or the tone
plugin mapped, nor OpenSSL or Qt's TLS backends (its address is ws://),
and writes nothing to stderr but its start-up lines. T then
loads them, finds no sound output, and the tone button is drawn disabled
(fewer white pixels where it is) while the top bar says why for a few
seconds (OCR); T again says it again.

Usage: test_start.py --meter PATH [--keep DIR] [unittest arguments]
Exits 77 (skipped) when Xvfb, xdotool, ImageMagick or tesseract are missing,
except under CI (CI=true), where that fails naming them.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import support

TITLE = "Quarnel Dish Calibration"
START_LINES = ["Load Preferences Start", "init State"]
NEEDED_TOOLS = ("Xvfb", "xdotool", "import", "convert", "tesseract")
TOP_BAR = 56
OPTIONS = None


def seeded_config(work, url):
    config = os.path.join(work, "config")
    os.makedirs(os.path.join(config, "Quarnel"), exist_ok=True)
    with open(os.path.join(config, "Quarnel", "DishCalibration.conf"), "w") as settings:
        settings.write(f"[General]\nquarnel_host={url}\n")
    return config


def mapped_files(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return {line.split()[-1] for line in maps if "/" in line}


def sound_libraries(pid):
    """What of the tone's machinery the process has mapped."""
    return sorted(
        path
        for path in mapped_files(pid)
        if "Multimedia" in os.path.basename(path)
        or os.path.basename(path).startswith("libpulse")
        or os.path.basename(path).startswith("quarnel-tone")
    )


def tls_libraries(pid):
    """Qt's TLS backends, if the process has loaded them: the first use of
    TLS does. OpenSSL itself is no sign, other libraries may bring it (on
    Debian 13 libproxy does, for every Qt Network program)."""
    return sorted(path for path in mapped_files(pid) if "/plugins/tls/" in path)


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quarnel-start-")
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.listener.settimeout(0.5)
        self.config = seeded_config(self.work, f"ws://127.0.0.1:{self.listener.getsockname()[1]}")

    def tearDown(self):
        self.listener.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def run_meter(self, arguments, display):
        environment = {
            name: value
            for name, value in os.environ.items()
            if name not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")
        }
        environment.update(XDG_CONFIG_HOME=self.config, XDG_RUNTIME_DIR=self.work)
        if display:
            # No X server is there: a meter that asked Qt for its platform
            # would abort instead of answering.
            environment["DISPLAY"] = ":97"
        return subprocess.run(
            [OPTIONS.meter, *arguments], env=environment, capture_output=True, text=True, timeout=30
        )

    def assert_nothing_connected(self):
        try:
            connection, _ = self.listener.accept()
        except socket.timeout:
            return
        connection.close()
        self.fail("the meter connected to the stored address")

    def test_answers_before_any_window_or_connection(self):
        cases = [
            # arguments, display set, status, stream, text in it, lines on it
            (["--help"], True, 0, "stdout", "-v, --version", None),
            (["-h"], True, 0, "stdout", "-h, --help", None),
            (["--help"], False, 0, "stdout", "Usage: quarnel-dish-calibration", None),
            (["--version"], True, 0, "stdout", f"{TITLE} {OPTIONS.version}", 1),
            (["-v"], False, 0, "stdout", f"{TITLE} {OPTIONS.version}", 1),
            (["--help"], True, 0, "stdout", "Ctrl+S save the readings", None),
            # Help and the version come first, whatever the toolkit is told.
            (["-style", "fusion", "-reverse", "--help"], False, 0, "stdout", "Usage: quarnel-dish-calibration", None),
            (["-reverse", "--version"], False, 0, "stdout", f"{TITLE} {OPTIONS.version}", 1),
            # What the toolkit leaves is judged once it has taken its own
            # options, which needs a platform: the one that needs no display.
            (["-platform", "offscreen", "--no-such-option"], False, 2, "stderr", "no-such-option", 1),
            (["-platform", "offscreen", "-x"], False, 2, "stderr", "'x'", 1),
            (["-platform", "offscreen", "ws://127.0.0.1:1"], False, 2, "stderr", "ws://127.0.0.1:1", 1),
            # Its own options are not the meter's mistakes.
            (["-platform", "offscreen", "-style", "fusion", "-reverse", "--no-such-option"], False, 2, "stderr",
             "Unknown option 'no-such-option'", 1),
            ([], False, 1, "stderr", "DISPLAY", 1),
            (["-style", "fusion", "-reverse"], False, 1, "stderr", "DISPLAY", 1),
            # Not a way of choosing a platform the toolkit knows.
            (["-platform=offscreen"], False, 1, "stderr", "DISPLAY", 1),
        ]
        for arguments, display, status, stream, text, lines in cases:
            with self.subTest(arguments=arguments, display=display):
                result = self.run_meter(arguments, display)
                self.assertEqual(result.returncode, status, result.stderr)
                output = getattr(result, stream)
                other = result.stderr if stream == "stdout" else result.stdout
                self.assertIn(text, output)
                self.assertEqual(other, "")
                if lines is not None:
                    self.assertEqual(len(output.splitlines()), lines, output)
                self.assertNotIn("Load Preferences Start", result.stderr)
                self.assert_nothing_connected()

    def test_takes_the_toolkits_own_options(self):
        # Each set starts the meter, which then connects to the stored
        # address; no display is set, so the platform comes from the command
        # line alone.
        for arguments in (
            ["-platform", "offscreen"],
            ["--platform", "offscreen"],
            ["-platform", "offscreen", "-style", "fusion"],
            ["-platform", "offscreen", "-reverse"],
            ["-style", "fusion", "-platform", "offscreen", "-reverse"],
        ):
            with self.subTest(arguments=arguments):
                meter = self.start_meter(arguments)
                try:
                    connected = support.wait_until(
                        lambda: self.accept_once() or meter.poll() is not None, "the meter's connection", timeout=30
                    )
                    ended = meter.poll()
                finally:
                    meter.terminate()
                    _, stderr = meter.communicate(timeout=30)
                self.assertIsNone(ended, f"the meter ended by itself: {stderr}")
                connected[0].close()
                self.assertNotIn("nknown", stderr)
                self.assertIn("Load Preferences Start", stderr)

    def start_meter(self, arguments):
        environment = {
            name: value
            for name, value in os.environ.items()
            if name not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")
        }
        environment.update(XDG_CONFIG_HOME=self.config, XDG_RUNTIME_DIR=self.work)
        return subprocess.Popen(
            [OPTIONS.meter, *arguments], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True
        )

    def accept_once(self):
        try:
            return self.listener.accept()
        except socket.timeout:
            return None


class StartAtTheFloor(support.ProgramsCase):
    prefix = "quarnel-start-"

    @classmethod
    def _start(cls):
        xvfb, display = support.start_xvfb(cls._output("xvfb.stderr"))
        cls.processes.append(xvfb)
        runtime = os.path.join(cls.work, "runtime")
        os.makedirs(runtime, mode=0o700)
        # A loopback port nothing listens on: the meter needs no receiver here.
        port = support.free_loopback_port()
        environment = dict(os.environ)
        environment.pop("QT_LOGGING_RULES", None)
        environment.update(
            DISPLAY=display,
            QT_QPA_PLATFORM="xcb",
            XDG_RUNTIME_DIR=runtime,
            XDG_CONFIG_HOME=seeded_config(cls.work, f"ws://127.0.0.1:{port}"),
            # A sound server that is not there.
            PULSE_SERVER=f"unix:{os.path.join(cls.work, 'no-sound-server')}",
        )
        cls.environment = environment
        cls.meter_stderr_path = os.path.join(cls.work, "meter.stderr")
        cls.meter = subprocess.Popen(
            [OPTIONS.meter], env=environment, stdout=subprocess.DEVNULL, stderr=cls._output("meter.stderr")
        )
        cls.processes.append(cls.meter)

    def window(self):
        return support.wait_until(lambda: support.find_window(self.environment, TITLE), "the meter's window")

    def press(self, key):
        window = self.window()
        support.x(self.environment, "xdotool", "windowfocus", "--sync", str(window))
        support.x(self.environment, "xdotool", "key", "--clearmodifiers", key)

    def top_bar(self, name):
        """The top bar's right part (the notice and the three buttons) as a
        PNG magnified for OCR, and the count of white pixels over the tone
        button and its neighbours."""
        full = support.grab(self.environment, self.window(), os.path.join(self.work, f"{name}.png"))
        self.assertIsNotNone(full, "could not grab the window")
        bar = os.path.join(self.work, f"{name}-bar.png")
        subprocess.run(
            ["convert", full, "-crop", f"520x{TOP_BAR}+440+0", "+repage", "-colorspace", "Gray", "-negate", "-resize", "300%", bar],
            check=True,
            timeout=30,
        )
        buttons = subprocess.run(
            ["convert", full, "-crop", f"140x{TOP_BAR}+820+0", "+repage", "-threshold", "90%", "-format", "%[fx:mean]",
             "info:"],
            capture_output=True,
            text=True,
            check=True,
            timeout=30,
        )
        return bar, float(buttons.stdout)

    def notice_shown(self, name):
        """Waits for the notice in the top bar; the bar's PNG, its white
        count and the OCR text."""
        last = {}

        def shown():
            last["bar"], last["white"] = self.top_bar(name)
            last["text"] = support.ocr(last["bar"])
            return "No sound output found" in last["text"]

        try:
            support.wait_until(shown, "the notice", timeout=10, interval=0.3)
        except AssertionError:
            self.fail(f"no notice: OCR read {last.get('text')!r} from {last.get('bar')}")
        return last["bar"], last["white"], last["text"]

    def meter_stderr(self):
        with open(self.meter_stderr_path) as stderr:
            return [line.rstrip("\n") for line in stderr]

    def test_1_nothing_of_the_tone_is_loaded_at_start(self):
        self.window()
        support.wait_until(lambda: self.meter_stderr() == START_LINES, "the start-up lines", timeout=10)
        time.sleep(1)
        self.assertEqual(sound_libraries(self.meter.pid), [])
        self.assertEqual(self.meter_stderr(), START_LINES)

    def test_1_nothing_of_tls_is_loaded_for_a_ws_address(self):
        self.window()
        support.wait_until(lambda: self.meter_stderr() == START_LINES, "the start-up lines", timeout=10)
        self.assertEqual(tls_libraries(self.meter.pid), [])

    def test_2_t_without_sound_output_greys_the_button_and_says_why(self):
        _, white_before = self.top_bar("before")
        self.press("t")
        support.wait_until(lambda: sound_libraries(self.meter.pid), "the tone plugin to be loaded", timeout=10)
        loaded = sound_libraries(self.meter.pid)
        self.assertTrue(any("quarnel-tone" in path for path in loaded), loaded)
        self.assertTrue(any("Multimedia" in path for path in loaded), loaded)

        # Read once the window has repainted after the key.
        bar, white_after, text = self.notice_shown("after")
        # The speaker is a good part of the white in the buttons' strip.
        print(f"white in the buttons' strip: {white_before:.4f} before T, {white_after:.4f} after", file=sys.stderr)
        self.assertLess(white_after, white_before * 0.85, "the tone button does not look disabled")

        # Gone after a few seconds, and back with the next T.
        def notice_gone():
            bar, _ = self.top_bar("later")
            return "No sound output" not in support.ocr(bar)

        support.wait_until(notice_gone, "the notice to go", timeout=15, interval=1)
        self.press("t")
        _, white_again, _ = self.notice_shown("again")
        self.assertLess(white_again, white_before * 0.85)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--meter", required=True)
    parser.add_argument("--version", required=True, help="the version project() declares")
    parser.add_argument("--keep", help="copy logs and screenshots here")
    OPTIONS, rest = parser.parse_known_args()
    support.ProgramsCase.keep = OPTIONS.keep
    OPTIONS.meter = os.path.abspath(OPTIONS.meter)
    status = support.missing_tools_status("test_start", support.missing_tools(NEEDED_TOOLS))
    if status is not None:
        sys.exit(status)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
