"""The Windows build of the meter sharing the dish view with a phone, run
under Wine: W pressed on its window (Xvfb, Qt's windows platform), the
sheet's QR code read back from a screenshot with zbarimg, and a Linux client
opening what it says as a phone would: the page answers 200, and the live
stream under it gives one snapshot of the loopback receiver's, as JSON.

It runs in a network namespace of its own, made here, with loopback and one
veth interface (10.77.0.1/24): the meter's only address a phone could reach
is that one, and nothing leaves the namespace.

Wine takes WINEPREFIX (and WINEPATH, for a build folder's DLLs) from the
environment; scripts/windows sets them.

Usage: wine_share.py --wine PATH --meter EXE --work DIR
"""

import argparse
import json
import os
import shutil
import sys

import support
import test_share_sheet as sheet
import wine_meter
import wsclient


def check_share(options, environment):
    peer = support.SteadyPeer(123)  # tenths of a dB: 12.3 dB
    meter = None
    try:
        wine_meter.seed_store(options, environment, peer.url)
        meter = wine_meter.WineMeter(options, environment)
        window = meter.window(peer.connected.is_set)
        if not peer.connected.wait(30):
            raise AssertionError("the meter did not connect to the peer")
        print(f"wine_share: window {window} is up, connected")

        support.x(environment, "xdotool", "windowfocus", str(window))
        support.x(environment, "xdotool", "key", "--clearmodifiers", "w")
        png = os.path.join(options.work, "sheet.png")
        seen = {"codes": []}

        def code_shown():
            if not support.grab(environment, window, png):
                return False
            seen["codes"] = sheet.decoded_qr_codes(png)
            return len(seen["codes"]) == 1

        try:
            support.wait_until(code_shown, "the sheet's QR code", timeout=60, interval=0.5)
        except AssertionError:
            raise AssertionError(f"no single QR code in {png}: zbarimg read {seen['codes']}")
        address = seen["codes"][0]
        found = sheet.PAGE_ADDRESS.match(address)
        if not found:
            raise AssertionError(f"the QR code in {png} says {address!r}, not the page's address")
        print(f"wine_share: the QR code says {address}")

        status = sheet.status_of(address)
        if status != 200:
            raise AssertionError(f"{address} answered {status}, not 200")
        port = int(found.group(1))
        path = address[len(f"http://{sheet.SHARED_ADDRESS}:{port}"):] + "live"
        viewer = wsclient.Client(port, host=sheet.SHARED_ADDRESS, subprotocol=None, path=path, timeout=30)
        try:
            if " 101 " not in viewer.status + " ":
                raise AssertionError(f"the stream at {path} answered {viewer.status!r}")
            kind, message = viewer.receive()
            if kind != "text":
                raise AssertionError(f"the stream sent a {kind} message first")
            snapshot = json.loads(message)
            if "12.3" not in str(snapshot.get("mer")):
                raise AssertionError(f"the stream's snapshot says MER {snapshot.get('mer')!r}, not 12.3: {message}")
        finally:
            viewer.sock.close()
        print("wine_share: the page answers 200 and its stream sent the MER 12.3")

        meter.close()
        if sheet.status_of(address) is not None:
            raise AssertionError(f"{address} still answers after the meter quit")
        print("wine_share: closed, status 0, the page gone")
    finally:
        if meter is not None:
            meter.stop()
        peer.stop()


def main():
    if os.environ.get(sheet.IN_NAMESPACE) != "1":
        status = sheet.in_own_namespace(list(sys.argv))
        if status is None:
            print("wine_share: FAILED: no network namespace of its own could be made", file=sys.stderr)
            return 1
        return status
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--meter", required=True)
    parser.add_argument("--work", required=True, help="screenshots and logs go here")
    options = parser.parse_args()
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    return support.check_under_wine("wine_share", options.work, lambda environment: check_share(options, environment))


if __name__ == "__main__":
    sys.exit(main())
