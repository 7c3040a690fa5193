"""The meter as read from a ladder, measured from screenshots: full screen
under a real window manager (openbox) grows the figures at 1366x768 and
1920x1080, and a meter that gets no data says which
address it tries and why nothing arrives.

The meter only ever sees a settings folder seeded with a loopback address.

Usage: test_ladder.py --meter PATH [--keep DIR] [unittest arguments]
Exits 77 (skipped) when the X tools, the window manager or OCR are missing,
except under CI (CI=true), where that fails naming them.
"""

import os
import socket
import sys

import support

# The widest figure a large row shows.
MER = -123
MER_WORD = "-12.30"
FREQUENCY_WORD = "1296000000"
NEEDED_TOOLS = ("Xvfb", "openbox", "xprop", "xdotool", "import", "tesseract")
OPTIONS = None


class LadderTest(support.ProgramsCase):
    prefix = "quarnel-ladder-"
    frequency_heights = {}

    def full_screen_grows(self, size):
        peer = support.SteadyPeer(MER)
        desktop = support.Desktop(self.work, size, peer.url, OPTIONS.meter)
        try:
            window, _ = desktop.read(f"window-{size}", [MER_WORD, FREQUENCY_WORD])

            desktop.full_screen()
            width, _ = desktop.size

            def grown(found):
                return found[FREQUENCY_WORD]["height"] > window[FREQUENCY_WORD]["height"]

            # The dish view: the state in capitals, the frequency under it
            # grown with the figures (which test_dish_view measures: OCR
            # misreads digits that large).
            full, png = desktop.read(f"full-screen-{size}", ["LOCK", "DVB-S2", FREQUENCY_WORD], grown)
            frequency = full[FREQUENCY_WORD]
            print(f"test_ladder: {size}: frequency {window[FREQUENCY_WORD]['height']} -> {frequency['height']} px")
            self.assertLess(frequency["left"] + frequency["width"], width, png)
            self.frequency_heights[size] = frequency["height"]
            return window[FREQUENCY_WORD]["height"], frequency["height"]
        finally:
            desktop.close()
            peer.stop()

    def test_1_full_screen_grows_the_rows_on_a_laptop_screen(self):
        windowed, full = self.full_screen_grows("1366x768")
        self.assertGreaterEqual(full, 1.3 * windowed)

    def test_2_a_larger_screen_grows_them_further(self):
        _, full = self.full_screen_grows("1920x1080")
        if "1366x768" in self.frequency_heights:
            # As the height allows: the top bar stays, so a little less than
            # the ratio of the heights.
            self.assertGreaterEqual(full, self.frequency_heights["1366x768"] * 1.3)

    def test_3_in_a_window_the_additions_take_room_from_the_chart(self):
        peer = support.SteadyPeer(MER)
        desktop = support.Desktop(self.work, "1366x768", peer.url, OPTIONS.meter)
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
        desktop = support.Desktop(self.work, "1366x768", address, OPTIONS.meter)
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
