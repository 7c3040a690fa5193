"""The meter's first window at a scale factor, measured from screenshots under
a real window manager (openbox): at QT_SCALE_FACTOR 1.5 and 2 on a 1920x1080
screen, and at 100 % on a 1366x768 one, with or without a 40 px panel along
the bottom (openbox's margins, which it announces as the work area as it does
a panel's strut). The window and its frame lie inside the work area, 960x700
logical pixels where they fit; the MER, the average, the state and the
frequency are read from the screen inside it. Maximised and full screen, a
scaled meter fills what it is given as at 100 %.

The meter only ever sees a settings folder seeded with a loopback address.

Usage: test_scale.py --meter PATH [--keep DIR] [unittest arguments]
Exits 77 (skipped) when the X tools, the window manager or OCR are missing,
except under CI (CI=true), where that fails naming them.
"""

import os
import subprocess
import sys
import tempfile
import unittest

import support

TITLE = "Quarnel Dish Calibration"
# Locked at 12.30 dB: the current MER and, once it has samples, the average
# read the same figure on two rows.
MER = 123
MER_WORD = "12.30"
STATE_WORD = "Lock"
FREQUENCY_WORD = "1296000000"
# The first size where the screen holds it, in logical pixels.
PREFERRED = (960, 700)
PANEL = 40
# openbox's key for maximising, given in its configuration below.
MAXIMISE_KEY = "alt+F10"
NEEDED_TOOLS = ("Xvfb", "openbox", "xprop", "xwininfo", "xdotool", "import", "tesseract")
OPTIONS = None

OPENBOX_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>0</top><bottom>{bottom}</bottom><left>0</left><right>0</right></margins>
  <keyboard>
    <keybind key="A-F10"><action name="ToggleMaximize"/></keybind>
  </keyboard>
</openbox_config>
"""


def numbers(text):
    """The integers after the '=' of an xprop line."""
    return [int(value) for value in text.split("=", 1)[1].replace(",", " ").split()]


class Rect:
    def __init__(self, left, top, width, height):
        self.left, self.top, self.width, self.height = left, top, width, height

    @property
    def right(self):
        return self.left + self.width

    @property
    def bottom(self):
        return self.top + self.height

    def contains(self, other):
        return (self.left <= other.left and self.top <= other.top and other.right <= self.right
                and other.bottom <= self.bottom)

    def __repr__(self):
        return f"{self.width}x{self.height}+{self.left}+{self.top}"


class Desktop:
    """An X server of a given size with openbox reserving `panel` pixels at
    the bottom, and the meter on it at a scale factor."""

    def __init__(self, work, size, scale, panel, host):
        name = f"{size}-{scale}-{panel}"
        self.work = work = tempfile.mkdtemp(prefix=f"{name}-", dir=work)
        self.size = tuple(int(value) for value in size.split("x"))
        self.scale = scale
        self.panel = panel
        self.files = []
        self.processes = []
        self.xvfb, display = support.start_xvfb(self.output("xvfb.stderr"), size)
        try:
            config = os.path.join(work, "config")
            os.makedirs(os.path.join(config, "Quarnel"))
            with open(os.path.join(config, "Quarnel", "DishCalibration.conf"), "w") as settings:
                settings.write(f"[General]\nquarnel_host={host}\n")
            runtime = os.path.join(work, "runtime")
            os.makedirs(runtime, mode=0o700)
            rc = os.path.join(work, "openbox-rc.xml")
            with open(rc, "w") as openbox_config:
                openbox_config.write(OPENBOX_CONFIG.format(bottom=panel))
            self.environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=config,
                                    XDG_RUNTIME_DIR=runtime)
            for variable in ("QT_LOGGING_RULES", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI", "QT_SCALE_FACTOR_ROUNDING_POLICY"):
                self.environment.pop(variable, None)
            self.start(["openbox", "--sm-disable", "--config-file", rc], "openbox.stderr", self.environment)
            openbox = self.processes[-1]

            def announced():
                if openbox.poll() is not None:
                    raise AssertionError(f"openbox ended with status {openbox.returncode} (see {self.work})")
                return b"window id" in self.xprop("-root", "_NET_SUPPORTING_WM_CHECK")

            # A window manager announces itself on the root window, then the
            # area it leaves to windows. Its start reads the font cache,
            # which can be slow on a busy machine.
            support.wait_until(announced, "openbox", timeout=60)
            self.work_area = support.wait_until(self.announced_work_area, "openbox's work area")
            meter = dict(self.environment)
            if scale != 1:
                meter["QT_SCALE_FACTOR"] = str(scale)
            self.start([OPTIONS.meter], "meter.stderr", meter)
            self.window = support.wait_until(lambda: support.find_window(self.environment, TITLE),
                                             "the meter's window", timeout=60)
        except BaseException:
            self.close()
            raise

    def output(self, name):
        output = open(os.path.join(self.work, name), "w")
        self.files.append(output)
        return output

    def start(self, command, stderr, environment):
        self.processes.append(subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL,
                                               stderr=self.output(stderr)))

    def xprop(self, *arguments):
        return support.x(self.environment, "xprop", *arguments).stdout

    def announced_work_area(self):
        line = self.xprop("-root", "_NET_WORKAREA").decode()
        if "=" not in line:
            return None
        left, top, width, height = numbers(line)[:4]
        area = Rect(left, top, width, height)
        return area if area.height == self.size[1] - self.panel else None

    def client(self):
        """The meter's window without the frame, in screen pixels."""
        info = support.x(self.environment, "xwininfo", "-id", str(self.window)).stdout.decode()
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return Rect(int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                    int(values["Width"]), int(values["Height"]))

    def frame(self):
        """The window with the frame openbox puts around it, once it has one."""
        line = self.xprop("-id", str(self.window), "_NET_FRAME_EXTENTS").decode()
        if "=" not in line:
            return None
        left, right, top, bottom = numbers(line)
        client = self.client()
        return Rect(client.left - left, client.top - top, client.width + left + right,
                    client.height + top + bottom)

    def key(self, key, to_window):
        support.x(self.environment, "xdotool", "windowactivate", "--sync", str(self.window))
        if to_window:
            support.x(self.environment, "xdotool", "key", "--window", str(self.window), key)
        else:
            # Through the server, where the window manager's grab takes it.
            support.x(self.environment, "xdotool", "key", key)

    def read(self, name, settled):
        """Waits until the screen shows the four rows as `settled` wants
        them (a window being resized is grabbed half drawn); returns the
        words found and the screenshot."""
        png = os.path.join(self.work, f"{name}.png")
        seen = {"words": []}

        def shows():
            if support.x(self.environment, "import", "-window", "root", png).returncode != 0:
                return False
            seen["words"] = support.ocr_words(png)
            rows = self.rows(seen["words"])
            # The same twice in a row: not a layout still on its way.
            previous, seen["rows"] = seen.get("rows"), rows
            return rows if rows and rows == previous and settled(rows) else None

        try:
            rows = support.wait_until(shows, f"the four rows on screen ({name})", timeout=60, interval=0.5)
        except AssertionError:
            raise AssertionError(f"expected two {MER_WORD} rows, {STATE_WORD} and {FREQUENCY_WORD} in {png}; "
                                 f"OCR read {[word['text'] for word in seen['words']]}") from None
        return rows, png

    @staticmethod
    def rows(found):
        """The MER, the average, the state and the frequency by name, when
        all four were read."""
        # Full screen's large figures may be read with their unit ("12.30dB"),
        # and its state line is in capitals.
        figures = sorted((word for word in found if word["text"].startswith(MER_WORD)), key=lambda word: word["top"])
        state = [word for word in found if word["text"].lower() == STATE_WORD.lower()]
        frequency = [word for word in found if word["text"] == FREQUENCY_WORD]
        if len(figures) != 2 or not state or not frequency:
            return None
        return {"mer": figures[0], "average": figures[1], "state": state[0], "frequency": frequency[0]}

    def close(self):
        for process in reversed(self.processes):
            process.kill()
            process.wait()
        self.xvfb.kill()
        self.xvfb.wait()
        for output in self.files:
            output.close()


def box(word):
    return Rect(word["left"], word["top"], word["width"], word["height"])


class ScaleTest(support.ProgramsCase):
    prefix = "quarnel-scale-"
    measured = []

    @classmethod
    def tearDownClass(cls):
        print("test_scale: screen, scale, panel: window (logical), frame on screen, work area")
        for line in cls.measured:
            print(f"test_scale: {line}")
        super().tearDownClass()

    def check_rows_inside(self, rows, area, png):
        for name, word in rows.items():
            self.assertTrue(area.contains(box(word)), f"{name} at {box(word)} outside {area} in {png}")

    def first_window(self, size, scale, panel, then=()):
        peer = support.SteadyPeer(MER)
        desktop = Desktop(self.work, size, scale, panel, peer.url)
        try:
            area = desktop.work_area
            frame = support.wait_until(desktop.frame, "the window's frame")
            rows, png = desktop.read("window", lambda rows: True)
            # Measured again once drawn: a window that corrects itself after
            # the window manager framed it has done so by now.
            frame, client = desktop.frame(), desktop.client()
            logical = (round(client.width / scale), round(client.height / scale))
            self.measured.append(f"{size} at {scale:g}, panel {panel}: {logical[0]}x{logical[1]}, "
                                 f"frame {frame} in {area}")
            self.assertTrue(area.contains(frame), f"the frame {frame} runs out of the work area {area} ({png})")
            self.check_rows_inside(rows, frame, png)
            self.check_rows_inside(rows, area, png)
            # 960x700 where that fits with the frame; otherwise what the work
            # area leaves, to within a logical pixel and its rounding.
            extra = (frame.width - client.width, frame.height - client.height)
            for axis, name in ((0, "width"), (1, "height")):
                room = (area.width, area.height)[axis] - extra[axis]
                wanted = round(PREFERRED[axis] * scale)
                got = (client.width, client.height)[axis]
                if wanted <= room:
                    self.assertAlmostEqual(got, wanted, delta=scale + 1, msg=f"{name} {got}, not {wanted} ({png})")
                else:
                    self.assertGreaterEqual(got, room - 2 * scale - 1, f"{name} {got} of {room} free ({png})")
            for step in then:
                step(self, desktop, rows)
        finally:
            desktop.close()
            peer.stop()

    def maximised_fills_the_work_area(self, desktop, window_rows):
        area = desktop.work_area
        desktop.key(MAXIMISE_KEY, to_window=False)

        def maximised():
            frame = desktop.frame()
            return frame is not None and frame.width == area.width and frame.height == area.height

        support.wait_until(maximised, "the maximised window", timeout=30)
        frame = desktop.frame()
        # The rows spread down the taller window: the frequency comes down
        # with it.
        rows, png = desktop.read("maximised", lambda rows: area.contains(box(rows["frequency"])))
        self.measured.append(f"  maximised: frame {frame}")
        self.check_rows_inside(rows, frame, png)
        self.assertEqual(rows["mer"]["height"], window_rows["mer"]["height"], png)
        desktop.key(MAXIMISE_KEY, to_window=False)
        support.wait_until(lambda: not maximised(), "the window back from maximised", timeout=30)

    @staticmethod
    def full_screen(desktop, window_rows):
        """Presses F11 and reads the rows once the figures have grown."""
        desktop.key("F11", to_window=True)
        support.wait_until(lambda: (desktop.client().width, desktop.client().height) == desktop.size,
                           "full screen", timeout=30)

        def grown(rows):
            return rows["mer"]["height"] > window_rows["mer"]["height"]

        return desktop.read("full-screen", grown)

    def full_screen_as_at_100(self, desktop, window_rows):
        width, height = desktop.size
        scale = desktop.scale
        rows, png = self.full_screen(desktop, window_rows)
        mer = rows["mer"]
        self.check_rows_inside(rows, Rect(0, 0, width, height), png)
        self.assertGreater(mer["height"], window_rows["mer"]["height"], png)

        # The same screen in logical pixels at 100 %: every row as large and
        # where it is there, times the scale.
        logical = f"{round(width / scale)}x{round(height / scale)}"
        peer = support.SteadyPeer(MER)
        reference = Desktop(self.work, logical, 1, 0, peer.url)
        try:
            reference_window, _ = reference.read("window", lambda rows: True)
            expected, reference_png = self.full_screen(reference, reference_window)
        finally:
            reference.close()
            peer.stop()
        self.measured.append(f"  full screen: state line {rows['state']['height']} px "
                             f"({expected['state']['height']} px at 100 % on {logical})")
        # The lock's line and the frequency: OCR's boxes for the dish view's
        # figures, as large as they are, take in their captions now and then
        # (test_dish_view measures those by their ink). Hinting rounds each
        # size on its own, so a pixel or two more than in a window.
        for name in ("state", "frequency"):
            for measure in ("top", "height"):
                self.assertAlmostEqual(rows[name][measure] / scale, expected[name][measure],
                                       delta=max(3, expected[name][measure] * 0.08),
                                       msg=f"{name} {measure} in {png}, against {reference_png}")

    def test_1_one_and_a_half_on_1920x1080_keeps_960x700(self):
        self.first_window("1920x1080", 1.5, 0)

    def test_2_one_and_a_half_on_1920x1080_over_a_panel(self):
        self.first_window("1920x1080", 1.5, PANEL,
                          then=(ScaleTest.maximised_fills_the_work_area, ScaleTest.full_screen_as_at_100))

    def test_3_double_on_1920x1080(self):
        self.first_window("1920x1080", 2, 0,
                          then=(ScaleTest.maximised_fills_the_work_area, ScaleTest.full_screen_as_at_100))

    def test_4_laptop_screen_over_a_panel_keeps_960x700(self):
        self.first_window("1366x768", 1, PANEL)


def main():
    def take(options):
        global OPTIONS
        OPTIONS = options

    return support.run_window_tests("test_scale", NEEDED_TOOLS, take)


if __name__ == "__main__":
    sys.exit(main())
