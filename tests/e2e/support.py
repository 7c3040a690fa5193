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

# The meter's top bar, in pixels at 100 %.
TOP_BAR = 56


def start_xvfb(stderr, size="1366x768"):
    """Starts an X server without a screen on the first free display, which
    it picks itself; returns the process and the display name. It never
    resets: by default it does whenever its last client leaves, and a client
    connecting just then (openbox after a short xprop, say) is dropped."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24", "-nolisten", "tcp", "-noreset"],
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


def ocr_words(png, psm=3, region=None, prepare=()):
    """The words tesseract finds in a PNG, with their boxes in pixels. With
    `region` (left, top, right, bottom) only that part is read, which finds
    small text beside large text that a whole page's layout misses; the
    boxes are still the PNG's. psm 11 finds scattered words best. `prepare`
    is ImageMagick's options for the part read, e.g. -negate for light text
    on a dark ground (with options that scale it, the boxes are the scaled
    part's)."""
    source, left_offset, top_offset = png, 0, 0
    if region is not None or prepare:
        source = f"{png}.part.png"
        command = ["convert", png]
        if region is not None:
            left_offset, top_offset, right, bottom = region
            command += ["-crop", f"{right - left_offset}x{bottom - top_offset}+{left_offset}+{top_offset}", "+repage"]
        command += prepare
        subprocess.run(command + [source], check=True, capture_output=True, timeout=30)
    result = subprocess.run(["tesseract", source, "-", "--psm", str(psm), "tsv"], capture_output=True, text=True,
                            timeout=120)
    if source != png:
        os.remove(source)
    found = []
    for line in result.stdout.splitlines()[1:]:
        fields = line.split("\t")
        if len(fields) == 12 and fields[11].strip():
            left, top, width, height = (int(value) for value in fields[6:10])
            found.append({"text": fields[11].strip(), "left": left + left_offset, "top": top + top_offset,
                          "width": width, "height": height})
    return found


def top_bar_words(png, width, below=60):
    """The words at the top of the window, the top bar and `below` pixels
    under it, with their boxes. The top bar's notes are light on blue or on
    red: each is read in the channel where it stands out, at twice the size."""
    words = []
    for channel in ("R", "B"):
        for word in ocr_words(png, psm=11, region=(0, 0, width, TOP_BAR + below),
                              prepare=["-channel", channel, "-separate", "-resize", "200%"]):
            words.append(dict(word, **{key: word[key] // 2 for key in ("left", "top", "width", "height")}))
    return words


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
        """The whole lines of the log: the one still being written is left for the next look."""
        try:
            with open(self.log_path, "rb") as log:
                written = log.read()
        except FileNotFoundError:
            return []
        return written[: written.rfind(b"\n") + 1].decode().splitlines()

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


def under_ci():
    """Whether this runs under CI (CI=true, as .ci/run is run), where every
    tool the tests need is there and a missing one is a failure."""
    return os.environ.get("CI") == "true"


def skipped(name, reason):
    """Says why the test `name` is skipped, in the line scripts/lib/count-ctest
    reads the reason from, and returns the status CTest counts as skipped."""
    print(f"{name}: skipped: {reason}", flush=True)
    return 77


def missing_tools_status(name, missing):
    """For a test whose tools are missing (`missing`, names or short
    descriptions): on a developer's machine it is skipped, naming them;
    under CI it fails, naming them, since a leg that skipped it would pass
    without testing anything. Returns the exit status, or None when nothing
    is missing."""
    if not missing:
        return None
    if under_ci():
        print(f"{name}: FAILED: missing {', '.join(missing)}, which CI must have (scripts/test installs them)",
              flush=True)
        return 1
    return skipped(name, f"missing {', '.join(missing)} (scripts/test installs them)")


def missing_tools(needed_tools):
    """The tools of `needed_tools` that are not on PATH."""
    return [tool for tool in needed_tools if shutil.which(tool) is None]


def run_window_tests(name, needed_tools, take_options):
    """The main of a test of the meter's window: takes --meter and --keep
    (handed to `take_options`), skips with 77 where a tool it needs is
    missing, or fails under CI (missing_tools_status), and runs the test
    classes with the remaining arguments."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--meter", required=True)
    parser.add_argument("--keep", help="copy screenshots and logs here")
    options, rest = parser.parse_known_args()
    ProgramsCase.keep = options.keep
    take_options(options)
    status = missing_tools_status(name, missing_tools(needed_tools))
    if status is not None:
        return status
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


def websocket_frame(opcode, payload):
    """One unmasked, final frame as a server sends it."""
    if len(payload) < 126:
        head = bytes([0x80 | opcode, len(payload)])
    elif len(payload) < 1 << 16:
        head = bytes([0x80 | opcode, 126]) + struct.pack("!H", len(payload))
    else:
        head = bytes([0x80 | opcode, 127]) + struct.pack("!Q", len(payload))
    return head + payload


class ScriptedPeer:
    """A receiver's monitoring service that a test steers as it goes: reports
    of a given MER and demodulator state at a given rate, a pause, a message
    that cannot be read, and an orderly close. `mer` may be a function of
    the report's number on the connection (from 0), for a wandering figure.
    After a close it takes the next connection (F5) and starts paused."""

    GUID = SteadyPeer.GUID
    FREQUENCY = 1296000000

    def __init__(self, mer=123, state=4, rate=10.0, sending=True):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.url = f"ws://127.0.0.1:{self.port}"
        self.lock = threading.Condition()
        self.connection = None
        self.connections = 0
        # Reports sent on the current connection.
        self.sent = 0
        self.mer, self.state, self.rate, self.sending = mer, state, rate, sending
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def script(self, mer=None, state=None, rate=None, sending=True):
        """What to send from now on; what is not given stays."""
        with self.lock:
            if mer is not None:
                self.mer = mer
            if state is not None:
                self.state = state
            if rate is not None:
                self.rate = rate
            self.sending = sending
            self.lock.notify_all()

    def pause(self):
        self.script(sending=False)

    def report(self, number):
        mer = self.mer(number) if callable(self.mer) else self.mer
        message = {"packet": {"rx": {"mer": mer, "demod_state": self.state, "frequency": self.FREQUENCY}}}
        return json.dumps(message).encode()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            connection.settimeout(10)
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = connection.recv(4096)
                if not chunk:
                    break
                request += chunk
            keys = [line.split(b":", 1)[1].strip() for line in request.split(b"\r\n")
                    if line.lower().startswith(b"sec-websocket-key:")]
            if not keys:
                connection.close()
                continue
            accept = base64.b64encode(hashlib.sha1(keys[0] + self.GUID).digest())
            connection.sendall(
                b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                b"Sec-WebSocket-Accept: " + accept + b"\r\nSec-WebSocket-Protocol: monitor\r\n\r\n"
            )
            return connection
        return None

    def _serve(self):
        while not self.stopping.is_set():
            connection = self._accept()
            if connection is None:
                return
            with self.lock:
                self.connection = connection
                self.connections += 1
                self.sent = 0
                self.lock.notify_all()
            next_at = time.monotonic()
            while not self.stopping.is_set():
                with self.lock:
                    if self.connection is None:
                        break
                    if not self.sending:
                        self.lock.wait(0.1)
                        next_at = time.monotonic()
                        continue
                    now = time.monotonic()
                    if now < next_at:
                        self.lock.wait(next_at - now)
                        continue
                    try:
                        self.connection.sendall(websocket_frame(0x1, self.report(self.sent)))
                    except OSError:
                        self.connection = None
                        break
                    self.sent += 1
                    self.lock.notify_all()
                    next_at = max(next_at + 1 / self.rate, now - 1 / self.rate)

    def wait_connected(self, count=1, timeout=30.0):
        with self.lock:
            if not self.lock.wait_for(lambda: self.connections >= count, timeout):
                raise AssertionError(f"the meter did not connect to {self.url}")

    def wait_sent(self, count, timeout=60.0):
        """Waits until `count` reports went out on this connection."""
        with self.lock:
            if not self.lock.wait_for(lambda: self.sent >= count, timeout):
                raise AssertionError(f"{self.sent} of {count} reports sent")

    def send(self, payload, binary=False):
        """One message as it is, after the reports stop: e.g. one that cannot
        be read, which then stays on screen."""
        with self.lock:
            self.sending = False
            self.connection.sendall(websocket_frame(0x2 if binary else 0x1, payload))

    def close(self, code=1000):
        """Ends the connection in order: a close frame with `code`, then the
        meter's answer is waited for before the socket closes, so that the
        meter sees a closing handshake and not a reset."""
        with self.lock:
            connection, self.connection = self.connection, None
            self.sending = False
            self.lock.notify_all()
        connection.sendall(websocket_frame(0x8, struct.pack("!H", code)))
        connection.settimeout(5)
        try:
            # The meter answers with a close frame of its own and nothing
            # else, and then waits for the server to close the TCP connection.
            connection.recv(4096)
        except OSError:
            pass
        connection.close()

    def stop(self):
        self.stopping.set()
        with self.lock:
            connection, self.connection = self.connection, None
            self.lock.notify_all()
        self.thread.join(timeout=5)
        if connection is not None:
            connection.close()
        self.listener.close()


METER_TITLE = "Quarnel Dish Calibration"


class Desktop:
    """An X server of a given size with openbox, and the meter on it with a
    settings folder seeded with `host`."""

    def __init__(self, work, size, host, meter):
        self.work = work = tempfile.mkdtemp(prefix=f"{size}-", dir=work)
        self.size = tuple(int(value) for value in size.split("x"))
        self.files = []
        self.processes = []
        self.xvfb, display = start_xvfb(self.output(f"xvfb-{size}.stderr"), size)
        config = os.path.join(work, f"config-{size}")
        os.makedirs(os.path.join(config, "Quarnel"))
        with open(os.path.join(config, "Quarnel", "DishCalibration.conf"), "w") as settings:
            settings.write(f"[General]\nquarnel_host={host}\n")
        runtime = os.path.join(work, f"runtime-{size}")
        os.makedirs(runtime, mode=0o700)
        self.environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=config,
                                XDG_RUNTIME_DIR=runtime)
        self.environment.pop("QT_LOGGING_RULES", None)
        self.start(["openbox", "--sm-disable"], f"openbox-{size}.stderr")
        # A window manager announces itself on the root window.
        wait_until(lambda: b"window id" in x(self.environment, "xprop", "-root",
                                             "_NET_SUPPORTING_WM_CHECK").stdout, "openbox")
        self.meter = self.start([meter], f"meter-{size}.stderr")
        self.window = wait_until(lambda: find_window(self.environment, METER_TITLE), "the meter's window", timeout=60)

    def output(self, name):
        output = open(os.path.join(self.work, name), "w")
        self.files.append(output)
        return output

    def start(self, command, stderr):
        process = subprocess.Popen(command, env=self.environment, stdout=subprocess.DEVNULL,
                                   stderr=self.output(stderr))
        self.processes.append(process)
        return process

    def geometry(self):
        result = x(self.environment, "xdotool", "getwindowgeometry", "--shell", str(self.window))
        values = dict(line.split("=", 1) for line in result.stdout.decode().split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def press(self, key):
        x(self.environment, "xdotool", "windowactivate", "--sync", str(self.window))
        x(self.environment, "xdotool", "key", "--window", str(self.window), key)

    def full_screen(self):
        """F11; returns once the window is as large as the screen and drawn
        so: the window manager resizes it before the meter has drawn the
        new size, so the same pixels are waited for twice running (with
        nothing else changing them meanwhile)."""
        self.press("F11")
        wait_until(lambda: self.geometry() == self.size, "full screen", timeout=30)
        png = os.path.join(self.work, "full-screen.png")
        width, height = self.size
        seen = {"pixels": None}

        def still():
            if not grab(self.environment, self.window, png):
                return False
            pixels = subprocess.run(["convert", png, "rgb:-"], capture_output=True, timeout=30).stdout
            same = pixels == seen["pixels"] and len(pixels) == width * height * 3
            seen["pixels"] = pixels
            return same

        wait_until(still, "full screen drawn", timeout=30, interval=0.3)

    def grab(self, name):
        """A screenshot of the meter's window in the work folder; its path."""
        png = os.path.join(self.work, f"{name}.png")
        wait_until(lambda: grab(self.environment, self.window, png), f"a screenshot {name}")
        return png

    def read(self, name, expected, settled=lambda found: True):
        """Waits for the expected words on screen, laid out as `settled`
        wants them (a window being resized is grabbed half drawn); returns
        them by text."""
        png = os.path.join(self.work, f"{name}.png")
        seen = {"words": []}

        def shows():
            if not grab(self.environment, self.window, png):
                return False
            seen["words"] = ocr_words(png)
            found = {word["text"]: word for word in seen["words"]}
            return all(text in found for text in expected) and settled(found)

        try:
            wait_until(shows, f"{expected} on screen", timeout=45, interval=0.5)
        except AssertionError:
            raise AssertionError(f"expected {expected} in {png}; OCR read {[w['text'] for w in seen['words']]}")
        return {word["text"]: word for word in seen["words"]}, png

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
                process.wait()
        if self.xvfb.poll() is None:
            self.xvfb.kill()
            self.xvfb.wait()
        for output in self.files:
            output.close()

    # What ProgramsCase ends at the end of a test class.
    stop = close


def read_ppm(data):
    """Width, height and RGB bytes of a binary PPM (P6) image."""
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position : position + 1].isspace():
            position += 1
        if data[position : position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise AssertionError("unexpected image format from convert")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[position + 1 : position + 1 + width * height * 3]


def colour_distance(one, other):
    return max(abs(a - b) for a, b in zip(one, other))


def relative_luminance(colour):
    """WCAG 2's relative luminance of an sRGB colour."""
    def linear(channel):
        channel /= 255
        return channel / 12.92 if channel <= 0.04045 else ((channel + 0.055) / 1.055) ** 2.4

    red, green, blue = (linear(channel) for channel in colour)
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue


def contrast(one, other):
    """WCAG 2's contrast ratio of two colours, 1 to 21."""
    light, dark = sorted((relative_luminance(one), relative_luminance(other)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


class Image:
    """The pixels of a screenshot, read through ImageMagick. Boxes are
    (left, top, right, bottom), right and bottom excluded."""

    def __init__(self, png):
        data = subprocess.run(["convert", png, "ppm:-"], capture_output=True, timeout=30, check=True).stdout
        self.path = png
        self.width, self.height, self.pixels = read_ppm(data)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i : i + 3])

    def clip(self, box):
        left, top, right, bottom = box
        return max(0, left), max(0, top), min(self.width, right), min(self.height, bottom)

    def colours(self, box, step=1):
        """How often each colour occurs in the box, every `step` pixels."""
        left, top, right, bottom = self.clip(box)
        counts = {}
        for y in range(top, bottom, step):
            row = self.pixels[(y * self.width + left) * 3 : (y * self.width + right) * 3]
            for i in range(0, len(row), 3 * step):
                colour = row[i], row[i + 1], row[i + 2]
                counts[colour] = counts.get(colour, 0) + 1
        return counts

    def background(self, box):
        """The commonest colour in the box."""
        counts = self.colours(box, step=2)
        return max(counts, key=counts.get)

    def ink(self, box, background=None):
        """The text's colour in the box (the pixel furthest from the
        background, which the inside of a large glyph is) and the set of
        pixels at least half covered by it, so that a glyph measures the same
        whatever its colour."""
        box = self.clip(box)
        background = background or self.background(box)
        left, top, right, bottom = box
        colour, furthest = background, 0
        for y in range(top, bottom):
            for x in range(left, right):
                pixel = self.pixel(x, y)
                distance = colour_distance(pixel, background)
                if distance > furthest:
                    colour, furthest = pixel, distance
        covered = set()
        if furthest:
            for y in range(top, bottom):
                for x in range(left, right):
                    if 2 * colour_distance(self.pixel(x, y), background) >= furthest:
                        covered.add((x, y))
        return colour, covered

    def ink_box(self, box, background=None):
        """The bounding box of the ink in the box, and its colour; None for
        the box when there is none."""
        colour, covered = self.ink(box, background)
        if not covered:
            return None, colour
        xs = [x for x, _ in covered]
        ys = [y for _, y in covered]
        return (min(xs), min(ys), max(xs) + 1, max(ys) + 1), colour

    def glyphs(self, box, background=None):
        """The boxes of the connected parts of the ink, left to right: one a
        glyph, mostly, two for an i."""
        _, covered = self.ink(box, background)
        found = []
        while covered:
            start = covered.pop()
            left, top, right, bottom = start[0], start[1], start[0] + 1, start[1] + 1
            todo = [start]
            while todo:
                cx, cy = todo.pop()
                for dx in (-1, 0, 1):
                    for dy in (-1, 0, 1):
                        neighbour = (cx + dx, cy + dy)
                        if neighbour in covered:
                            covered.remove(neighbour)
                            todo.append(neighbour)
                            left, top = min(left, neighbour[0]), min(top, neighbour[1])
                            right, bottom = max(right, neighbour[0] + 1), max(bottom, neighbour[1] + 1)
            found.append((left, top, right, bottom))
        return sorted(found)

    def capital_height(self, word, background=None, margin=3):
        """The height of the capitals (or digits) of an OCR word, from its
        pixels."""
        box = (word["left"] - margin, word["top"] - margin, word["left"] + word["width"] + margin,
               word["top"] + word["height"] + margin)
        return capital_height(self.glyphs(box, background), word["text"])


def capital_height(glyphs, text):
    """The capital height of a word's glyphs (boxes left to right): the first
    glyph's of a word written with a capital first; otherwise the flat
    capitals or digits among those near the median glyph's height (round
    ones such as O, 0 or 3 overshoot by a pixel or two; dots, colons and
    hyphens are much lower, x-height letters and slashes further off)."""
    if not glyphs:
        return 0
    tallest = max(bottom - top for _, top, _, bottom in glyphs)
    heights = [bottom - top for _, top, _, bottom in glyphs if bottom - top >= 0.4 * tallest]
    if text[0].isupper() and not text.isupper():
        return heights[0]
    median = sorted(heights)[len(heights) // 2]
    return min(height for height in heights if height >= 0.95 * median)
