"""Shared by the end-to-end tests: starting the demo receiver, waiting for
things with a bounded patience instead of fixed sleeps, and reading a window
back from the X server."""

import argparse
import base64
import hashlib
import json
import os
import re
import socket
import struct
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest


def start_xvfb(stderr, size="1366x768"):
    """Starts an X server without a screen on the first free display, which
    it picks itself; returns the process and the display name."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24", "-nolisten", "tcp"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=stderr,
    )
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        raise AssertionError("Xvfb did not start")
    return xvfb, f":{number}"


def check_under_wine(name, work, check, **environment):
    """Runs `check(environment)` with a display of its own for a Windows
    program under Wine (its windows platform plugin, and `environment` on
    top), and says FAILED with the reason when it raises AssertionError.
    Returns the exit status for the check's main."""
    xvfb, display = start_xvfb(open(os.path.join(work, "xvfb.stderr"), "w"))
    try:
        check(dict(os.environ, DISPLAY=display, WINEQT_QPA_PLATFORM="windows", **environment))
    except AssertionError as failure:
        print(f"{name}: FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        xvfb.kill()
        xvfb.wait()
    return 0


def ocr_words(png):
    """The words tesseract finds in a PNG, with their boxes in pixels."""
    result = subprocess.run(["tesseract", png, "-", "--psm", "3", "tsv"], capture_output=True, text=True, timeout=120)
    found = []
    for line in result.stdout.splitlines()[1:]:
        fields = line.split("\t")
        if len(fields) == 12 and fields[11].strip():
            left, top, width, height = (int(value) for value in fields[6:10])
            found.append({"text": fields[11].strip(), "left": left, "top": top, "width": width, "height": height})
    return found


def wait_until(condition, what, timeout=30.0, interval=0.1):
    """Polls `condition` until it returns something truthy; fails naming `what`."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(interval)


def x(environment, *command):
    """Runs an X client (xdotool, import) against the display in `environment`."""
    return subprocess.run(command, env=environment, capture_output=True, timeout=30, check=False)


def find_window(environment, name):
    """The id of a visible window titled exactly `name`, or None."""
    result = x(environment, "xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(name)}$")
    ids = result.stdout.decode().split()
    return int(ids[0]) if ids else None


def grab(environment, window, png):
    """Writes a PNG of the window; returns its path, or None when that failed."""
    return png if x(environment, "import", "-window", str(window), png).returncode == 0 else None


def ocr(png):
    result = subprocess.run(["tesseract", png, "-", "--psm", "3"], capture_output=True, text=True, timeout=60)
    return result.stdout


def wait_for_texts(environment, window, png, texts, timeout=45):
    """Waits until OCR of the window finds every text as a line of its own.
    `window` is an id or a function giving one. Returns the last OCR text;
    raises AssertionError naming what OCR read and the screenshot."""
    seen = {"text": ""}

    def shows():
        if not grab(environment, window() if callable(window) else window, png):
            return False
        seen["text"] = ocr(png)
        lines = [line.strip() for line in seen["text"].splitlines() if line.strip()]
        return all(text in lines for text in texts)

    try:
        wait_until(shows, f"{texts} on screen", timeout=timeout, interval=0.5)
    except AssertionError:
        raise AssertionError(f"expected {texts} on screen; OCR read {seen['text']!r} from {png}") from None
    return seen["text"]


def free_loopback_port():
    """A TCP port nothing listens on now, for a program that is told its port
    before it starts. Nothing else takes it meanwhile in a network namespace
    of the test's own."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Sim:
    """One demo receiver process on a free loopback port, logging to a file.
    `launcher` runs it, when it is not a native program (e.g. Wine), in
    `environment` when given."""

    def __init__(self, executable, workdir, name, *options, launcher=(), environment=None, port=0):
        self.log_path = os.path.join(workdir, f"{name}.log")
        self.stderr_path = os.path.join(workdir, f"{name}.stderr")
        self._stderr = open(self.stderr_path, "w")
        self.process = subprocess.Popen(
            [*launcher, executable, "--listen", "127.0.0.1", "--port", str(port), "--log", self.log_path, *options],
            stdout=subprocess.PIPE,
            stderr=self._stderr,
            text=True,
            env=environment,
        )
        self.url = self.process.stdout.readline().strip()
        if not self.url.startswith("ws://127.0.0.1:"):
            self.stop()
            raise AssertionError(f"the demo receiver printed {self.url!r} instead of its address")
        self.port = int(self.url.rsplit(":", 1)[1])

    def log_lines(self):
        try:
            with open(self.log_path) as log:
                return log.read().splitlines()
        except FileNotFoundError:
            return []

    def sent_reports(self):
        """The packet.rx object of every text message sent, oldest first."""
        return [json.loads(line[5:])["packet"]["rx"] for line in self.log_lines() if line.startswith("text ")]

    def connections(self):
        return [line for line in self.log_lines() if line.startswith("connected ")]

    def wait_exit(self, timeout=30.0):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the demo receiver at {self.url} did not exit")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self._stderr.close()


class SteadyPeer:
    """A receiver's monitoring service reduced to one steady report ten times
    a second, which can end the connection with a TCP reset."""

    GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

    def __init__(self, mer):
        self.mer = mer
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.port = self.listener.getsockname()[1]
        self.url = f"ws://127.0.0.1:{self.port}"
        self.connection = None
        self.connected = threading.Event()
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        connection, _ = self.listener.accept()
        request = b""
        while b"\r\n\r\n" not in request:
            request += connection.recv(4096)
        key = next(
            line.split(b":", 1)[1].strip()
            for line in request.split(b"\r\n")
            if line.lower().startswith(b"sec-websocket-key:")
        )
        accept = base64.b64encode(hashlib.sha1(key + self.GUID).digest())
        connection.sendall(
            b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            b"Sec-WebSocket-Accept: " + accept + b"\r\nSec-WebSocket-Protocol: monitor\r\n\r\n"
        )
        with self.lock:
            self.connection = connection
        self.connected.set()
        report = json.dumps({"packet": {"rx": {"mer": self.mer, "demod_state": 4, "frequency": 1296000000}}}).encode()
        frame = bytes([0x81, len(report)]) + report
        while not self.stopping.wait(0.1):
            with self.lock:
                if self.connection is None:
                    return
                self.connection.sendall(frame)

    def abort(self):
        """Ends the connection with a reset, as a receiver losing power would
        look from the meter; returns when it was sent."""
        with self.lock:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.connection = None
            return time.monotonic()

    def close(self, code=1000):
        """Ends the connection in order: a close frame with `code`."""
        with self.lock:
            self.connection.sendall(bytes([0x88, 2]) + struct.pack("!H", code))
            self.connection.close()
            self.connection = None

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=5)
        with self.lock:
            if self.connection is not None:
                self.connection.close()
        self.listener.close()


class ProgramsCase(unittest.TestCase):
    """A test class whose programs run for all of its tests, in a work folder
    of its own. Subclasses start them in `_start()`: processes go into
    `processes` (ended last started first), anything with a stop() into
    `stoppables`, and outputs are opened with `_output()`. Where `keep` names
    a folder, the work folder is copied there at the end."""

    prefix = "quarnel-e2e-"
    keep = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix=cls.prefix)
        cls.files = []
        cls.processes = []
        cls.stoppables = []
        try:
            cls._start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def _start(cls):
        pass

    @classmethod
    def _output(cls, name):
        output = open(os.path.join(cls.work, name), "w")
        cls.files.append(output)
        return output

    @classmethod
    def tearDownClass(cls):
        for process in reversed(cls.processes):
            if process.poll() is None:
                process.kill()
                process.wait()
        for stoppable in cls.stoppables:
            stoppable.stop()
        for output in cls.files:
            output.close()
        if cls.keep:
            shutil.copytree(cls.work, cls.keep, dirs_exist_ok=True)
        shutil.rmtree(cls.work, ignore_errors=True)


def run_window_tests(name, needed_tools, take_options):
    """The main of a test of the meter's window: takes --meter and --keep
    (handed to `take_options`), skips with 77 where a tool it needs is
    missing, and runs the test classes with the remaining arguments."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--meter", required=True)
    parser.add_argument("--keep", help="copy screenshots and logs here")
    options, rest = parser.parse_known_args()
    ProgramsCase.keep = options.keep
    take_options(options)
    missing = [tool for tool in needed_tools if shutil.which(tool) is None]
    if missing:
        print(f"{name}: skipped, missing {', '.join(missing)}")
        return 77
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1
