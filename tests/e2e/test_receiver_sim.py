"""The demo receiver as a user and a client meet it: its command line, and
what arrives on the wire. Loopback only.

Usage: test_receiver_sim.py --sim PATH [unittest arguments]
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
    def test_help_lists_every_option(self):
        result = run_sim("--help")
        self.assertEqual(result.returncode, 0)
        for option in ("--port", "--listen", "--rate", "--scenario", "--count", "--seed", "--log"):
            self.assertIn(option, result.stdout)
        for scenario in ("align", "steady", "no-lock", "drop", "garbage"):
            self.assertIn(scenario, result.stdout)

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
            (["stray"], "stray"),
        ]
        for options, named in cases:
            with self.subTest(options=options):
                result = run_sim("--port", "0", *options)
                self.assertNotEqual(result.returncode, 0)
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(named, lines[0])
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


def main():
    global SIM
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    options, rest = parser.parse_known_args()
    SIM = os.path.abspath(options.sim)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
