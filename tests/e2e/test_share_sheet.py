"""Sharing the dish view with a phone, as a person does it: W on the meter's
window under a real window manager (openbox) at 1366x768, the QR code read
back from a screenshot with zbarimg, and what it says opened as a phone
would: the page answers 200 there, in a window and in full screen, at
Qt's scale 1 and 2. Sharing off, the address answers nothing; on again, the
old address is refused. And that address opened in Debian's Chromium at a
phone's size (phone.mjs, playwright-core): the page shows the MER the
receiver sends, and the next one; its tone button makes a sound context; W
again in the meter and the page says "Sharing stopped".

The test runs in a network namespace of its own, made here, with loopback
and one veth interface (10.77.0.1/24, its peer beside it), so that the meter's only address a
phone could reach is that one, and nothing leaves the namespace. The meter
only ever sees a settings folder seeded with a loopback receiver's address.

Usage: test_share_sheet.py --meter PATH --modules NODE_MODULES [--keep DIR]
                           [unittest arguments]
NODE_MODULES holds playwright-core. Exits 77 (skipped) where the X tools, the
window manager, zbarimg or a network namespace are missing, except under CI
(CI=true), where that fails; and off Linux, which has none. Without Chromium,
Node or playwright-core only the phone's part is skipped, saying why, and
under CI that fails too; a leg without a browser by design says so in
QUARNEL_NO_BROWSER, and there the phone's part is skipped with that reason.
"""

import argparse
import json
import os
import re
import select
import shutil
import subprocess
import sys
import unittest
import urllib.error
import urllib.request

import support
import test_dish_view as dish

NEEDED_TOOLS = dish.NEEDED_TOOLS + ("zbarimg", "ip", "unshare")
OPTIONS = None
SIZE = "1366x768"
# The veth interface's address: the only one the meter can offer.
SHARED_ADDRESS = "10.77.0.1"
PAGE_ADDRESS = re.compile(r"^http://10\.77\.0\.1:(\d+)/[0-9a-f]{32}/$")
# Set in the namespace this test makes for itself.
IN_NAMESPACE = "QUARNEL_SHARE_TEST_NAMESPACE"
# Where playwright-core is (--modules); why the phone's part cannot run here,
# or None.
MODULES = None
NO_PHONE = None
PHONE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "phone.mjs")


def decoded_qr_codes(png):
    """The texts of every QR code zbarimg finds in `png`."""
    result = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", png],
                            capture_output=True, timeout=60)
    return [line for line in result.stdout.decode("utf-8", "replace").splitlines() if line]


def status_of(url):
    """The HTTP status the page's address answers with, or None when nothing
    answers there."""
    try:
        with urllib.request.urlopen(url, timeout=10) as answer:
            answer.read()
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code
    except (urllib.error.URLError, ConnectionError, OSError):
        return None


class SheetCase(support.ProgramsCase):
    """The meter on a desktop of its own, fed by a receiver on loopback."""

    prefix = "quarnel-share-"

    @classmethod
    def _start(cls):
        cls.peer = support.ScriptedPeer(mer=123, state=4, rate=5)
        cls.stoppables.append(cls.peer)
        cls.desktop = support.Desktop(cls.work, SIZE, cls.peer.url, OPTIONS.meter)
        cls.stoppables.append(cls.desktop)
        cls.peer.wait_connected()

    def read_qr_code(self, name):
        """Waits for the sheet's QR code on screen; the address it says."""
        seen = {"codes": [], "png": None}

        def shows():
            seen["png"] = png = self.desktop.grab(name)
            seen["codes"] = decoded_qr_codes(png)
            return len(seen["codes"]) == 1

        try:
            support.wait_until(shows, f"a QR code in {name}", timeout=45, interval=0.5)
        except AssertionError:
            self.fail(f"no single QR code in {seen['png']}: zbarimg read {seen['codes']}")
        address = seen["codes"][0]
        self.assertRegex(address, PAGE_ADDRESS, f"the QR code in {seen['png']}")
        return address

    def opens(self, address, name):
        self.assertEqual(status_of(address), 200, f"{address} from the QR code in {name}")


class ShareSheet(SheetCase):
    def test_1_in_a_window(self):
        self.desktop.press("w")
        address = self.read_qr_code("window-sheet")
        self.opens(address, "window-sheet")
        # Closing the sheet leaves the page shared.
        self.desktop.press("Escape")
        self.assertEqual(status_of(address), 200, f"{address} after the sheet was closed")
        type(self).window_address = address

    def test_2_in_full_screen_with_a_new_address(self):
        # The figures go on changing: the window's size is waited for, and
        # the code read until it reads.
        self.desktop.press("F11")
        support.wait_until(lambda: self.desktop.geometry() == self.desktop.size, "full screen", timeout=30)
        # Off: the address answers nothing. On again: a new address, and the
        # old one is refused.
        self.desktop.press("w")
        support.wait_until(lambda: status_of(self.window_address) is None, "the share switched off")
        self.desktop.press("w")
        address = self.read_qr_code("full-screen-sheet")
        self.assertNotEqual(address, self.window_address)
        self.opens(address, "full-screen-sheet")
        port = PAGE_ADDRESS.match(address).group(1)
        old_token = self.window_address.rsplit("/", 2)[1]
        self.assertEqual(status_of(f"http://{SHARED_ADDRESS}:{port}/{old_token}/"), 404)
        self.desktop.press("Escape")
        self.desktop.press("w")
        support.wait_until(lambda: status_of(address) is None, "the share switched off in full screen")


class ShareSheetAtTwice(ShareSheet):
    """The same at QT_SCALE_FACTOR 2, where a window holds half the room in
    its own pixels."""

    prefix = "quarnel-share-2x-"

    @classmethod
    def _start(cls):
        os.environ["QT_SCALE_FACTOR"] = "2"
        try:
            super()._start()
        finally:
            del os.environ["QT_SCALE_FACTOR"]


class Phone:
    """phone.mjs: Chromium at a phone's size, one command at a time."""

    def __init__(self, work):
        self.errors = open(os.path.join(work, "phone.stderr"), "w")
        self.process = subprocess.Popen(
            ["node", PHONE_SCRIPT, "--modules", MODULES, "--chromium", shutil.which("chromium")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.errors, text=True, bufsize=1)

    def ask(self, **command):
        """The answer to `command` (phone.mjs names them); fails with the
        phone's reason."""
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        # Every wait in phone.mjs is bounded; this bounds a browser that hangs.
        ready, _, _ = select.select([self.process.stdout], [], [], 120)
        line = self.process.stdout.readline() if ready else ""
        if not line:
            raise AssertionError(f"the phone did not answer {command} (see phone.stderr)")
        answer = json.loads(line)
        if "error" in answer:
            raise AssertionError(f"{command}: {answer['error']}")
        return answer["ok"]

    def wait_for_text(self, selector, text):
        self.ask(**{"text": selector, "is": text})

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.errors.close()


class PhoneOpensTheCode(SheetCase):
    """What the QR code says, opened on a phone: the live figures, the tone,
    and the end of sharing."""

    prefix = "quarnel-share-phone-"

    @classmethod
    def setUpClass(cls):
        if NO_PHONE:
            print(f"test_share_sheet: the phone's part skipped: {NO_PHONE}", flush=True)
            raise unittest.SkipTest(NO_PHONE)
        super().setUpClass()

    @classmethod
    def _start(cls):
        super()._start()
        cls.phone = Phone(cls.work)
        cls.stoppables.append(cls.phone)

    def test_the_page_follows_the_meter(self):
        self.desktop.press("w")
        address = self.read_qr_code("phone-sheet")
        self.assertEqual(self.phone.ask(open=address), 200, address)
        self.phone.wait_for_text("#mer", "12.30 dB")
        self.phone.wait_for_text("#headline", "Lock DVB-S2")
        # The next message's figure, live.
        self.peer.script(mer=157)
        self.phone.wait_for_text("#mer", "15.70 dB")
        self.phone.ask(screenshot=os.path.join(self.work, "phone-live.png"))
        # No sound before the tap; a sound context after it.
        self.assertEqual(self.phone.ask(contexts=True), 0)
        self.phone.ask(tap="#tone")
        self.assertEqual(self.phone.ask(contexts=True), 1)
        # The sheet closed, W again: the page says so, within its own 3 s of
        # silence at most.
        self.desktop.press("Escape")
        self.desktop.press("w")
        self.phone.wait_for_text("#headline", "Sharing stopped")
        self.phone.ask(screenshot=os.path.join(self.work, "phone-stopped.png"))


def browser_missing():
    """What the phone's part needs and does not find here."""
    missing = [tool for tool in ("chromium", "node") if shutil.which(tool) is None]
    if not (MODULES and os.path.isfile(os.path.join(MODULES, "playwright-core", "package.json"))):
        missing.append(f"playwright-core in {MODULES}")
    return missing


def in_own_namespace(argv):
    """Runs this test again inside a network namespace of its own with
    loopback and the veth interface; its status, or None where no such
    namespace can be made."""
    command = ["unshare", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    if subprocess.run(command + ["true"], capture_output=True).returncode != 0:
        return None
    # A veth pair with both ends here: the kernel has it wherever network
    # namespaces are (a dummy interface needs a module of its own).
    setup = (f"ip link set lo up && ip link add q0 type veth peer name q1 && ip addr add {SHARED_ADDRESS}/24 dev q0 "
             "&& ip link set q1 up && ip link set q0 up && exec \"$@\"")
    return subprocess.run(command + ["sh", "-c", setup, "share-test", sys.executable] + argv,
                          env=dict(os.environ, **{IN_NAMESPACE: "1"})).returncode


def main():
    global MODULES, NO_PHONE

    def take(options):
        global OPTIONS
        OPTIONS = options

    argv = list(sys.argv)
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--modules")
    MODULES, rest = parser.parse_known_args(sys.argv[1:])
    MODULES = MODULES.modules
    sys.argv[1:] = rest

    if not sys.platform.startswith("linux"):
        return support.skipped("test_share_sheet", "not on this platform: the meter's window is read from an X "
                               "server, only on Linux")
    if os.environ.get(IN_NAMESPACE) != "1":
        status = support.missing_tools_status("test_share_sheet", support.missing_tools(NEEDED_TOOLS))
        if status is not None:
            return status
        if not os.environ.get("QUARNEL_NO_BROWSER") and support.under_ci() and browser_missing():
            return support.missing_tools_status("test_share_sheet", browser_missing())
        status = in_own_namespace(argv)
        if status is None:
            return support.missing_tools_status("test_share_sheet", ["a network namespace of its own (unshare)"])
        return status
    if os.environ.get("QUARNEL_NO_BROWSER"):
        NO_PHONE = os.environ["QUARNEL_NO_BROWSER"]
    elif browser_missing():
        NO_PHONE = f"missing {', '.join(browser_missing())} (scripts/test installs them)"
    sys.argv.insert(1, "--failfast")
    return support.run_window_tests("test_share_sheet", NEEDED_TOOLS, take)


if __name__ == "__main__":
    sys.exit(main())
