"""The dish view (full screen, read from about three metres) measured from
screenshots under a real window manager (openbox) at 1366x768 and
1920x1080: the capital height of the status pages and of the line under the
figures, the dark band when something is wrong over figures that turn grey,
the captions and the average's progress, the trend's span in dB, and that
what comes and goes (peak hold, a save's result, a notice, the end of the
connection) never moves the MER or the average, in full screen and in a
window. Sizes are read from pixels (rows and glyphs of text inside the
boxes OCR finds), not from font metrics.

The meter only ever sees a settings folder seeded with a loopback address;
the receiver is a scripted peer of the test's own (support.ScriptedPeer).

Usage: test_dish_view.py --meter PATH [--keep DIR] [--docs DIR] [unittest arguments]
--docs writes the README's pictures of the dish view at 1366x768 into DIR.
Prints a table of the measured sizes at the end.
Exits 77 (skipped) when the X tools, the window manager or OCR are missing,
except under CI (CI=true), where that fails naming them.
"""

import os
import re
import shutil
import sys

import support

NEEDED_TOOLS = ("Xvfb", "openbox", "xprop", "xdotool", "import", "convert", "tesseract")
OPTIONS = None
# Capital height of the dish view's first lines on a 768 px high screen,
# scaled by the height elsewhere; a pixel less is allowed for antialiasing.
REFERENCE_CAP = 61
REFERENCE_HEIGHT = 768
LIVE_BLUE = (0x20, 0x9F, 0xDF)
FILLING_RED = (0x8B, 0x00, 0x00)
SETTLED_GREEN = (0x38, 0x8E, 0x3C)
FIGURE = re.compile(r"^-?\d+\.\d\d(dB)?$")
SAVE_DIALOG_TITLE = "Save readings"
# What the tests measured, by screen size, for the table at the end.
MEASURED = {}


# The digits of the window's 90 px figures.
WINDOW_DIGITS = 66


def same_place(now, then):
    """The same ink box, give or take the pixel that a glyph's antialiased
    edge, half covered, may or may not count for."""
    return now is not None and then is not None and all(abs(a - b) <= 1 for a, b in zip(now, then))


def wander(number):
    """A MER in tenths whose average over 200 moves by hundredths of a dB:
    blocks of 40 reports at 12.3 and 12.4 dB in turn."""
    return 124 if (number // 40) % 2 else 123


class NotYet(Exception):
    """The screen is not (yet) what a check waits for; says what it shows."""


def until(desktop, name, check, timeout=45):
    """Grabs the window as `name` until `check(png)` returns something other
    than None without raising NotYet; returns that."""
    last = {"why": "nothing grabbed", "png": None}
    found = []

    def attempt():
        png = last["png"] = desktop.grab(name)
        try:
            result = check(png)
        except NotYet as why:
            last["why"] = str(why)
            return False
        found.append(result)
        return result is not None

    try:
        support.wait_until(attempt, name, timeout=timeout, interval=0.3)
    except AssertionError:
        raise AssertionError(f"{name}: {last['why']} (in {last['png']})") from None
    return found[-1]


def box_of(word):
    return word["left"], word["top"], word["left"] + word["width"], word["top"] + word["height"]


def union(*boxes):
    return (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes), max(b[3] for b in boxes))


def grown(box, by):
    return box[0] - by, box[1] - by, box[2] + by, box[3] + by


def texts(words):
    return " ".join(word["text"] for word in words)


def figure_rects(words):
    """Where the MER and the average stand, upper first, from the two tallest
    figures that OCR read with their unit: each box grown by 10 px, so that
    the ink found in it later shows any move (a move of more clips it)."""
    numbers = sorted((w for w in words if FIGURE.match(w["text"])), key=lambda w: -w["height"])[:2]
    if len(numbers) < 2:
        raise NotYet(f"two figures not read; OCR read {texts(words)!r}")
    rects = []
    for number in sorted(numbers, key=lambda w: w["top"]):
        if number["text"].endswith("dB"):
            rects.append(grown(box_of(number), 10))
            continue
        units = [w for w in words if w["text"] == "dB" and w["left"] > number["left"]
                 and abs(w["top"] - number["top"]) < number["height"] / 2]
        if not units:
            raise NotYet(f"no dB beside {number['text']}; OCR read {texts(words)!r}")
        rects.append(grown(union(box_of(number), box_of(units[0])), 10))
    return rects


def dark_band(image):
    """The dark band across the window under the top bar: its box and its
    colour, or None. A band row is at least 40 % dark pixels; the band is
    the longest run of them."""
    runs, start = [], None
    for y in range(support.TOP_BAR, image.height + 1):
        dark = False
        if y < image.height:
            row = image.pixels[y * image.width * 3 : (y + 1) * image.width * 3]
            count = sum(1 for i in range(0, len(row), 6) if row[i] < 80 and row[i + 1] < 80 and row[i + 2] < 80)
            dark = count >= 0.4 * image.width / 2
        if dark and start is None:
            start = y
        elif not dark and start is not None:
            runs.append((start, y))
            start = None
    if not runs:
        return None, None
    top, bottom = max(runs, key=lambda run: run[1] - run[0])
    if bottom - top < 10:
        return None, None
    # Across: from the first to the last dark pixel of its top row, which
    # lies above the letters.
    y = top + 1
    dark = [x for x in range(image.width) if max(image.pixel(x, y)) < 80]
    box = (dark[0], top, dark[-1] + 1, bottom)
    return box, image.background(box)


def chart_frame(image):
    """The chart's box: from the topmost to the bottommost row in the lower
    half that is 90 % one colour, neither the background nor dark (its
    frame's edges)."""
    window = image.background((0, support.TOP_BAR, image.width, image.height))
    rows = []
    for y in range(image.height // 2, image.height):
        counts = image.colours((0, y, image.width, y + 1), step=2)
        colour = max(counts, key=counts.get)
        if counts[colour] >= 0.9 * image.width / 2 and colour != window and max(colour) >= 80:
            rows.append(y)
    if len(rows) < 2:
        raise NotYet("no chart frame")
    return 0, rows[0], image.width, rows[-1] + 1


def trend_drawing(image):
    """The chart as drawn: its box, the plot's rows (the extent of its
    vertical grid lines), the live line's centre row in each column it
    crosses, and how many dots the line has."""
    frame = chart_frame(image)
    left, top, right, bottom = frame
    inside = (left + 2, top + 2, right - 2, bottom - 2)
    window = image.background(inside)
    counts = image.colours(inside)
    greys = [c for c in counts if c != window and max(c) - min(c) <= 8 and min(c) >= 150]
    if not greys:
        raise NotYet("no grid in the chart")
    grid = max(greys, key=counts.get)
    columns = {}
    blue = {}
    for y in range(inside[1], inside[3]):
        for x in range(inside[0], inside[2]):
            pixel = image.pixel(x, y)
            if pixel == grid:
                low, high, count = columns.get(x, (y, y, 0))
                columns[x] = (min(low, y), max(high, y), count + 1)
            elif support.colour_distance(pixel, LIVE_BLUE) <= 40:
                blue.setdefault(x, []).append(y)
    if not columns:
        raise NotYet("no grid in the chart")
    low, high, _ = max(columns.values(), key=lambda value: value[2])
    centres = {x: sum(ys) / len(ys) for x, ys in blue.items()}
    dots = 0
    if blue:
        thickness = sorted(len(ys) for ys in blue.values())[len(blue) // 2]
        wide = sorted(x for x, ys in blue.items() if len(ys) > 2.5 * thickness)
        dots = sum(1 for i, x in enumerate(wide) if i == 0 or x != wide[i - 1] + 1)
    return {"frame": frame, "plot": (low, high + 1), "centres": centres, "dots": dots,
            "blue": sum(len(ys) for ys in blue.values())}


def save_readings(desktop, path):
    """Ctrl+S, the path typed into the file dialog, Enter."""
    environment = desktop.environment
    desktop.press("ctrl+s")
    dialog = support.wait_until(lambda: support.find_window(environment, SAVE_DIALOG_TITLE), "the save dialog")
    support.x(environment, "xdotool", "windowactivate", "--sync", str(dialog))
    support.x(environment, "xdotool", "key", "--clearmodifiers", "ctrl+a")
    support.x(environment, "xdotool", "type", "--delay", "20", path)
    support.x(environment, "xdotool", "key", "Return")
    support.wait_until(lambda: support.find_window(environment, SAVE_DIALOG_TITLE) is None,
                       "the save dialog to close")


class Measures:
    """The checks' shared steps, for one screen size."""

    size = None

    @property
    def height(self):
        return int(self.size.split("x")[1])

    @property
    def width(self):
        return int(self.size.split("x")[0])

    def required_cap(self):
        return REFERENCE_CAP * self.height / REFERENCE_HEIGHT

    def note(self, what, value):
        MEASURED.setdefault(self.size, {})[what] = value

    def desktop(self, host, name):
        desktop = support.Desktop(self.work, self.size, host, OPTIONS.meter)
        self.stoppables.append(desktop)
        desktop.name = name
        return desktop

    def keep_for_docs(self, png, name):
        if OPTIONS.docs and self.size == "1366x768":
            os.makedirs(OPTIONS.docs, exist_ok=True)
            shutil.copyfile(png, os.path.join(OPTIONS.docs, name))

    def status_page(self, desktop, name, first, second):
        """Waits for a status page whose first line has the word `first` and
        whose second line has a word for which `second` is true; checks and
        returns their capital heights."""

        def shows(png):
            words = support.ocr_words(png, psm=11)
            firsts = [w for w in words if w["text"] == first]
            if not firsts:
                raise NotYet(f"no {first}; OCR read {texts(words)!r}")
            line = firsts[0]
            below = [w for w in words if w["top"] > line["top"] + line["height"] and second(w["text"])]
            if not below:
                raise NotYet(f"no second line under {first}; OCR read {texts(words)!r}")
            return png, line, below[0]

        png, line, detail = until(desktop, name, shows)
        image = support.Image(png)
        cap = image.capital_height(line)
        detail_cap = image.capital_height(detail)
        self.note(f"{name}: capitals", cap)
        self.note(f"{name}: second line", detail_cap)
        self.assertGreaterEqual(cap, self.required_cap() - 1, f"{first} in {png}")
        self.assertGreaterEqual(detail_cap, cap / 2, f"{detail['text']} under {first} in {png}")
        return png


class FullScreen(Measures):
    """The status pages each on a desktop of their own, then one session with
    a scripted receiver, step by step."""

    @classmethod
    def _start(cls):
        cls.peer = support.ScriptedPeer(mer=wander, state=4, rate=10, sending=False)
        cls.stoppables.append(cls.peer)
        cls.main = None
        cls.rects = None

    def session(self):
        if self.main is None:
            type(self).main = self.desktop(self.peer.url, "session")
            self.main.full_screen()
            self.peer.wait_connected()
        return self.main

    def test_01_no_data_received(self):
        port = support.free_loopback_port()
        desktop = self.desktop(f"ws://127.0.0.1:{port}", "no-data")
        desktop.full_screen()
        png = self.status_page(desktop, "No Data Received", "RECEIVED",
                               lambda text: "127.0.0.1" in text)
        self.keep_for_docs(png, "dish-no-data.png")
        desktop.close()

    def test_02_not_connected(self):
        desktop = self.desktop("http://127.0.0.1:1", "not-connected")
        desktop.full_screen()
        self.status_page(desktop, "Not Connected", "CONNECTED",
                         lambda text: text[:1].isupper() or sum(c.isdigit() for c in text) >= 3)
        desktop.close()

    def test_03_unreadable_before_any_figure(self):
        desktop = self.session()
        self.peer.send(b"{not json")
        self.status_page(desktop, "Unreadable message", "UNREADABLE", lambda text: text == "Waiting")

    def test_04_captions_progress_and_the_lock(self):
        desktop = self.session()
        self.peer.script()

        def filling(png):
            words = support.ocr_words(png, psm=11)
            rects = figure_rects(words)
            side = support.ocr_words(png, psm=11, region=(0, support.TOP_BAR, rects[0][0], rects[1][3]))
            progress = re.search(r"\b(\d+) ?/ ?200\b", texts(side))
            if not progress or "MER" not in texts(side) or "AVERAGE" not in texts(side):
                raise NotYet(f"captions and progress not read; OCR read {texts(side)!r} beside the figures")
            locks = [w for w in words if w["text"] == "LOCK"]
            if not locks:
                # Light on dark is read only when asked for, for the check
                # that it is not there.
                band, _ = dark_band(support.Image(png))
                if band is not None:
                    locks = [w for w in support.ocr_words(png, psm=7, region=band, prepare=["-negate"])
                             if w["text"] == "LOCK"]
            if not locks:
                raise NotYet(f"no LOCK; OCR read {texts(words)!r}")
            return png, words, rects, int(progress.group(1)), locks[0]

        png, words, rects, samples, lock = until(desktop, "filling", filling)
        image = support.Image(png)
        figures = sorted((w for w in words if FIGURE.match(w["text"])), key=lambda w: -w["height"])[:2]
        digits = image.capital_height(min(figures, key=lambda w: w["top"]))
        type(self).digits = digits
        headline = image.capital_height(lock)
        frequency = [w for w in words if w["text"] == "1296000000"]
        self.note("MER digits", digits)
        # Nearly twice the window's (90 px type, 66 px digits): the captions
        # and the line under the figures take their share.
        self.assertGreaterEqual(digits, 1.8 * WINDOW_DIGITS, f"the MER's digits in {png}")
        self.note("LOCK DVB-S2: capitals", headline)
        if frequency:
            self.note("LOCK DVB-S2: frequency line", image.capital_height(frequency[0]))
        self.assertGreaterEqual(headline, self.required_cap() - 1, f"LOCK in {png}")
        self.assertGreaterEqual(headline, digits / 2, f"LOCK against the MER's digits in {png}")
        # While locked the line is the window's text on the window: no band.
        self.assertIsNone(dark_band(image)[0], f"a dark band while locked in {png}")
        _, mer_colour = image.ink_box(rects[0])
        _, lock_colour = image.ink_box(grown(box_of(lock), 3))
        self.assertEqual(lock_colour, mer_colour, f"the lock's colour in {png}")
        self.assertTrue(frequency, f"no frequency under the lock in {png}")
        self.assertGreater(frequency[0]["top"], lock["top"] + lock["height"], png)
        self.assertLess(samples, 200, png)
        _, average_colour = image.ink_box(rects[1])
        self.assertLessEqual(support.colour_distance(average_colour, FILLING_RED), 8,
                             f"the average while filling is {average_colour} in {png}")

    def test_05_a_small_wander_draws_an_almost_flat_line(self):
        desktop = self.session()

        def enough_points(png):
            drawing = trend_drawing(support.Image(png))
            if drawing["dots"] < 5:
                raise NotYet(f"{drawing['dots']} points on the trend")
            return png, drawing

        png, drawing = until(desktop, "wander", enough_points, timeout=60)
        plot_top, plot_bottom = drawing["plot"]
        centres = drawing["centres"].values()
        extent = max(centres) - min(centres)
        frame = drawing["frame"]
        self.note("chart box", frame[3] - frame[1])
        self.note("plot", plot_bottom - plot_top)
        self.note("trend line's extent", round(extent, 1))
        labels = support.ocr_words(png, psm=11, region=frame)
        # Every label read as a figure and a unit; OCR now and then takes
        # the small d for another letter, which still places the figure.
        pairs = [(float(number["text"]), number, unit["text"]) for number, unit in zip(labels, labels[1:])
                 if re.match(r"^\wB$", unit["text"]) and re.match(r"^\d+(\.\d+)?$", number["text"])]
        self.assertIn("dB", [unit for _, _, unit in pairs],
                      f"no dB label on the chart's axis; OCR read {texts(labels)!r} in {png}")
        if len(pairs) >= 2:
            (high, upper, _), (low, lower, _) = (min(pairs, key=lambda p: p[1]["top"]),
                                                 max(pairs, key=lambda p: p[1]["top"]))
            pixels = (lower["top"] + lower["height"] / 2) - (upper["top"] + upper["height"] / 2)
            if pixels > 0:
                self.note("y span (dB)", round((high - low) / pixels * (plot_bottom - plot_top), 2))
        self.assertLessEqual(extent, 0.15 * (plot_bottom - plot_top),
                             f"a wander of hundredths of a dB spans {extent:.1f} of {plot_bottom - plot_top} px "
                             f"in {png}")

    def test_06_settled(self):
        desktop = self.session()
        self.peer.script(mer=123, rate=50)
        with self.peer.lock:
            now = self.peer.sent
        # A full window of the steady figure: the average is then 12.30 dB.
        self.peer.wait_sent(now + 210)
        self.peer.script(rate=10)

        def settled(png):
            words = support.ocr_words(png, psm=11)
            rects = figure_rects(words)
            side = support.ocr_words(png, psm=11, region=(0, support.TOP_BAR, rects[0][0], rects[1][3]))
            if "settled" not in texts(side).lower():
                raise NotYet(f"not settled; OCR read {texts(side)!r} beside the figures")
            if [w["text"] for w in words if FIGURE.match(w["text"])][:2] != ["12.30", "12.30"]:
                raise NotYet(f"not at 12.30 yet; OCR read {texts(words)!r}")
            return png, rects

        png, rects = until(desktop, "locked", settled)
        image = support.Image(png)
        type(self).rects = rects
        type(self).baseline = [image.ink_box(rect) for rect in rects]
        self.keep_for_docs(png, "dish-locked.png")
        _, average_colour = image.ink_box(rects[1])
        self.assertLessEqual(support.colour_distance(average_colour, SETTLED_GREEN), 8,
                             f"the settled average is {average_colour} in {png}")
        self.assertGreater(trend_drawing(image)["blue"], 0, f"no live blue line in {png}")

    def figures_stay(self, png, what):
        """The MER's and the average's ink boxes as in the locked view."""
        image = support.Image(png)
        for (box, _), rect, name in zip(self.baseline, self.rects, ("MER", "average")):
            now, _ = image.ink_box(rect)
            self.assertTrue(same_place(now, box), f"the {name} moved with {what} in {png}: {box} -> {now}")
        return image

    def band(self, desktop, name, words, detail):
        """Waits for the dark band with `words` and the detail line under it;
        checks that it crosses the window and returns its box, its letters'
        height and the screenshot."""

        def shows(png):
            image = support.Image(png)
            box, colour = dark_band(image)
            if box is None:
                raise NotYet("no dark band")
            read = texts(support.ocr_words(png, psm=7, region=box, prepare=["-negate"]))
            if words not in read:
                raise NotYet(f"the band reads {read!r}")
            under = support.ocr_words(png, psm=11, region=(0, box[3], image.width, box[3] + (box[3] - box[1])))
            lines = [w for w in under if w["text"] == detail]
            if not lines:
                raise NotYet(f"no {detail} under the band; OCR read {texts(under)!r}")
            return png, image, box, colour, lines[0]

        png, image, box, colour, line = until(desktop, name, shows)
        letters = support.capital_height(image.glyphs(box, colour), words)
        self.detail = image.capital_height(line)
        self.note(f"{words} band: height", box[3] - box[1])
        self.note(f"{words} band: letters", letters)
        self.note(f"{words} band: detail line", self.detail)
        self.assertGreaterEqual(box[2] - box[0], 0.9 * image.width, f"the band is not across the window in {png}")
        self.assertGreaterEqual(letters, self.digits / 2, f"{words} against the MER's digits in {png}")
        return png, image, letters

    def muted(self, image, png, what):
        """The figures are grey: not the live text's colour, nor red or
        green, and still 3:1 against the window."""
        (_, live_mer), _ = self.baseline
        for rect, name in zip(self.rects, ("MER", "average")):
            _, colour = image.ink_box(rect)
            window = image.background(rect)
            ratio = support.contrast(colour, window)
            self.note(f"{what}: {name} contrast", round(ratio, 1))
            self.assertGreaterEqual(support.colour_distance(colour, live_mer), 40,
                                    f"the {name} keeps the live colour {colour} with {what} in {png}")
            self.assertLessEqual(max(colour) - min(colour), 16, f"the {name} is {colour}, not grey, in {png}")
            self.assertGreaterEqual(ratio, 3, f"the {name} {colour} on {window} with {what} in {png}")

    def back_to_the_lock(self, desktop, name):
        self.peer.script(mer=123, state=4)

        def locked(png):
            image = support.Image(png)
            if dark_band(image)[0] is not None:
                raise NotYet("the band is still there")
            (_, live), _ = self.baseline
            _, colour = image.ink_box(self.rects[0])
            if colour != live:
                raise NotYet(f"the MER is {colour}")
            return png

        until(desktop, name, locked)

    def test_07_lock_lost(self):
        desktop = self.session()
        self.peer.script(mer=-5, state=1)
        png, image, _ = self.band(desktop, "no-lock", "NO LOCK", "Hunting")
        self.muted(image, png, "no lock")
        self.keep_for_docs(png, "dish-hunting.png")
        self.back_to_the_lock(desktop, "locked-again")

    def test_08_peak_hold_moves_nothing(self):
        desktop = self.session()
        desktop.press("p")

        def peak(png):
            words = support.ocr_words(png, psm=11, region=(self.rects[0][2], support.TOP_BAR, self.width, self.rects[0][3]))
            if "Peak" not in texts(words):
                raise NotYet(f"no Peak; OCR read {texts(words)!r} right of the MER")
            return png

        self.figures_stay(until(desktop, "peak", peak), "peak hold")

    def save_result(self, desktop, name, path, words):
        """Saves to `path` and waits for the result that begins with
        `words` at the top of the window; returns the screenshot and where
        the result's words stand."""
        save_readings(desktop, path)
        first = words.split()[0]

        def shows(png):
            found = support.top_bar_words(png, self.width)
            read = texts(found)
            if words not in read:
                raise NotYet(f"the top of the window reads {read!r}")
            return png, [w for w in found if w["text"] == first]

        return until(desktop, name, shows)

    def in_the_top_bar(self, words, png):
        for word in words:
            self.assertLessEqual(word["top"] + word["height"], support.TOP_BAR, f"{word['text']} under the top bar in {png}")

    def test_09_a_save_moves_nothing(self):
        desktop = self.session()
        path = os.path.join(desktop.work, "readings.csv")
        png, words = self.save_result(desktop, "saved", path, "Readings saved")
        self.figures_stay(png, "a save's result")
        self.in_the_top_bar(words, png)
        with open(path) as saved:
            self.assertGreater(len(saved.read().splitlines()), 200, path)
        missing = os.path.join(desktop.work, "no-such-folder", "readings.csv")
        png, words = self.save_result(desktop, "not-saved", missing, "Not saved")
        self.figures_stay(png, "a failed save's note")
        self.in_the_top_bar(words, png)

    def test_10_unreadable_message_over_the_figures(self):
        desktop = self.session()
        for what, payload, binary in (("text", b"{not json", False), ("binary", b"\x00\x01\x02", True)):
            with self.subTest(what):
                self.peer.send(payload, binary=binary)
                png, image, _ = self.band(desktop, f"unreadable-{what}", "UNREADABLE MESSAGE", "Waiting")
                self.figures_stay(png, f"an unreadable {what} message")
                self.muted(image, png, f"unreadable {what}")
                self.back_to_the_lock(desktop, f"locked-after-{what}")

    def test_11_closed(self):
        desktop = self.session()
        self.peer.close()
        png, image, letters = self.band(desktop, "closed", "CONNECTION CLOSED", "F5")
        self.figures_stay(png, "the close")
        self.muted(image, png, "closed")
        self.assertGreaterEqual(letters, self.required_cap() - 1, f"CONNECTION CLOSED in {png}")
        self.assertGreaterEqual(self.detail, letters / 2, f"F5 connects again under the band in {png}")
        _, colour = image.ink_box(self.rects[0])
        self.assertNotEqual(colour, FILLING_RED)
        drawing = trend_drawing(image)
        self.assertEqual(drawing["blue"], 0, f"the trend is still drawn in the live blue after the close in {png}")


class FullScreenLaptop(FullScreen, support.ProgramsCase):
    prefix = "quarnel-dish-1366-"
    size = "1366x768"


class FullScreenLarge(FullScreen, support.ProgramsCase):
    prefix = "quarnel-dish-1920-"
    size = "1920x1080"


class InAWindow(Measures, support.ProgramsCase):
    """On the laptop's screen without full screen: the five rows as before,
    and what comes and goes takes its room from the chart."""

    prefix = "quarnel-dish-window-"
    size = "1366x768"

    def test_what_comes_and_goes_moves_nothing(self):
        peer = support.ScriptedPeer(mer=123, state=4, rate=50)
        self.stoppables.append(peer)
        desktop = self.desktop(peer.url, "window")
        peer.wait_sent(210)
        peer.script(rate=10)

        def steady(png):
            words = support.ocr_words(png, psm=11)
            rects = figure_rects(words)
            if [w["text"] for w in words if FIGURE.match(w["text"])][:2] != ["12.30", "12.30"]:
                raise NotYet(f"not at 12.30 yet; OCR read {texts(words)!r}")
            image = support.Image(png)
            _, colour = image.ink_box(rects[1])
            if support.colour_distance(colour, SETTLED_GREEN) > 8:
                raise NotYet(f"the average is {colour}")
            return png, image, rects

        png, image, rects = until(desktop, "window-locked", steady)
        self.assertNotEqual(desktop.geometry(), desktop.size, "the window fills the screen")
        baseline = [image.ink_box(rect)[0] for rect in rects]

        def stays(png, what):
            image = support.Image(png)
            for box, rect, name in zip(baseline, rects, ("MER", "average")):
                now = image.ink_box(rect)[0]
                self.assertTrue(same_place(now, box), f"the {name} moved with {what} in {png}: {box} -> {now}")

        def reads(words, where=lambda png: texts(support.ocr_words(png, psm=11))):
            def check(png):
                read = where(png)
                if words not in read:
                    raise NotYet(f"OCR read {read!r}")
                return png

            return check

        def top_bar(png):
            return texts(support.top_bar_words(png, self.width))

        desktop.press("p")
        stays(until(desktop, "window-peak", reads("Peak")), "peak hold")
        path = os.path.join(desktop.work, "readings.csv")
        save_readings(desktop, path)
        stays(until(desktop, "window-saved", reads("Readings saved", top_bar)), "a save")
        save_readings(desktop, os.path.join(desktop.work, "no-such-folder", "readings.csv"))
        stays(until(desktop, "window-not-saved", reads("Not saved", top_bar)), "a failed save")
        peer.close()
        stays(until(desktop, "window-closed", reads("F5 connects again")), "the close")


def print_table():
    sizes = [size for size in ("1366x768", "1920x1080") if size in MEASURED]
    if not sizes:
        return
    rows = [("needed capital height (61 px at 768)", {s: round(REFERENCE_CAP * int(s.split("x")[1]) / 768, 1)
                                                      for s in sizes})]
    names = []
    for size in sizes:
        names += [name for name in MEASURED[size] if name not in names]
    rows += [(name, {s: MEASURED[s].get(name, "-") for s in sizes}) for name in names]
    width = max(len(name) for name, _ in rows)
    print(f"\ntest_dish_view: measured (px unless said)\n{'':{width}}  " + "  ".join(f"{s:>10}" for s in sizes))
    for name, values in rows:
        print(f"{name:{width}}  " + "  ".join(f"{str(values[s]):>10}" for s in sizes))


def main():
    docs = None
    if "--docs" in sys.argv:
        at = sys.argv.index("--docs")
        docs = os.path.abspath(sys.argv[at + 1])
        del sys.argv[at : at + 2]

    def take(options):
        global OPTIONS
        OPTIONS = options
        OPTIONS.docs = docs

    status = support.run_window_tests("test_dish_view", NEEDED_TOOLS, take)
    print_table()
    return status


if __name__ == "__main__":
    sys.exit(main())
