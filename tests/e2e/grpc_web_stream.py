"""A minimal gRPC-Web client over HTTP/1.1: one POST, frames read from the
chunked response as they arrive."""

import socket
import struct
import time


class GrpcWebStream:
    def __init__(self, port, path, message=b"", headers=()):
        self._socket = socket.create_connection(("127.0.0.1", port), timeout=10)
        body = b"\x00" + struct.pack(">I", len(message)) + message
        head = [f"POST {path} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Content-Type: application/grpc-web+proto",
                "X-Grpc-Web: 1", f"Content-Length: {len(body)}"]
        head += [f"{name}: {value}" for name, value in headers]
        self._socket.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)
        self._raw = b""
        self._body = b""
        self._chunked_done = False
        status_line, self.headers = self._read_head()
        assert status_line.startswith("HTTP/1.1 200"), status_line
        assert self.headers.get("transfer-encoding") == "chunked", self.headers

    def _receive(self, deadline):
        self._socket.settimeout(max(deadline - time.monotonic(), 0.001))
        try:
            data = self._socket.recv(65536)
        except socket.timeout:
            return False
        if not data:
            raise ConnectionError("connection closed")
        self._raw += data
        return True

    def _read_head(self):
        deadline = time.monotonic() + 10
        while b"\r\n\r\n" not in self._raw:
            if not self._receive(deadline):
                raise AssertionError("no response head")
        head, self._raw = self._raw.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
        return lines[0], headers

    def _decode_chunks(self):
        while not self._chunked_done and b"\r\n" in self._raw:
            size_line, rest = self._raw.split(b"\r\n", 1)
            size = int(size_line.split(b";")[0], 16)
            if len(rest) < size + 2:
                return
            if size == 0:
                self._chunked_done = True
            self._body += rest[:size]
            self._raw = rest[size + 2:]

    def next_frame(self, timeout):
        """(flags, payload) of the next frame, or None when none came within `timeout`.
        Flags 0x00 mark a message, 0x80 the trailer."""
        deadline = time.monotonic() + timeout
        while True:
            self._decode_chunks()
            if len(self._body) >= 5:
                flags, length = self._body[0], struct.unpack(">I", self._body[1:5])[0]
                if len(self._body) >= 5 + length:
                    payload = self._body[5:5 + length]
                    self._body = self._body[5 + length:]
                    return flags, payload
            if self._chunked_done or time.monotonic() >= deadline:
                return None
            self._receive(deadline)

    def close(self):
        self._socket.close()
