"""The meter as read from a ladder, measured from screenshots: full screen
under a real window manager (openbox) grows the figures and fills the
screen at 1366x768 and 1920x1080, and a meter that gets no data says which
address it tries and why nothing arrives.

The meter only ever sees a settings folder seeded with a loopback address.

Usage: test_ladder.py --meter PATH [--keep DIR] [unittest arguments]
Exits 77 (skipped) when the X tools, the window manager or OCR are missing.
"""

import os
import socket
import subprocess
import sys
import tempfile
import unittest

import support

TITLE = "Quarnel Dish Calibration"
# The widest figure a large row shows.
MER = -123
MER_WORD = "-12.30"
FREQUENCY_WORD = "1296000000"
NEEDED_TOOLS = ("Xvfb", "openbox", "xprop", "xdotool", "import", "tesseract")
OPTIONS = None


class Desktop:
    """An X server of a given size with openbox, and the meter on it."""

    def __init__(self, work, size, host):
        self.work = work = tempfile.mkdtemp(prefix=f"{size}-", dir=work)
        self.size = tuple(int(value) for value in size.split("x"))
        self.files = []
        self.processes = []
        self.xvfb, display = support.start_xvfb(self.output(f"xvfb-{size}.stderr"), size)
        config = os.path.join(work, f"config-{size}")
        os.makedirs(os.path.join(config, "Quarnel"))
        with open(os.path.join(config, "Quarnel", "DishCalibration.conf"), "w") as settings:
            settings.write(f"[General]\nquarnel_host={host}\n")
        runtime = os.path.join(work, f"runtime-{size}")
        os.makedirs(runtime, mode=0o700)
        self.environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=config,
                                XDG_RUNTIME_DIR=runtime)
        self.environment.pop("QT_LOGGING_RULES", None)
        self.start(["openbox", "--sm-disable"], f"openbox-{size}.stderr")
        # A window manager announces itself on the root window.
        support.wait_until(lambda: b"window id" in support.x(self.environment, "xprop", "-root",
                                                              "_NET_SUPPORTING_WM_CHECK").stdout, "openbox")
        self.start([OPTIONS.meter], f"meter-{size}.stderr")
        self.window = support.wait_until(lambda: support.find_window(self.environment, TITLE), "the meter's window",
                                         timeout=60)

    def output(self, name):
        output = open(os.path.join(self.work, name), "w")
        self.files.append(output)
        return output

    def start(self, command, stderr):
        self.processes.append(subprocess.Popen(command, env=self.environment, stdout=subprocess.DEVNULL,
                                               stderr=self.output(stderr)))

    def geometry(self):
        result = support.x(self.environment, "xdotool", "getwindowgeometry", "--shell", str(self.window))
        values = dict(line.split("=", 1) for line in result.stdout.decode().split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def press(self, key):
        support.x(self.environment, "xdotool", "windowactivate", "--sync", str(self.window))
        support.x(self.environment, "xdotool", "key", "--window", str(self.window), key)

    def read(self, name, expected, settled=lambda found: True):
        """Waits for the expected words on screen, laid out as `settled`
        wants them (a window being resized is grabbed half drawn); returns
        them by text."""
        png = os.path.join(self.work, f"{name}.png")
        seen = {"words": []}

        def shows():
            if not support.grab(self.environment, self.window, png):
                return False
            seen["words"] = support.ocr_words(png)
            found = {word["text"]: word for word in seen["words"]}
            return all(text in found for text in expected) and settled(found)

        try:
            support.wait_until(shows, f"{expected} on screen", timeout=45, interval=0.5)
        except AssertionError:
            raise AssertionError(f"expected {expected} in {png}; OCR read {[w['text'] for w in seen['words']]}")
        return {word["text"]: word for word in seen["words"]}, png

    def close(self):
        for process in reversed(self.processes):
            process.kill()
            process.wait()
        self.xvfb.kill()
        self.xvfb.wait()
        for output in self.files:
            output.close()


class LadderTest(support.ProgramsCase):
    prefix = "quarnel-ladder-"
    digit_heights = {}

    def full_screen_fills(self, size):
        peer = support.SteadyPeer(MER)
        desktop = Desktop(self.work, size, peer.url)
        try:
            expected = [MER_WORD, FREQUENCY_WORD]
            window, _ = desktop.read(f"window-{size}", expected)

            desktop.press("F11")
            support.wait_until(lambda: desktop.geometry() == desktop.size, "full screen", timeout=30)
            width, height = desktop.size

            def down_to_the_bottom(found):
                frequency = found[FREQUENCY_WORD]
                return frequency["top"] + frequency["height"] > height * 0.85

            # The small rows grow with the large ones, down to the bottom of
            # the screen: no band is left empty.
            full, png = desktop.read(f"full-screen-{size}", expected + ["Lock", "DVB-S2"], down_to_the_bottom)
            mer, frequency = full[MER_WORD], full[FREQUENCY_WORD]
            print(f"test_ladder: {size}: MER digits {window[MER_WORD]['height']} px in the window, "
                  f"{mer['height']} px in full screen; frequency {window[FREQUENCY_WORD]['height']} -> "
                  f"{frequency['height']} px, ending at {frequency['top'] + frequency['height']} of {height}")
            # Nothing clipped: the widest figure whole and inside the screen.
            self.assertIn("dB", full, png)
            self.assertLess(mer["left"] + mer["width"], width, png)
            self.assertGreater(frequency["height"], window[FREQUENCY_WORD]["height"], png)
            self.digit_heights[size] = (window[MER_WORD]["height"], mer["height"])
            return window[MER_WORD]["height"], mer["height"]
        finally:
            desktop.close()
            peer.stop()

    def test_1_full_screen_doubles_the_figures_on_a_laptop_screen(self):
        windowed, full = self.full_screen_fills("1366x768")
        self.assertGreaterEqual(full, 2 * windowed)

    def test_2_a_larger_screen_grows_them_further(self):
        _, full = self.full_screen_fills("1920x1080")
        if "1366x768" in self.digit_heights:
            # As the height allows: the top bar stays, so a little less than
            # the ratio of the heights.
            self.assertGreaterEqual(full, self.digit_heights["1366x768"][1] * 1.3)

    def test_3_in_a_window_the_additions_take_room_from_the_chart(self):
        peer = support.SteadyPeer(MER)
        desktop = Desktop(self.work, "1366x768", peer.url)
        try:
            desktop.read("window", [MER_WORD, FREQUENCY_WORD])
            desktop.press("p")
            peer.connected.wait(10)
            peer.close()
            found, png = desktop.read("closed-with-peak", ["Peak", "closed", "F5", FREQUENCY_WORD])
            # The frequency is still whole inside the window.
            _, height = desktop.geometry()
            frequency = found[FREQUENCY_WORD]
            self.assertLessEqual(frequency["top"] + frequency["height"], height, png)
            self.assertEqual(frequency["height"], 22, png)
        finally:
            desktop.close()
            peer.stop()

    def test_4_no_data_says_which_address_and_why(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        address = f"ws://127.0.0.1:{port}"
        desktop = Desktop(self.work, "1366x768", address)
        try:
            png = os.path.join(self.work, "refused.png")
            support.wait_for_texts(desktop.environment, desktop.window, png,
                                   ["No Data Received", f"{address}: connection refused"])
        finally:
            desktop.close()


def main():
    def take(options):
        global OPTIONS
        OPTIONS = options

    return support.run_window_tests("test_ladder", NEEDED_TOOLS, take)


if __name__ == "__main__":
    sys.exit(main())
