"""The Windows build of the meter as a person sees it, run under Wine: its
window on an X server (Xvfb, through Qt's windows platform plugin and Wine's
X11 driver), fed by the Windows build of the demo receiver on loopback, read
back with OCR and pixel colours like test_meter.py does, then closed as a
window manager would. The receiver address is put in the Wine prefix's
registry first, so the meter never reaches for its default receiver.

Wine takes WINEPREFIX (and WINEPATH, for a build folder's DLLs) from the
environment; scripts/windows sets them.

With --style the meter is started with Qt's -style option and the same
readouts and colours are expected; without it, it takes the platform's own
style.

Usage: wine_meter.py --wine PATH --meter EXE --sim EXE --work DIR [--style NAME]
"""

import argparse
import os
import shutil
import subprocess
import sys

import support
import test_meter
import xclose

REGISTRY_KEY = r"HKCU\Software\Quarnel\DishCalibration"


def end_wine_session(options, environment):
    """Ends the prefix's Wine session, if there is one, and waits until it is
    gone: a program started while a session winds down joins it."""
    wineserver = os.path.join(os.path.dirname(options.wine), "wineserver")
    for flag in ("-k", "-w"):
        subprocess.run([wineserver, flag], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)


def wine_processes():
    listing = subprocess.run(["ps", "-eo", "pid,stat,args"], capture_output=True, text=True).stdout
    return [line.strip() for line in listing.splitlines() if ".exe" in line or "wine" in line]


def seed_store(options, environment, url):
    """Puts the receiver address in the prefix's registry, where the meter
    reads it on Windows, in a Wine session of its own that has ended before
    the receiver or the meter start theirs. The registry tool has been seen
    to hang once, in a new prefix; it is given one more try, and a second
    hang fails, saying which Wine processes were running."""
    command = [options.wine, "reg", "add", REGISTRY_KEY, "/v", "quarnel_host", "/t", "REG_SZ", "/d", url, "/f"]
    for attempt in (1, 2):
        end_wine_session(options, environment)
        try:
            subprocess.run(command, env=environment, check=True, capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            seen = wine_processes()
            if attempt == 2:
                raise AssertionError(f"the registry tool hung twice for 60 s; Wine processes: {seen}")
            print(f"seeding the store: the registry tool hung for 60 s; Wine processes: {seen}; once more",
                  file=sys.stderr)
            continue
        end_wine_session(options, environment)
        return


def wait_for_window(environment, work, connected):
    """The meter's window; when it does not come up, fails saying what was
    there instead: whether the meter connected (`connected()`), which X
    windows exist, and a screenshot of the whole screen."""
    try:
        return support.wait_until(lambda: support.find_window(environment, test_meter.TITLE), "the meter's window",
                                  timeout=60)
    except AssertionError:
        tree = support.x(environment, "xwininfo", "-root", "-tree").stdout.decode(errors="replace")
        named = [line.strip() for line in tree.splitlines() if '"' in line and "has no name" not in line]
        png = os.path.join(work, "screen.png")
        grabbed = support.x(environment, "import", "-window", "root", png).returncode == 0
        raise AssertionError(
            "gave up waiting for the meter's window: the meter "
            + ("connected" if connected() else "did not connect")
            + f"; X windows with a name: {named or 'none'}; screenshot "
            + (png if grabbed else "failed")
        )


class WineMeter:
    """The Windows meter started under Wine, its stderr in <work>/<name>.stderr.
    `window()` waits for its window; `close()` closes that window as a window
    manager would and expects status 0; `stop()` kills it if it still runs,
    as leaving a `with` does."""

    def __init__(self, options, environment, *arguments, name="meter"):
        self.options = options
        self.environment = environment
        self.shown = None
        with open(os.path.join(options.work, f"{name}.stderr"), "w") as stderr:
            self.process = subprocess.Popen([options.wine, options.meter, *arguments], env=environment,
                                            stdout=subprocess.DEVNULL, stderr=stderr)

    def window(self, connected):
        self.shown = wait_for_window(self.environment, self.options.work, connected)
        return self.shown

    def close(self):
        xclose.request_close(self.environment["DISPLAY"], self.shown)
        status = self.process.wait(timeout=60)
        if status != 0:
            raise AssertionError(f"the meter ended with status {status} after its window was closed")

    def stop(self):
        """Kills the meter if it is still running."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.stop()
        return False


def check_meter(options, environment):
    # Everything under Wine gets the display: the first Wine program of a
    # session starts the desktop process that every later window goes through.
    # Below two hundred samples, so the average must still be red; the
    # receiver stays connected after its last report, so that the readouts are
    # live, not those of an ended connection.
    port = support.free_loopback_port()
    seed_store(options, environment, f"ws://127.0.0.1:{port}")
    sim = support.Sim(
        options.sim, options.work, "sim", "--scenario", "steady", "--seed", "7", "--rate", "200", "--count", "199",
        "--linger", launcher=[options.wine], environment=environment, port=port,
    )
    style = ["-style", options.style] if options.style else []
    try:
        with WineMeter(options, environment, *style) as meter:
            window = meter.window(lambda: sim.connections())
            print(f"wine_meter: window {window} is up")

            support.wait_until(lambda: len(sim.sent_reports()) == 199, "the receiver's 199 reports", timeout=60)
            reports = sim.sent_reports()
            if len(sim.connections()) != 1:
                raise AssertionError(f"the meter connected {len(sim.connections())} times, not once")
            last = reports[-1]
            expected = [test_meter.expected_mer(last), test_meter.expected_average(reports), "Lock DVB-S2",
                        f"{last['frequency']} Hz"]
            png = os.path.join(options.work, "readouts.png")
            try:
                support.wait_for_texts(environment, window, png, expected)
            except AssertionError as failure:
                raise AssertionError(
                    f"{failure}; the meter " + ("connected" if sim.connections() else "did not connect"))
            pixels = support.Image(png).pixels
            red = test_meter.count_colour(pixels, test_meter.FILLING_RED)
            green = test_meter.count_colour(pixels, test_meter.FULL_GREEN)
            if red <= 500 or green != 0:
                raise AssertionError(
                    f"the average should be red below 200 samples ({red} red, {green} green pixels)")
            print(f"wine_meter: the window shows {expected}, the average in red")

            meter.close()
            # Once its only client has left, the receiver ends by itself.
            if sim.wait_exit(timeout=60) != 0:
                raise AssertionError("the demo receiver failed")
            print("wine_meter: closed, status 0")
    finally:
        sim.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--meter", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--work", required=True, help="screenshots and logs go here")
    parser.add_argument("--style", help="a Qt style to run the meter in instead of the platform's own")
    options = parser.parse_args()
    # The demo receiver appends to its log: start from an empty folder.
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)

    return support.check_under_wine("wine_meter", options.work, lambda environment: check_meter(options, environment))


if __name__ == "__main__":
    sys.exit(main())
