"""The demo receiver as a user and a client meet it: its command line, what
arrives on the wire, and scripts/demo, which wraps it. Loopback only.

Usage: test_receiver_sim.py --sim PATH --version VERSION [unittest arguments]
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest

import support
import wsclient

SIM = None
VERSION = None
DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "demo")


def run_sim(*options, timeout=30):
    return subprocess.run([SIM, *options], capture_output=True, text=True, timeout=timeout)


def receive_until_closed(client):
    """Messages until the receiver ends the connection, and how it ended."""
    messages = []
    try:
        while True:
            messages.append(client.receive())
    except wsclient.Closed as ended:
        return messages, ended


class CommandLine(unittest.TestCase):
    def test_help_lists_every_option_with_its_default_and_every_scenario(self):
        result = run_sim("--help")
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.splitlines()
        # Each option with its description, which may run over several lines.
        blocks = [" ".join(block.split()) for block in " ".join(lines).split("  -")]
        defaults = {"--port": "8080", "--listen": "127.0.0.1", "--rate": "10", "--scenario": "align",
                    "--count": "never", "--seed": "random", "--log": "none"}
        for option, default in defaults.items():
            with self.subTest(option=option):
                block = [block for block in blocks if block.startswith(option[1:] + " ")]
                self.assertEqual(len(block), 1, result.stdout)
                self.assertIn(f"(default: {default})", block[0])
        for scenario in ("align", "steady", "no-lock", "drop", "garbage"):
            with self.subTest(scenario=scenario):
                self.assertEqual(len([line for line in lines if line.split()[:1] == [scenario]]), 1, result.stdout)

    def test_version_is_the_project_version(self):
        result = run_sim("--version")
        self.assertEqual((result.returncode, result.stdout), (0, f"quarnel-receiver-sim {VERSION}\n"))

    def test_bad_options_fail_with_one_clear_line(self):
        cases = [
            (["--port", "70000"], "--port"),
            (["--port", "http"], "--port"),
            (["--listen", "localhost.invalid"], "--listen"),
            (["--rate", "0"], "--rate"),
            (["--rate", "-5"], "--rate"),
            (["--rate", "fast"], "--rate"),
            (["--rate", "5000"], "--rate"),
            (["--scenario", "sunny"], "scenario"),
            (["--count", "0"], "--count"),
            (["--count", "ten"], "--count"),
            (["--seed", "-1"], "--seed"),
            (["--no-such-option"], "no-such-option"),
            (["--rate"], "rate"),
            (["stray"], "stray"),
        ]
        for options, named in cases:
            with self.subTest(options=options):
                result = run_sim("--port", "0", *options)
                # Every usage error ends alike, so a wrapping script can tell them from a failure to listen.
                self.assertEqual(result.returncode, 2)
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(named, lines[0])
                self.assertIn("see --help", lines[0])
                self.assertEqual(result.stdout, "")

    def test_a_port_in_use_fails_with_one_clear_line(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            result = run_sim("--port", str(port))
        self.assertEqual(result.returncode, 1)
        lines = result.stderr.strip().splitlines()
        self.assertIn(str(port), lines[-1])
        self.assertIn("cannot listen", lines[-1])


class Wire(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.TemporaryDirectory()
        self.sims = []

    def tearDown(self):
        for sim in self.sims:
            sim.stop()
        self.workdir.cleanup()

    def start(self, name, *options):
        sim = support.Sim(SIM, self.workdir.name, name, *options)
        self.sims.append(sim)
        return sim

    def test_same_seed_sends_the_same_messages_then_ends_cleanly(self):
        streams = []
        for name in ("first", "second"):
            sim = self.start(name, "--scenario", "align", "--seed", "99", "--rate", "500", "--count", "120")
            client = wsclient.Client(sim.port)
            self.assertIn("101", client.status)
            self.assertEqual(client.headers.get("sec-websocket-protocol"), "monitor")
            messages, ended = receive_until_closed(client)
            client.close()
            # --count ends with a close handshake, then a clean exit.
            self.assertEqual(ended.how, "close")
            self.assertEqual(sim.wait_exit(), 0)
            self.assertEqual(len(messages), 120)
            self.assertTrue(all(kind == "text" for kind, _ in messages))
            # What the log says was sent is what arrived.
            self.assertEqual([json.loads(text)["packet"]["rx"] for _, text in messages], sim.sent_reports())
            streams.append(messages)
        self.assertEqual(streams[0], streams[1])

    def test_drop_alternates_a_close_handshake_and_a_reset(self):
        sim = self.start("drop", "--scenario", "drop", "--seed", "5", "--rate", "1000")
        endings = []
        for _ in range(4):
            client = wsclient.Client(sim.port)
            messages, ended = receive_until_closed(client)
            client.close()
            self.assertGreater(len(messages), 0)
            endings.append(ended.how)
            if ended.how == "close":
                self.assertEqual(ended.code, 1001)
        self.assertEqual(endings, ["close", "reset", "close", "reset"])

    def test_garbage_mixes_unusable_messages_into_readable_ones(self):
        sim = self.start("garbage", "--scenario", "garbage", "--seed", "8", "--rate", "1000", "--count", "400")
        client = wsclient.Client(sim.port)
        messages, _ = receive_until_closed(client)
        client.close()
        readable = unreadable = binary = 0
        for kind, payload in messages:
            if kind == "binary":
                binary += 1
                continue
            try:
                json.loads(payload)["packet"]["rx"]["mer"] + 0
                readable += 1
            except (ValueError, KeyError, TypeError):
                unreadable += 1
        self.assertEqual(len(messages), 400)
        self.assertGreater(readable, 200)
        self.assertGreater(unreadable, 0)
        self.assertGreater(binary, 0)

    def test_pauses_while_nobody_listens(self):
        sim = self.start("paused", "--scenario", "steady", "--seed", "1", "--rate", "1000", "--count", "50")
        # Nothing is spent before someone listens: the first connection gets
        # all fifty, from the first on.
        client = wsclient.Client(sim.port)
        messages, _ = receive_until_closed(client)
        client.close()
        self.assertEqual(len(messages), 50)
        self.assertEqual(json.loads(messages[0][1])["sequence"], 1)
        self.assertTrue(sim.log_lines()[0].startswith("connected "), sim.log_lines()[0])


# Stands in for the meter under scripts/demo: records the address it was
# given and that a receiver answers there, then ends as a closed window would.
FAKE_METER = """#!/usr/bin/env python3
import os, sys
sys.path.insert(0, {support!r})
import wsclient
with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "Quarnel", "DishCalibration.conf")) as settings:
    host = [line.split("=", 1)[1].strip() for line in settings if line.startswith("quarnel_host=")][0]
client = wsclient.Client(int(host.rsplit(":", 1)[1]))
kind, _ = client.receive()
client.close()
with open({started!r}, "w") as started:
    started.write(host + " " + kind + "\\n")
"""


class DemoScript(unittest.TestCase):
    """scripts/demo with the programs given, so that nothing is built: the
    receiver for real, the meter replaced by a recorder."""

    def setUp(self):
        self.workdir = tempfile.TemporaryDirectory()
        self.programs = os.path.join(self.workdir.name, "bin")
        os.mkdir(self.programs)
        os.symlink(SIM, os.path.join(self.programs, "quarnel-receiver-sim"))
        self.started = os.path.join(self.workdir.name, "meter-started")
        meter = os.path.join(self.programs, "quarnel-dish-calibration")
        with open(meter, "w") as script:
            script.write(FAKE_METER.format(support=os.path.dirname(os.path.abspath(__file__)), started=self.started))
        os.chmod(meter, 0o755)

    def tearDown(self):
        self.workdir.cleanup()

    def demo(self, *options, display=":42"):
        environment = {name: value for name, value in os.environ.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
        environment["QUARNEL_DEMO_PROGRAMS"] = self.programs
        if display:
            environment["DISPLAY"] = display
        return subprocess.run(["bash", DEMO, *options], capture_output=True, text=True, timeout=60, env=environment)

    def meter_started(self):
        try:
            with open(self.started) as started:
                return started.read().split()
        except FileNotFoundError:
            return None

    def test_the_receivers_answers_end_the_demo_before_any_meter(self):
        cases = [
            # options, display, status, stream, text in it
            (["--help"], ":42", 0, "stdout", "--scenario"),
            (["--help"], None, 0, "stdout", "--scenario"),
            (["--version"], None, 0, "stdout", f"quarnel-receiver-sim {VERSION}"),
            (["--version"], ":42", 0, "stdout", f"quarnel-receiver-sim {VERSION}"),
            (["--no-such-option"], ":42", 2, "stderr", "see --help"),
            (["--rate", "0"], ":42", 2, "stderr", "--rate"),
            (["stray"], ":42", 2, "stderr", "stray"),
            (["--scenario", "steady"], None, 1, "stderr", "desktop session"),
        ]
        for options, display, status, stream, text in cases:
            with self.subTest(options=options, display=display):
                result = self.demo(*options, display=display)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(text, getattr(result, stream))
                self.assertNotIn("Demo receiver at", result.stdout)
                self.assertIsNone(self.meter_started())
        # Refused, the receiver's own line is all there is.
        self.assertEqual(len(self.demo("--rate", "0").stderr.splitlines()), 1)

    def test_questions_are_answered_without_building(self):
        build = os.path.join(self.workdir.name, "build")
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("DISPLAY", "WAYLAND_DISPLAY", "QUARNEL_DEMO_PROGRAMS")}
        environment["QUARNEL_BUILD"] = build
        for option, text in (("--help", "usage: scripts/demo"), ("--version", f"quarnel-receiver-sim {VERSION}")):
            with self.subTest(option=option):
                result = subprocess.run(["bash", DEMO, option], capture_output=True, text=True, timeout=60,
                                        env=environment)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(text, result.stdout)
                self.assertFalse(os.path.exists(build), "scripts/demo built something to answer " + option)

    def test_the_meter_is_pointed_at_the_running_receiver(self):
        result = self.demo("--scenario", "steady", "--seed", "3")
        self.assertEqual(result.returncode, 0, result.stderr)
        host, kind = self.meter_started()
        self.assertTrue(host.startswith("ws://127.0.0.1:"), host)
        self.assertEqual(kind, "text")
        # Two lines before the window: the receiver's start line and the
        # address; the rest is the receiver logging the meter's connection.
        self.assertEqual(result.stdout.splitlines(), [f"Demo receiver at {host}"])
        self.assertEqual(len([line for line in result.stderr.splitlines() if "connected" not in line]), 1, result.stderr)


def main():
    global SIM, VERSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--version", required=True, help="the version project() declares")
    options, rest = parser.parse_known_args()
    SIM = os.path.abspath(options.sim)
    VERSION = options.version
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
