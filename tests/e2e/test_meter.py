"""The meter as a person uses it: a real window on an X server (Xvfb),
talking to the demo receiver on loopback, read back from the screen with OCR
and pixel colours. The steps run in order and share one session: start,
read the screen, change the receiver address through the gear, see the
readouts muted once a receiver ends the connection, save the record of the
readings through the file dialog, close.

The meter only ever sees a settings folder seeded with a loopback address,
so it never reaches for its default receiver on the local network.

Usage: test_meter.py --meter PATH --sim PATH [--keep DIR] [unittest arguments]
Exits 77 (skipped) when the X tools or OCR are missing,
except under CI (CI=true), where that fails naming them.
"""

import argparse
import csv
import os
import re
import subprocess
import sys
import unittest

import support
import xclose

TITLE = "Quarnel Dish Calibration"
FILLING_RED = (0x8B, 0x00, 0x00)
FULL_GREEN = (0x38, 0x8E, 0x3C)
# The window's text faded 45 % toward its background: near-black #1C1C1C on
# white (xcb here), or black on the light grey of Windows' palette.
STALE_GREYS = ((0x81, 0x81, 0x81), (0x6C, 0x6C, 0x6C))
WINDOW_SIZE = 200  # samples in the running average

OPTIONS = None
NEEDED_TOOLS = ("Xvfb", "xdotool", "import", "tesseract")


def expected_mer(report):
    return f"{report['mer'] / 10:.2f} dB"


def expected_average(reports):
    samples = [r["mer"] / 10 for r in reports if r["mer"] >= 0][-WINDOW_SIZE:]
    # Added one by one, oldest first, as the meter does: Python 3.12 and later
    # compensate rounding in sum(), which can move the last digit.
    total = 0.0
    for sample in samples:
        total += sample
    average = total / len(samples)
    if average == int(average):
        return f"{int(average)} dB"
    return f"{average:.2f} dB"


def count_colour(pixels, colour, tolerance=6):
    red, green, blue = colour
    count = 0
    for i in range(0, len(pixels), 3):
        if (
            abs(pixels[i] - red) <= tolerance
            and abs(pixels[i + 1] - green) <= tolerance
            and abs(pixels[i + 2] - blue) <= tolerance
        ):
            count += 1
    return count


class MeterSession(support.ProgramsCase):
    @classmethod
    def _start(cls):
        cls.xvfb, cls.display = support.start_xvfb(cls._output("xvfb.stderr"))
        cls.processes.append(cls.xvfb)

        # Below two hundred samples, so the average must still be red. The
        # receiver stays connected after its last report, so that the
        # readouts are live, not those of an ended connection.
        cls.first = support.Sim(
            OPTIONS.sim, cls.work, "first", "--scenario", "steady", "--seed", "7", "--rate", "200", "--count", "199",
            "--linger",
        )
        cls.stoppables.append(cls.first)

        config = os.path.join(cls.work, "config")
        os.makedirs(os.path.join(config, "Quarnel"))
        cls.settings_file = os.path.join(config, "Quarnel", "DishCalibration.conf")
        with open(cls.settings_file, "w") as settings:
            settings.write(f"[General]\nquarnel_host={cls.first.url}\n")
        runtime = os.path.join(cls.work, "runtime")
        os.makedirs(runtime, mode=0o700)

        environment = dict(os.environ)
        environment.update(
            DISPLAY=cls.display, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime
        )
        environment.pop("QT_LOGGING_RULES", None)
        cls.environment = environment
        cls.meter_stderr_path = os.path.join(cls.work, "meter.stderr")
        cls.meter = subprocess.Popen(
            [OPTIONS.meter],
            env=environment,
            stdout=subprocess.DEVNULL,
            stderr=cls._output("meter.stderr"),
        )
        cls.processes.append(cls.meter)

    # Helpers

    def x(self, *command):
        return support.x(self.environment, *command)

    def meter_stderr(self):
        with open(self.meter_stderr_path) as stderr:
            return stderr.read()

    def find_window(self, name):
        return support.find_window(self.environment, name)

    def main_window(self):
        return support.wait_until(lambda: self.find_window(TITLE), "the meter's window")

    def grab(self, window, name):
        """A PNG of the window, kept in the work folder for OCR and for a look."""
        return support.grab(self.environment, window, os.path.join(self.work, f"{name}.png"))

    def ocr(self, png):
        return support.ocr(png)

    def screen_shows(self, name, texts):
        """Waits until OCR of the window finds every text; returns the last OCR
        text and the PNG path."""
        png = os.path.join(self.work, f"{name}.png")
        try:
            text = support.wait_for_texts(self.environment, self.main_window, png, texts)
        except AssertionError as failure:
            self.fail(str(failure))
        return {"text": text, "png": png}

    def colour_counts(self, png, *colours):
        pixels = support.Image(png).pixels
        return [count_colour(pixels, colour) for colour in colours]

    def average_colour_counts(self, png):
        return self.colour_counts(png, FILLING_RED, FULL_GREEN)

    def check_sheet_centred_over_dimmed_page(self, png):
        """The light card of the settings sits in the middle of the window, and
        the page around it is dimmed to at most half its brightness."""
        image = support.Image(png)
        width, height, pixels = image.width, image.height, image.pixels
        left, top, right, bottom = width, height, -1, -1
        for y in range(height):
            row = pixels[y * width * 3 : (y + 1) * width * 3]
            for x in range(width):
                if min(row[x * 3 : x * 3 + 3]) > 200:
                    left, right = min(left, x), max(right, x)
                    top, bottom = min(top, y), max(bottom, y)
        self.assertGreater(right, left, f"no light card in {png}")
        self.assertLessEqual(abs((left + right) - width), 3, f"card {left}..{right} across {width} px in {png}")
        self.assertLessEqual(abs((top + bottom) - height), 3, f"card {top}..{bottom} down {height} px in {png}")
        corner = pixels[((height - 5) * width + 5) * 3 : ((height - 5) * width + 5) * 3 + 3]
        self.assertLessEqual(max(corner), 140, f"the page behind should be dimmed in {png}")

    def save_address_through_the_gear(self, url):
        window = self.main_window()
        geometry = self.x("xdotool", "getwindowgeometry", "--shell", str(window)).stdout.decode()
        width = int(re.search(r"WIDTH=(\d+)", geometry).group(1))
        # The gear sits at the right end of the 56 px top bar.
        self.x("xdotool", "mousemove", "--window", str(window), str(width - 26), "28", "click", "1")
        support.wait_until(lambda: "Show Settings Dialog" in self.meter_stderr(), "the settings to open")
        # A sheet inside the meter's window, not a window of its own.
        shown = self.screen_shows("settings", ["Settings", "Quarnel host:"])
        self.assertIsNone(self.find_window("Settings"), "the settings should not be a window of their own")
        self.check_sheet_centred_over_dimmed_page(shown["png"])

        # The keyboard is in the field already; keys go to the meter's window.
        self.x("xdotool", "windowfocus", "--sync", str(window))
        self.x("xdotool", "key", "--clearmodifiers", "ctrl+a")
        self.x("xdotool", "type", "--delay", "20", url)
        self.x("xdotool", "key", "Return")
        support.wait_until(lambda: url in self.meter_stderr().splitlines(), "the saved address on stderr")
        def closed():
            png = self.grab(window, "settings-closed")
            return png and "Quarnel host:" not in self.ocr(png)

        support.wait_until(closed, "the settings to close")

    # The session, step by step

    def test_1_window_appears_with_its_start_up_lines(self):
        self.main_window()
        support.wait_until(
            lambda: "Load Preferences Start" in self.meter_stderr() and "init State" in self.meter_stderr(),
            "the start-up debug lines on stderr",
        )

    def test_2_readouts_match_what_the_receiver_sent_and_the_average_is_red(self):
        support.wait_until(lambda: len(self.first.sent_reports()) == 199, "the first receiver's 199 reports")
        reports = self.first.sent_reports()
        self.assertEqual(len(self.first.connections()), 1, "the meter should connect once")
        last = reports[-1]
        shown = self.screen_shows(
            "first",
            [expected_mer(last), expected_average(reports), "Lock DVB-S2", f"{last['frequency']} Hz"],
        )
        red, green = self.average_colour_counts(shown["png"])
        self.assertGreater(red, 500, f"the average should be red below {WINDOW_SIZE} samples")
        self.assertEqual(green, 0)

    def test_3_gear_opens_settings_and_the_saved_address_takes_effect(self):
        # One message more makes exactly two hundred samples.
        type(self).second = support.Sim(
            OPTIONS.sim, self.work, "second", "--scenario", "steady", "--seed", "8", "--rate", "10", "--count", "1",
            "--linger",
        )
        self.stoppables.append(self.second)

        self.save_address_through_the_gear(self.second.url)
        support.wait_until(self.second.connections, "the meter to connect to the second receiver")
        support.wait_until(lambda: len(self.second.sent_reports()) == 1, "the second receiver's report")
        # The meter let go of the first receiver, which then ends by itself.
        self.assertEqual(self.first.wait_exit(), 0)
        with open(self.settings_file) as settings:
            self.assertIn(f"quarnel_host={self.second.url}", settings.read())

    def test_4_the_average_turns_green_at_two_hundred_samples(self):
        reports = self.first.sent_reports() + self.second.sent_reports()
        self.assertEqual(len(reports), WINDOW_SIZE)
        shown = self.screen_shows("second", [expected_mer(reports[-1]), expected_average(reports)])
        red, green = self.average_colour_counts(shown["png"])
        self.assertGreater(green, 500, f"the average should be green from {WINDOW_SIZE} samples")
        self.assertEqual(red, 0)

    def test_5_readouts_of_an_ended_connection_are_muted_and_say_so(self):
        # This receiver closes the connection in order after one report.
        type(self).third = support.Sim(
            OPTIONS.sim, self.work, "third", "--scenario", "steady", "--seed", "9", "--rate", "10", "--count", "1"
        )
        self.stoppables.append(self.third)
        self.save_address_through_the_gear(self.third.url)
        self.assertEqual(self.third.wait_exit(), 0)
        self.assertEqual(self.second.wait_exit(), 0)

        reports = self.first.sent_reports() + self.second.sent_reports() + self.third.sent_reports()
        shown = self.screen_shows(
            "ended", [expected_mer(reports[-1]), expected_average(reports), "Receiver closed the connection"]
        )
        red, green, *greys = self.colour_counts(shown["png"], FILLING_RED, FULL_GREEN, *STALE_GREYS)
        grey = sum(greys)
        self.assertGreater(grey, 500, "the readouts should be grey once the receiver has ended the connection")
        self.assertEqual((red, green), (0, 0))

    def test_6_the_readings_are_saved_through_the_file_dialog_by_keys(self):
        window = self.main_window()
        path = os.path.join(self.work, "record, first visit.csv")
        self.x("xdotool", "windowfocus", "--sync", str(window))
        self.x("xdotool", "key", "--clearmodifiers", "ctrl+s")
        dialog = support.wait_until(lambda: self.find_window("Save readings"), "the file dialog")
        self.x("xdotool", "windowfocus", "--sync", str(dialog))
        # Over the proposed name, a path of the test's own.
        self.x("xdotool", "key", "--clearmodifiers", "ctrl+a")
        self.x("xdotool", "type", "--delay", "20", path)
        self.x("xdotool", "key", "Return")
        support.wait_until(lambda: not self.find_window("Save readings"), "the file dialog to close")
        support.wait_until(lambda: os.path.exists(path), "the saved file")

        # The top bar says so for some seconds; a long path is cut in its
        # middle, so the start stays.
        read = []

        def says_saved():
            png = self.grab(self.main_window(), "saved")
            if not png:
                return False
            words = support.top_bar_words(png, support.Image(png).width)
            read.append(" ".join(word["text"] for word in words))
            return "Readings saved to" in read[-1]

        try:
            support.wait_until(says_saved, "the line saying where the readings went", timeout=8, interval=0.5)
        except AssertionError as failure:
            self.fail(f"{failure}; the top bar read {read[-1:]}")

        with open(path, newline="", encoding="utf-8") as saved:
            rows = list(csv.reader(saved))
        self.assertEqual(
            rows[0], ["time_utc", "event", "mer_db", "average_db", "settled", "state", "frequency_hz", "address"]
        )
        for row in rows[1:]:
            self.assertRegex(row[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")

        # Every reading, in order, as the receivers sent it and the screen showed it.
        sent = [
            (sim.url, report)
            for sim in (self.first, self.second, self.third)
            for report in sim.sent_reports()
        ]
        readings = [row for row in rows[1:] if row[1] == "reading"]
        self.assertEqual(len(readings), len(sent))
        for index, (row, (url, report)) in enumerate(zip(readings, sent)):
            reports = [r for _, r in sent[: index + 1]]
            accepted = len([r for r in reports if r["mer"] >= 0])
            self.assertEqual(row[2], expected_mer(report)[: -len(" dB")], row)
            self.assertEqual(row[3], expected_average(reports)[: -len(" dB")], row)
            self.assertEqual(row[4], "yes" if accepted >= WINDOW_SIZE else "no", row)
            self.assertEqual(row[6], str(report["frequency"]), row)
            self.assertEqual(row[7], url, row)

        # The connection events between them, figures empty.
        events = [row for row in rows[1:] if row[1] != "reading"]
        self.assertEqual(rows[1][1:], ["address changed", "", "", "", "", "", self.first.url])
        for url in (self.second.url, self.third.url):
            self.assertIn(["address changed", "", "", "", "", "", url], [row[1:] for row in events])
        self.assertIn("connected", [row[1] for row in events])
        self.assertEqual(rows[-1][1:], ["receiver closed the connection", "", "", "", "", "", self.third.url])
        # Nothing of the meter's own besides the address in its settings.
        with open(self.settings_file) as settings:
            lines = [line for line in settings.read().splitlines() if line.strip()]
        self.assertEqual(lines, ["[General]", f"quarnel_host={self.third.url}"])

    def test_7_closing_the_window_ends_the_meter_with_status_0(self):
        xclose.request_close(self.display, self.main_window())
        try:
            status = self.meter.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("the meter did not exit after its window was closed")
        self.assertEqual(status, 0, self.meter_stderr())


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--meter", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--keep", help="copy screenshots and logs here")
    OPTIONS, rest = parser.parse_known_args()
    support.ProgramsCase.keep = OPTIONS.keep
    OPTIONS.meter = os.path.abspath(OPTIONS.meter)
    OPTIONS.sim = os.path.abspath(OPTIONS.sim)
    status = support.missing_tools_status("test_meter", support.missing_tools((*NEEDED_TOOLS, "convert")))
    if status is not None:
        sys.exit(status)
    # The steps share one session and build on each other; stop at the first
    # failure rather than report its echoes.
    unittest.main(argv=[sys.argv[0], "--failfast", *rest], verbosity=2)


if __name__ == "__main__":
    main()
