"""A receiver that falls silent with its connection open, and reconnecting
by itself, as a person sees them: one meter under a real window manager
(openbox) at 1366x768 and one scripted receiver (support.ScriptedPeer) for
every step, in order. A receiver sending once a second is never taken for a
silent one (on screen, and not a row of it in the record); one that stops
has its last figures muted with "No message for N s" and "F5 connects
again" under them, counting on, in a window and under the dish view's dark
band in full screen, and one message brings the live figures back; with A
pressed an orderly close is followed by a new connection and live figures,
without it by nothing. Colours and places are read from pixels, words with
OCR.

The meter only ever sees a settings folder seeded with the peer's loopback
address.

Usage: test_silence.py --meter PATH [--keep DIR] [unittest arguments]
Exits 77 (skipped) where the X tools, the window manager or OCR are missing,
except under CI (CI=true), where that fails; and off Linux, which has none.
"""

import csv
import os
import re
import sys

import support
import test_dish_view as dish
from test_dish_view import NotYet, until

NEEDED_TOOLS = dish.NEEDED_TOOLS
OPTIONS = None
SIZE = "1366x768"
# The window's text on its background is near black on white, about 17:1;
# the muted grey is about 4:1.
LIVE_CONTRAST = 7
SILENCE_LINE = re.compile(r"No message for (\d+) ?s\b")
HINT = "F5 connects again"
# How long the meter may take to show a silence that it declares after 3 s,
# with room for a loaded machine.
SILENCE_WAIT = 15


def muted(image, rects, live):
    """Why the figures in `rects` are not muted, or None: each must have left
    the live colour for a grey that still stands 3:1 against the window."""
    for rect, name in zip(rects, ("MER", "average")):
        _, colour = image.ink_box(rect)
        window = image.background(rect)
        if support.colour_distance(colour, live) < 40:
            return f"the {name} keeps the live colour {colour}"
        if max(colour) - min(colour) > 16:
            return f"the {name} is {colour}, not grey"
        if support.contrast(colour, window) < 3:
            return f"the {name} {colour} fades into {window}"
    return None


def under_the_figures(png, image, rects):
    """What the two lines' room under the figures reads."""
    bottom = rects[1][3]
    return dish.texts(support.ocr_words(png, psm=6, region=(0, bottom, image.width, bottom + 90)))


def save_record(desktop, name):
    """Ctrl+S into the desktop's folder; the rows of the saved CSV."""
    path = os.path.join(desktop.work, f"{name}.csv")
    dish.save_readings(desktop, path)
    support.wait_until(lambda: os.path.exists(path), "the saved record")
    with open(path, newline="", encoding="utf-8") as saved:
        return list(csv.reader(saved))


class Silence(support.ProgramsCase):
    prefix = "quarnel-silence-"

    @classmethod
    def _start(cls):
        # Once a second to begin with, for the first step.
        cls.peer = support.ScriptedPeer(mer=123, state=4, rate=1)
        cls.stoppables.append(cls.peer)
        cls.desktop = support.Desktop(cls.work, SIZE, cls.peer.url, OPTIONS.meter)
        cls.stoppables.append(cls.desktop)
        cls.peer.wait_connected()

    def sent(self):
        with self.peer.lock:
            return self.peer.sent

    def fast(self):
        """Ten reports a second, for long enough that the receiver's last
        gaps are all short ones."""
        self.peer.script(rate=10)
        self.peer.wait_sent(self.sent() + 30)

    def look(self, png):
        """A screenshot of the window read against the live figures: the
        image, the MER's ink colour, what stands under the figures."""
        image = support.Image(png)
        _, colour = image.ink_box(self.rects[0])
        return image, colour, under_the_figures(png, image, self.rects)

    def live_again(self, name):
        """Waits for the live figures in the window: the MER in the live
        colour, the average red while it fills or green once settled,
        nothing under them."""

        def live(png):
            image, colour, under = self.look(png)
            _, average = image.ink_box(self.rects[1])
            if colour != self.live or min(support.colour_distance(average, normal)
                                          for normal in (dish.FILLING_RED, dish.SETTLED_GREEN)) > 8:
                raise NotYet(f"the MER is {colour} and the average {average}")
            if SILENCE_LINE.search(under) or HINT in under:
                raise NotYet(f"under the figures: {under!r}")
            return png

        return until(self.desktop, name, live)

    def test_1_a_receiver_sending_once_a_second_is_never_taken_for_silent(self):
        def first(png):
            words = support.ocr_words(png, psm=11)
            rects = dish.figure_rects(words)
            image = support.Image(png)
            _, colour = image.ink_box(rects[0])
            if support.contrast(colour, image.background(rects[0])) < LIVE_CONTRAST:
                raise NotYet(f"the MER is {colour}")
            return rects, colour

        rects, colour = until(self.desktop, "live", first)
        type(self).rects, type(self).live = rects, colour
        start = self.sent()
        shots = []
        # Ten reports' time, looked at as often as a screenshot allows.
        while self.sent() < start + 10:
            png = self.desktop.grab(f"once-a-second-{len(shots)}")
            image, colour, under = self.look(png)
            _, average = image.ink_box(self.rects[1])
            self.assertEqual(colour, self.live, f"the MER of a receiver sending once a second in {png}")
            self.assertLessEqual(support.colour_distance(average, dish.FILLING_RED), 8,
                                 f"the average of a receiver sending once a second is {average} in {png}")
            self.assertIsNone(SILENCE_LINE.search(under), f"{under!r} under the figures in {png}")
            self.assertNotIn(HINT, under, png)
            shots.append(png)
        self.assertGreaterEqual(len(shots), 5, "too few screenshots to tell")

    def test_2_a_receiver_that_stops_is_shown_silent_until_its_next_message(self):
        self.fast()
        self.live_again("fast")
        self.peer.pause()

        def silent(png):
            image, _, under = self.look(png)
            why = muted(image, self.rects, self.live)
            if why:
                raise NotYet(why)
            count = SILENCE_LINE.search(under)
            if not count or HINT not in under:
                raise NotYet(f"under the figures: {under!r}")
            return int(count.group(1))

        first = until(self.desktop, "silent", silent, timeout=SILENCE_WAIT)
        self.assertGreaterEqual(first, 3, "the count starts at the silence it took")

        def counted_on(png):
            count = silent(png)
            if count <= first:
                raise NotYet(f"still No message for {count} s")
            return count

        until(self.desktop, "silent-later", counted_on)
        self.peer.send(self.peer.report(0))
        self.live_again("one-message")

    def test_3_full_screen_shows_the_band_over_the_figures_where_they_stood(self):
        self.fast()
        self.desktop.full_screen()

        def locked(png):
            words = support.ocr_words(png, psm=11)
            rects = dish.figure_rects(words)
            image = support.Image(png)
            if dish.dark_band(image)[0] is not None:
                raise NotYet("a dark band")
            _, colour = image.ink_box(rects[0])
            if support.contrast(colour, image.background(rects[0])) < LIVE_CONTRAST:
                raise NotYet(f"the MER is {colour}")
            return rects, [image.ink_box(rect) for rect in rects]

        rects, baseline = until(self.desktop, "dish-live", locked)
        (_, live), _ = baseline
        self.peer.pause()

        def band(png):
            image = support.Image(png)
            box, _ = dish.dark_band(image)
            if box is None:
                raise NotYet("no dark band")
            read = dish.texts(support.ocr_words(png, psm=7, region=box, prepare=["-negate"]))
            if "NO MESSAGES" not in read:
                raise NotYet(f"the band reads {read!r}")
            detail = dish.texts(support.ocr_words(png, psm=11, region=(0, box[3], image.width,
                                                                       box[3] + (box[3] - box[1]))))
            if not SILENCE_LINE.search(detail) or HINT not in detail:
                raise NotYet(f"under the band: {detail!r}")
            return png, image

        png, image = until(self.desktop, "dish-silent", band, timeout=SILENCE_WAIT)
        for (box, _), rect, name in zip(baseline, rects, ("MER", "average")):
            now, _ = image.ink_box(rect)
            self.assertTrue(dish.same_place(now, box), f"the {name} moved with the silence in {png}: {box} -> {now}")
        self.assertIsNone(muted(image, rects, live), png)

        self.peer.send(self.peer.report(0))

        def back(png):
            image = support.Image(png)
            if dish.dark_band(image)[0] is not None:
                raise NotYet("the band is still there")
            _, colour = image.ink_box(rects[0])
            if colour != live:
                raise NotYet(f"the MER is {colour}")
            return png

        until(self.desktop, "dish-one-message", back)
        self.desktop.press("Escape")
        support.wait_until(lambda: self.desktop.geometry() != self.desktop.size, "the window again")

    def test_4_with_a_pressed_an_orderly_close_is_followed_by_a_new_connection(self):
        self.fast()
        self.live_again("before-close")
        before = self.peer.connections

        def closed(png):
            image, _, under = self.look(png)
            why = muted(image, self.rects, self.live)
            if why:
                raise NotYet(why)
            if "closed the connection" not in under:
                raise NotYet(f"under the figures: {under!r}")
            return under

        def reconnects(within):
            with self.peer.lock:
                return self.peer.lock.wait_for(lambda: self.peer.connections > before, within)

        # Reconnecting by itself is off at start: the meter waits for F5.
        self.peer.close()
        self.peer.script()
        self.assertIn(HINT, until(self.desktop, "closed", closed))
        self.assertFalse(reconnects(5), "the meter connected again by itself with A off")
        self.desktop.press("F5")
        self.peer.wait_connected(before + 1)
        self.live_again("after-f5")

        before = self.peer.connections
        self.desktop.press("a")
        self.peer.close()
        self.peer.script()
        if not reconnects(30):
            png = self.desktop.grab("not-reconnected")
            self.fail(f"no new connection with A pressed; under the figures: "
                      f"{under_the_figures(png, support.Image(png), self.rects)!r} in {png}")
        self.live_again("reconnected")

    def test_5_the_record_has_each_silence_and_none_of_the_slow_receiver(self):
        rows = save_record(self.desktop, "record")
        events = [row[1] for row in rows[1:]]
        silences = [event for event in events if event.startswith("no message for") or event == "messages again"]
        # The two silences, in the window and in full screen, and none while
        # the receiver sent once a second, however short.
        self.assertEqual(silences, ["no message for 3 s", "messages again"] * 2,
                         [event for event in events if event != "reading"])


def main():
    def take(options):
        global OPTIONS
        OPTIONS = options

    if not sys.platform.startswith("linux"):
        return support.skipped("test_silence", "not on this platform: the meter's window is read from an X server, "
                               "only on Linux")
    # The steps build on each other: the first failure says it all.
    sys.argv.insert(1, "--failfast")
    return support.run_window_tests("test_silence", NEEDED_TOOLS, take)


if __name__ == "__main__":
    sys.exit(main())
