"""The project's WebSocket code against one not written here, Python's
websockets package (Debian's python3-websockets: 10.4 on Debian 12, newer on
Debian 13; only calls that both have are used): the project's client
(interop_client, a thin program around ws::WebSocket) against a websockets
server, and a websockets client against the demo receiver, which serves with
ws::WebSocketServer. Loopback only.

Exits 77 (skipped) where the package is missing, except under CI (CI=true),
where that fails.

Usage: test_websockets.py --client PATH --sim PATH [unittest arguments]
"""

import argparse
import asyncio
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import support  # noqa: E402 (after the path is set)

try:
    import websockets
    import websockets.exceptions
except ImportError:
    # CMake may have found a Python of its own (pyenv, a venv) without
    # Debian's packages; the system's has them.
    system = "/usr/bin/python3"
    if (
        os.path.exists(system)
        and os.path.realpath(sys.executable) != os.path.realpath(system)
        and not os.environ.get("QUARNEL_INTEROP_SYSTEM_PYTHON")
    ):
        os.environ["QUARNEL_INTEROP_SYSTEM_PYTHON"] = "1"
        os.execv(system, [system, *sys.argv])
    sys.exit(support.missing_tools_status("test_websockets",
                                          ["Python's websockets package (Debian: python3-websockets)"]))

CLIENT = None
SIM = None
# What the meter takes at most in one message (ReceiverConnection).
METER_CAP = 256 * 1024
# Patience for one conversation on loopback; nothing is measured against it.
PATIENCE = 60


async def client_against(handler, *options, subprotocols=("monitor",)):
    """Runs interop_client against a websockets server whose connections go
    to `handler`; returns the client's exit status and events, and what the
    handler recorded."""
    seen = {}

    async def recording(connection):
        try:
            seen["subprotocol"] = connection.subprotocol
            await handler(connection, seen)
        except Exception as error:  # reported by the test, not lost in a log
            seen["failure"] = repr(error)
        finally:
            await connection.wait_closed()
            seen["close_code"] = connection.close_code
            seen["close_reason"] = connection.close_reason

    async with websockets.serve(
        recording, "127.0.0.1", 0, subprotocols=list(subprotocols) or None, ping_interval=None
    ) as server:
        port = server.sockets[0].getsockname()[1]
        process = await asyncio.create_subprocess_exec(
            CLIENT,
            f"ws://127.0.0.1:{port}/monitor",
            *options,
            stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.PIPE,
        )
        stdout, stderr = await asyncio.wait_for(process.communicate(), PATIENCE)
        # The handler's last lines run once the connection is closed.
        for _ in range(PATIENCE * 10):
            if "close_code" in seen or "subprotocol" not in seen:
                break
            await asyncio.sleep(0.1)
    events = [json.loads(line) for line in stdout.decode().splitlines()]
    return process.returncode, events, seen, stderr.decode()


def run(coroutine):
    return asyncio.run(coroutine)


class QtClientAgainstPythonServer(unittest.TestCase):
    def converse(self, handler, *options, subprotocols=("monitor",)):
        status, events, seen, stderr = run(client_against(handler, *options, subprotocols=subprotocols))
        self.assertEqual(status, 0, stderr)
        self.assertNotIn("failure", seen)
        return events, seen

    def test_messages_fragments_ping_and_a_close_with_code_and_reason(self):
        largest = "\u00e9" * (METER_CAP // 2)  # two bytes each: exactly the cap

        async def handler(connection, seen):
            await connection.send("hello")
            # An iterable goes out as one message in fragments.
            await connection.send(["frag", "men", "ted \u2713"])
            await connection.send(b"\x00\x01\xff")
            pong = await connection.ping(b"interop")
            await asyncio.wait_for(pong, PATIENCE)
            seen["pong"] = True
            await connection.send(largest)
            await connection.close(4000, "maintenance \u2713")

        events, seen = self.converse(handler, "--max", str(METER_CAP))
        self.assertEqual(seen.get("subprotocol"), "monitor")
        self.assertTrue(seen.get("pong"))
        # The client echoed the code.
        self.assertEqual(seen["close_code"], 4000)
        self.assertEqual(
            events,
            [
                {"event": "connected", "subprotocol": "monitor"},
                {"event": "text", "data": "hello"},
                {"event": "text", "data": "fragmented \u2713"},
                {"event": "binary", "hex": "0001ff"},
                {"event": "text", "data": largest},
                {"event": "disconnected", "code": 4000, "reason": "maintenance \u2713"},
            ],
        )

    def test_a_message_over_the_cap_closes_with_1009(self):
        # A cap that the whole message passes in one segment: what is still
        # arriving when the client hangs up makes its kernel answer with a
        # reset, which may cost the server the close frame before it.
        cap = 1024
        for name, message in [
            ("one frame", "x" * (cap + 1)),
            ("fragments", ["x" * (cap // 2), "x" * (cap // 2 + 1)]),
        ]:
            with self.subTest(name):

                async def handler(connection, seen, message=message):
                    await connection.send(message)
                    await connection.wait_closed()

                events, seen = self.converse(handler, "--max", str(cap))
                self.assertEqual(seen["close_code"], 1009)
                self.assertEqual(
                    events,
                    [
                        {"event": "connected", "subprotocol": "monitor"},
                        {"event": "disconnected", "code": 1009, "reason": events[-1]["reason"]},
                    ],
                )

    def test_the_client_closes_first(self):
        async def handler(connection, seen):
            await connection.send("hello")
            try:
                await connection.recv()
            except websockets.exceptions.ConnectionClosedOK:
                pass

        events, seen = self.converse(handler, "--close-after", "1")
        self.assertEqual((seen["close_code"], seen["close_reason"]), (1000, "bye"))
        self.assertEqual([event["event"] for event in events], ["connected", "text", "disconnected"])
        self.assertEqual(events[-1]["code"], 1000)

    def test_a_server_choosing_no_subprotocol_is_taken(self):
        async def handler(connection, seen):
            await connection.send("hello")
            await connection.close()

        events, seen = self.converse(handler, subprotocols=())
        self.assertIsNone(seen["subprotocol"])
        self.assertEqual(seen["close_code"], 1000)
        self.assertEqual(
            events,
            [
                {"event": "connected", "subprotocol": ""},
                {"event": "text", "data": "hello"},
                {"event": "disconnected", "code": 1000, "reason": ""},
            ],
        )


class PythonClientAgainstReceiverSim(unittest.TestCase):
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

    def test_monitor_messages_a_ping_and_the_closing_handshake(self):
        sim = self.start("monitor", "--scenario", "steady", "--seed", "4", "--rate", "200", "--count", "30")

        async def listen():
            received = []
            async with websockets.connect(sim.url, subprotocols=["monitor"], ping_interval=None) as connection:
                subprotocol = connection.subprotocol
                # A fragmented message first: were it not put together, the
                # receiver would close the connection before the pong.
                await connection.send(["{", "}"])
                pong = await connection.ping(b"probe")
                await asyncio.wait_for(pong, PATIENCE)
                try:
                    while True:
                        received.append(await asyncio.wait_for(connection.recv(), PATIENCE))
                except websockets.exceptions.ConnectionClosedOK:
                    pass
            return subprotocol, received, connection.close_code

        subprotocol, received, close_code = run(listen())
        self.assertEqual(subprotocol, "monitor")
        # The run is over: going away, in an orderly closing handshake.
        self.assertEqual(close_code, 1001)
        self.assertEqual(len(received), 30)
        self.assertTrue(all(isinstance(message, str) for message in received))
        self.assertEqual([json.loads(message)["packet"]["rx"] for message in received], sim.sent_reports())
        self.assertEqual(sim.wait_exit(), 0)

    def test_a_client_offering_nothing_is_served_without_a_subprotocol(self):
        sim = self.start("plain", "--scenario", "steady", "--seed", "5", "--rate", "200", "--count", "3")

        async def listen():
            async with websockets.connect(sim.url, ping_interval=None) as connection:
                return connection.subprotocol, [await asyncio.wait_for(connection.recv(), PATIENCE) for _ in range(3)]

        subprotocol, received = run(listen())
        self.assertIsNone(subprotocol)
        self.assertEqual(len(received), 3)


def main():
    global CLIENT, SIM
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--sim", required=True)
    options, rest = parser.parse_known_args()
    CLIENT = os.path.abspath(options.client)
    SIM = os.path.abspath(options.sim)
    print(f"websockets {websockets.__version__} on Python {sys.version.split()[0]}")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
