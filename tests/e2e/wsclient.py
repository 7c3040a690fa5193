"""A minimal WebSocket client over a plain socket, enough to watch what the
demo receiver sends: the handshake, text and binary frames, a close frame or
a reset. Standard library only, so the tests need nothing installed."""

import base64
import os
import socket
import struct


class Closed(Exception):
    """The receiver ended the connection; `how` is "close", "reset" or "eof"."""

    def __init__(self, how, code=None):
        super().__init__(f"connection ended by {how}" + (f" (code {code})" if code else ""))
        self.how = how
        self.code = code


class Client:
    def __init__(self, port, host="127.0.0.1", subprotocol="monitor", timeout=10, path="/"):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        offered = f"Sec-WebSocket-Protocol: {subprotocol}\r\n" if subprotocol else ""
        request = (
            f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
            f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
            f"{offered}\r\n"
        )
        self.sock.sendall(request.encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self._recv()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        self.status = lines[0]
        self.headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.headers[name.strip().lower()] = value.strip()

    def _recv(self):
        try:
            data = self.sock.recv(65536)
        except ConnectionResetError:
            raise Closed("reset")
        if not data:
            raise Closed("eof")
        return data

    def _take(self, size):
        while len(self.buffer) < size:
            self.buffer += self._recv()
        data, self.buffer = self.buffer[:size], self.buffer[size:]
        return data

    def receive(self):
        """The next message as ("text", str) or ("binary", bytes)."""
        while True:
            first, second = self._take(2)
            opcode = first & 0x0F
            size = second & 0x7F
            if size == 126:
                (size,) = struct.unpack("!H", self._take(2))
            elif size == 127:
                (size,) = struct.unpack("!Q", self._take(8))
            payload = self._take(size)
            if opcode == 0x1:
                return "text", payload.decode("utf-8")
            if opcode == 0x2:
                return "binary", payload
            if opcode == 0x8:
                code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
                self._send_close(payload[:2])
                raise Closed("close", code)
            if opcode == 0x9:
                self._send(0xA, payload)

    def _send(self, opcode, payload):
        # Client frames are masked; a zero mask keeps the payload as it is.
        header = bytes([0x80 | opcode, 0x80 | len(payload)]) + b"\0\0\0\0"
        try:
            self.sock.sendall(header + payload)
        except OSError:
            pass

    def _send_close(self, code):
        self._send(0x8, code)

    def close(self):
        self.sock.close()
