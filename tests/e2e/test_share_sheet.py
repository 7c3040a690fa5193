"""Sharing the dish view with a phone, as a person does it: W on the meter's
window under a real window manager (openbox) at 1366x768, the QR code read
back from a screenshot with zbarimg, and what it says opened as a phone
would: the page answers 200 there, in a window and in full screen, at
Qt's scale 1 and 2. Sharing
off, the address answers nothing; on again, the old address is refused.

The test runs in a network namespace of its own, made here, with loopback
and one veth interface (10.77.0.1/24, its peer beside it), so that the meter's only address a
phone could reach is that one, and nothing leaves the namespace. The meter
only ever sees a settings folder seeded with a loopback receiver's address.

Usage: test_share_sheet.py --meter PATH [--keep DIR] [unittest arguments]
Exits 77 (skipped) where the X tools, the window manager, zbarimg or a
network namespace are missing, except under CI (CI=true), where that fails;
and off Linux, which has none.
"""

import os
import re
import subprocess
import sys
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


class ShareSheet(support.ProgramsCase):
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


def in_own_namespace():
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
    return subprocess.run(command + ["sh", "-c", setup, "share-test", sys.executable] + sys.argv,
                          env=dict(os.environ, **{IN_NAMESPACE: "1"})).returncode


def main():
    def take(options):
        global OPTIONS
        OPTIONS = options

    if not sys.platform.startswith("linux"):
        return support.skipped("test_share_sheet", "not on this platform: the meter's window is read from an X "
                               "server, only on Linux")
    if os.environ.get(IN_NAMESPACE) != "1":
        status = support.missing_tools_status("test_share_sheet", support.missing_tools(NEEDED_TOOLS))
        if status is not None:
            return status
        status = in_own_namespace()
        if status is None:
            return support.missing_tools_status("test_share_sheet", ["a network namespace of its own (unshare)"])
        return status
    sys.argv.insert(1, "--failfast")
    return support.run_window_tests("test_share_sheet", NEEDED_TOOLS, take)


if __name__ == "__main__":
    sys.exit(main())
