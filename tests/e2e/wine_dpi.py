"""The Windows build's first window at a raised DPI, under Wine: the prefix's
HKCU\\Control Panel\\Desktop LogPixels set (144, that is 150 %) for this
check alone, the meter started on a 1920x1080 Xvfb screen, fed by the demo
receiver on loopback as in wine_meter.py. Checked: the whole window lies on
the screen (its X window's geometry, as xwininfo gives it, within the
screen's bounds: Wine draws no taskbar and, without a window manager, no
frame), and the four rows (MER, average, state, frequency) are read by OCR
from a screenshot of the screen cut to the window, that is only where a
person could see them.

The prefix's LogPixels is put back as it was afterwards (removed when it was
not set, which is Wine's 96), so that later checks in the same prefix run at
96 DPI.

Wine takes WINEPREFIX (and WINEPATH, for a build folder's DLLs) from the
environment; scripts/windows sets them.

Usage: wine_dpi.py --wine PATH --meter EXE --sim EXE --work DIR [--screen WxH] [--log-pixels N]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

import support
import test_meter
import wine_meter

DESKTOP_KEY = r"HKCU\Control Panel\Desktop"


def reg(options, environment, *arguments):
    """Runs Wine's registry tool in a Wine session of its own; returns its
    status and output."""
    wine_meter.end_wine_session(options, environment)
    result = subprocess.run([options.wine, "reg", *arguments], env=environment, capture_output=True, text=True,
                            timeout=60)
    wine_meter.end_wine_session(options, environment)
    return result.returncode, result.stdout


def log_pixels(options, environment):
    """The prefix's LogPixels, or None when it is not set."""
    status, output = reg(options, environment, "query", DESKTOP_KEY, "/v", "LogPixels")
    found = re.search(r"LogPixels\s+REG_DWORD\s+0x([0-9a-fA-F]+)", output)
    return int(found.group(1), 16) if status == 0 and found else None


def set_log_pixels(options, environment, value):
    if value is None:
        status, _ = reg(options, environment, "delete", DESKTOP_KEY, "/v", "LogPixels", "/f")
    else:
        status, _ = reg(options, environment, "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                        str(value), "/f")
    if status != 0 or log_pixels(options, environment) != value:
        raise AssertionError(f"could not set LogPixels to {value} in {DESKTOP_KEY}")


def geometry(environment, window):
    """(x, y, width, height) of an X window on the screen, by xwininfo."""
    text = support.x(environment, "xwininfo", *(["-root"] if window == "root" else ["-id", str(window)]))
    text = text.stdout.decode(errors="replace")
    fields = {}
    for name in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
        found = re.search(rf"^\s*{name}:\s*(-?\d+)", text, re.MULTILINE)
        if not found:
            raise AssertionError(f"xwininfo gave no {name} for window {window}: {text!r}")
        fields[name] = int(found.group(1))
    return (fields["Absolute upper-left X"], fields["Absolute upper-left Y"], fields["Width"], fields["Height"])


def grab_visible(environment, window, png, scale):
    """A PNG of the part of the window that is on the screen, taken from the
    screen and scaled by `scale`; its path, or None when there is none or the
    grab failed."""
    screen_width, screen_height = geometry(environment, "root")[2:]
    x, y, width, height = geometry(environment, window)
    left, top = max(x, 0), max(y, 0)
    right, bottom = min(x + width, screen_width), min(y + height, screen_height)
    if right <= left or bottom <= top:
        return None
    crop = f"{right - left}x{bottom - top}+{left}+{top}"
    grabbed = support.x(environment, "import", "-window", "root", "-crop", crop, "+repage", "-resize",
                        f"{scale * 100:.3f}%", png)
    return png if grabbed.returncode == 0 else None


def wait_for_visible_texts(environment, window, png, texts, scale, timeout=45):
    """Waits until OCR of the window's part on the screen, scaled by
    `scale`, finds every text as a line of its own; raises AssertionError
    naming what OCR read."""
    seen = {"text": ""}

    def shows():
        if not grab_visible(environment, window, png, scale):
            return False
        seen["text"] = support.ocr(png)
        lines = [line.strip() for line in seen["text"].splitlines() if line.strip()]
        return all(text in lines for text in texts)

    try:
        support.wait_until(shows, f"{texts} on screen", timeout=timeout, interval=0.5)
    except AssertionError:
        raise AssertionError(f"expected {texts} on screen; OCR read {seen['text']!r} from {png}") from None


def describe(box):
    x, y, width, height = box
    return f"{width}x{height} at ({x}, {y}), to ({x + width}, {y + height})"


def check_window(options, environment):
    port = support.free_loopback_port()
    wine_meter.seed_store(options, environment, f"ws://127.0.0.1:{port}")
    sim = support.Sim(
        options.sim, options.work, "sim", "--scenario", "steady", "--seed", "7", "--rate", "200", "--count", "199",
        "--linger", launcher=[options.wine], environment=environment, port=port,
    )
    meter = None
    try:
        meter = wine_meter.WineMeter(options, environment)
        window = meter.window(lambda: sim.connections())
        support.wait_until(lambda: len(sim.sent_reports()) == 199, "the receiver's 199 reports", timeout=60)
        reports = sim.sent_reports()
        expected = [test_meter.expected_mer(reports[-1]), test_meter.expected_average(reports), "Lock DVB-S2",
                    f"{reports[-1]['frequency']} Hz"]

        # The rows as far as they are on the screen; the geometry once they
        # are there, so that the window has had its first layout. OCR reads
        # the screenshot brought back to 96 DPI: the MER's large digits, half
        # as large again, are misread (as "aB" for "dB") at full size.
        png = os.path.join(options.work, "visible.png")
        problems = []
        try:
            wait_for_visible_texts(environment, window, png, expected, 96 / options.log_pixels)
        except AssertionError as failure:
            problems.append(str(failure))
        screen = geometry(environment, "root")
        box = geometry(environment, window)
        x, y, width, height = box
        seen = f"the window is {describe(box)} on the {screen[2]}x{screen[3]} screen"
        print(f"wine_dpi: at LogPixels {options.log_pixels}, {seen}")
        if x < 0 or y < 0 or x + width > screen[2] or y + height > screen[3]:
            problems.insert(0, f"{seen}: not all of it on the screen")
        if problems:
            raise AssertionError("; ".join(problems) + f" (screenshot {png})")
        print(f"wine_dpi: the screen shows {expected}")

        meter.close()
        if sim.wait_exit(timeout=60) != 0:
            raise AssertionError("the demo receiver failed")
        print("wine_dpi: closed, status 0")
    finally:
        if meter is not None:
            meter.stop()
        sim.stop()
        wine_meter.end_wine_session(options, environment)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--meter", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--work", required=True, help="screenshots and logs go here")
    parser.add_argument("--screen", default="1920x1080", help="the Xvfb screen's size")
    parser.add_argument("--log-pixels", type=int, default=144, help="the DPI Wine is given (96 is 100 %%)")
    options = parser.parse_args()
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)

    xvfb, display = support.start_xvfb(open(os.path.join(options.work, "xvfb.stderr"), "w"), size=options.screen)
    environment = dict(os.environ, DISPLAY=display, WINEQT_QPA_PLATFORM="windows")
    failures = []
    try:
        before = log_pixels(options, environment)
        set_log_pixels(options, environment, options.log_pixels)
        try:
            check_window(options, environment)
        except AssertionError as failure:
            failures.append(str(failure))
        finally:
            # Whatever happened above: a later check must not run at this DPI.
            set_log_pixels(options, environment, before)
    except AssertionError as failure:
        failures.append(str(failure))
    finally:
        xvfb.kill()
        xvfb.wait()
    for failure in failures:
        print(f"wine_dpi: FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
