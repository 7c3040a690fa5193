"""The Windows build of the meter against a wss:// receiver, under Wine: the
receiver is this machine's Python (websockets over the ssl module) on
loopback, serving one of the certificates of scripts/lib/make-tls-certificates,
and the meter is read off an Xvfb screen with OCR as wine_meter.py does.

Rows (--row):
  self-signed   wss://127.0.0.1 with a self-signed certificate: the window
                shows "No Data Received" and, under it, the reason beginning
                "TLS certificate refused", and the receiver sends nothing.
  trusted       wss://127.0.0.1 with a certificate of the test CA, then
                wss://localhost with one for that name: each time the window
                shows the readouts of what the receiver sent.

A Windows program under Wine trusts what Wine's Root store holds, which
Wine's crypt32 builds in each Wine session from this machine's CA bundle (the
first of a list of well-known files and folders that has certificates in
it, /etc/ssl/certs/ca-certificates.crt on Debian). Qt cannot add a CA of its
own there under Wine (PFXImportCertStore does not import a certificate
without a key), so the trusted row needs a bundle that holds the test CA in
that place, and this script checks that it does before it starts: run it in
a mount namespace of its own with such a bundle bound over the system's, as
scripts/windows does; the system's file is not touched.

Wine takes WINEPREFIX (and WINEPATH, for a build folder's DLLs) from the
environment; scripts/windows sets them.

Usage: wine_tls.py --wine PATH --meter EXE --certificates DIR --work DIR --row self-signed|trusted
"""

import argparse
import asyncio
import json
import os
import shutil
import ssl
import sys
import threading

try:
    import websockets
except ImportError:
    # A Python of its own (pyenv, a venv) may come first on PATH without
    # Debian's packages; the system's has them.
    system = "/usr/bin/python3"
    if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system):
        os.execv(system, [system, *sys.argv])
    print("wine_tls: FAILED: needs Python's websockets package (Debian: python3-websockets)", file=sys.stderr)
    sys.exit(1)

import support
import wine_meter

# Where Wine's crypt32 looks first for the certificates of its Root store.
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
# One steady report, ten times a second, as the demo receiver's steady
# scenario sends them: the readouts are then known without the receiver's log.
REPORT = {"packet": {"rx": {"mer": 123, "demod_state": 4, "frequency": 1296000000}}}
EXPECTED = ["12.30 dB", "12.30 dB", "Lock DVB-S2", "1296000000 Hz"]
REFUSED = "TLS certificate refused"


class WssReceiver:
    """A receiver's monitoring service (subprotocol "monitor") over TLS on
    127.0.0.1, sending REPORT ten times a second to each client, in a thread
    of its own. Counts the connections that got through the handshake and
    the reports sent."""

    def __init__(self, certificate, key):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(certificate, key)
        self.connections = 0
        self.sent = 0
        self.port = None
        self._ready = threading.Event()
        self._loop = asyncio.new_event_loop()
        self._stopping = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(30) or self.port is None:
            raise AssertionError("the wss:// receiver did not start")

    def _run(self):
        asyncio.set_event_loop(self._loop)
        # A client that refuses the certificate ends the connection during
        # or right after the handshake; asyncio would print each as an error.
        self._loop.set_exception_handler(lambda loop, context: None)
        self._loop.run_until_complete(self._serve())

    async def _serve(self):
        self._stopping = asyncio.Event()
        async with websockets.serve(self._talk, "127.0.0.1", 0, ssl=self.context, subprotocols=["monitor"],
                                    ping_interval=None) as server:
            self.port = server.sockets[0].getsockname()[1]
            self._ready.set()
            await self._stopping.wait()

    async def _talk(self, connection):
        self.connections += 1
        message = json.dumps(REPORT)
        try:
            while True:
                await connection.send(message)
                self.sent += 1
                await asyncio.sleep(0.1)
        except websockets.exceptions.ConnectionClosed:
            pass

    def stop(self):
        if self._stopping is not None:
            self._loop.call_soon_threadsafe(self._stopping.set)
        self._thread.join(timeout=30)


def reason_lines(text):
    return [line.strip() for line in text.splitlines() if REFUSED in line]


def run_meter(options, environment, url, name, check):
    """Seeds the store with `url`, starts the meter, runs `check(window,
    png)` on its window, closes it and expects status 0."""
    wine_meter.seed_store(options, environment, url)
    meter = None
    try:
        meter = wine_meter.WineMeter(options, environment, name=name)
        window = meter.window(lambda: False)
        check(window, os.path.join(options.work, f"{name}.png"))
        meter.close()
    finally:
        if meter is not None:
            meter.stop()
        wine_meter.end_wine_session(options, environment)


def check_refused(options, environment):
    receiver = WssReceiver(os.path.join(options.certificates, "self-signed.crt"),
                           os.path.join(options.certificates, "self-signed.key"))
    try:
        url = f"wss://127.0.0.1:{receiver.port}"

        def refused(window, png):
            def shows():
                if not support.grab(environment, window, png):
                    return False
                seen["text"] = support.ocr(png)
                lines = [line.strip() for line in seen["text"].splitlines()]
                return "No Data Received" in lines and reason_lines(seen["text"])

            seen = {"text": ""}
            try:
                support.wait_until(shows, "the refusal on screen", timeout=45, interval=0.5)
            except AssertionError:
                raise AssertionError(f"expected 'No Data Received' and a line with {REFUSED!r} on screen; "
                                     f"OCR read {seen['text']!r} from {png}") from None
            print(f"wine_tls: {url} (self-signed): the window shows No Data Received, "
                  f"and {reason_lines(seen['text'])[0]!r}")

        run_meter(options, environment, url, "self-signed", refused)
        if receiver.sent:
            raise AssertionError(f"the receiver sent {receiver.sent} reports to a meter that refused its certificate")
    finally:
        receiver.stop()


def check_trusted(options, environment):
    ca_path = os.path.join(options.certificates, "ca.crt")
    with open(ca_path) as ca, open(SYSTEM_BUNDLE) as bundle:
        if ca.read().strip() not in bundle.read():
            raise AssertionError(f"{SYSTEM_BUNDLE}, where Wine reads the certificates it trusts, does not hold "
                                 f"{ca_path}: run this row with a bundle holding it bound there")
    for host, name in (("127.0.0.1", "good-ip"), ("localhost", "good-name")):
        receiver = WssReceiver(os.path.join(options.certificates, f"{name}.crt"),
                               os.path.join(options.certificates, f"{name}.key"))
        try:
            url = f"wss://{host}:{receiver.port}"

            def readouts(window, png):
                try:
                    support.wait_for_texts(environment, window, png, EXPECTED)
                except AssertionError as failure:
                    raise AssertionError(f"{failure}; {receiver.connections} connection(s) got through the "
                                         "handshake") from None
                print(f"wine_tls: {url} (certificate of the test CA): the window shows {EXPECTED}")

            run_meter(options, environment, url, name, readouts)
            if receiver.connections != 1:
                raise AssertionError(f"the meter connected {receiver.connections} times to {url}, not once")
        finally:
            receiver.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--meter", required=True)
    parser.add_argument("--certificates", required=True, help="the folder of scripts/lib/make-tls-certificates")
    parser.add_argument("--work", required=True, help="screenshots and logs go here")
    parser.add_argument("--row", required=True, choices=("self-signed", "trusted"))
    options = parser.parse_args()
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)

    check = check_refused if options.row == "self-signed" else check_trusted
    return support.check_under_wine("wine_tls", options.work, lambda environment: check(options, environment))


if __name__ == "__main__":
    sys.exit(main())
