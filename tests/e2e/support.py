"""Shared by the end-to-end tests: starting the demo receiver and waiting
for things with a bounded patience instead of fixed sleeps."""

import json
import os
import subprocess
import time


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


class Sim:
    """One demo receiver process on a free loopback port, logging to a file."""

    def __init__(self, executable, workdir, name, *options):
        self.log_path = os.path.join(workdir, f"{name}.log")
        self.stderr_path = os.path.join(workdir, f"{name}.stderr")
        self._stderr = open(self.stderr_path, "w")
        self.process = subprocess.Popen(
            [executable, "--listen", "127.0.0.1", "--port", "0", "--log", self.log_path, *options],
            stdout=subprocess.PIPE,
            stderr=self._stderr,
            text=True,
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
