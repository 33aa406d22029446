"""A small gRPC-Web client over raw HTTP/1.1 sockets.

Raw sockets rather than http.client: the tests need to send header bytes that
HTTP libraries refuse, and to read a chunked body frame by frame while the
server stream is still open.
"""

import base64
import socket
import struct
import urllib.parse

PORT = 9000
TRAILER_FLAG = 0x80


def frame(message, flag=0):
    return struct.pack(">BI", flag, len(message)) + message


def _as_bytes(value):
    return value if isinstance(value, bytes) else value.encode("latin-1")


def _decode_base64_groups(text):
    """Decodes concatenated padded base64 pieces, one 4-character group at a time."""
    return b"".join(base64.b64decode(text[i:i + 4]) for i in range(0, len(text), 4))


class Response:
    """The reading side of one gRPC-Web call."""

    def __init__(self, sock, text):
        self.sock = sock
        self.text = text
        self._buffer = b""
        self._frames = b""
        self._base64 = b""
        self._body_done = False
        self.trailers = {}
        status_line = self._read_line()
        self.http_status = int(status_line.split(b" ")[1])
        self.headers = {}
        while line := self._read_line():
            name, _, value = line.partition(b":")
            self.headers[name.strip().lower().decode()] = value.strip().decode("latin-1")
        self._chunked = self.headers.get("transfer-encoding", "").lower() == "chunked"
        self._remaining = int(self.headers.get("content-length", "0"))

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("connection closed mid-response")
        self._buffer += data

    def _read_line(self):
        while b"\r\n" not in self._buffer:
            self._fill()
        line, self._buffer = self._buffer.split(b"\r\n", 1)
        return line

    def _read_exact(self, size):
        while len(self._buffer) < size:
            self._fill()
        data, self._buffer = self._buffer[:size], self._buffer[size:]
        return data

    def _next_body_piece(self):
        """One chunk of the body (or the whole sized body); None at its end."""
        if self._body_done:
            return None
        if self._chunked:
            size = int(self._read_line().split(b";")[0], 16)
            if size == 0:
                while self._read_line():
                    pass
                self._body_done = True
                return None
            piece = self._read_exact(size)
            self._read_exact(2)
            return piece
        self._body_done = True
        return self._read_exact(self._remaining) if self._remaining else None

    def next_frame(self):
        """(flag, payload) of the next frame, or None once the body has ended."""
        while True:
            if len(self._frames) >= 5:
                flag, size = struct.unpack(">BI", self._frames[:5])
                if len(self._frames) >= 5 + size:
                    payload = self._frames[5:5 + size]
                    self._frames = self._frames[5 + size:]
                    return flag, payload
            piece = self._next_body_piece()
            if piece is None:
                assert not self._frames and not self._base64, "body ended inside a frame"
                return None
            if self.text:
                self._base64 += piece
                whole = len(self._base64) // 4 * 4
                self._frames += _decode_base64_groups(self._base64[:whole])
                self._base64 = self._base64[whole:]
            else:
                self._frames += piece

    def next_message(self):
        """The next message payload; None when the trailers or the end came first."""
        next_frame = self.next_frame()
        if next_frame is None:
            return None
        flag, payload = next_frame
        if flag & TRAILER_FLAG:
            for line in payload.decode("latin-1").split("\r\n"):
                if line:
                    name, _, value = line.partition(":")
                    self.trailers[name.strip().lower()] = value.strip()
            return None
        return payload

    def read_all(self):
        messages = []
        while (message := self.next_message()) is not None:
            messages.append(message)
        assert self.next_frame() is None, "frames after the trailers"
        return messages

    def _status_field(self, name):
        return self.trailers.get(name, self.headers.get(name))

    @property
    def grpc_status(self):
        value = self._status_field("grpc-status")
        return None if value is None else int(value)

    @property
    def grpc_message(self):
        return urllib.parse.unquote(self._status_field("grpc-message") or "")

    def close(self):
        self.sock.close()


def open_call(path, message=b"", *, headers=(), text=False, body=None, origin=None, port=PORT):
    """Sends one gRPC-Web POST and returns its Response once the head has arrived.

    `headers` are (name, value) pairs; values may be bytes to send them as they are.
    `body`, when given, is sent as the HTTP body instead of the encoded `message`.
    """
    if body is not None:
        payload = body
    else:
        payload = base64.b64encode(frame(message)) if text else frame(message)
    content_type = "application/grpc-web-text" if text else "application/grpc-web+proto"
    head = [
        f"POST {path} HTTP/1.1", f"host: 127.0.0.1:{port}", f"content-type: {content_type}",
        "x-grpc-web: 1", f"content-length: {len(payload)}",
    ]
    if origin:
        head.append(f"origin: {origin}")
    request = "\r\n".join(head).encode() + b"\r\n"
    for name, value in headers:
        request += _as_bytes(name) + b": " + _as_bytes(value) + b"\r\n"
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    sock.sendall(request + b"\r\n" + payload)
    return Response(sock, text)


def call(path, message=b"", **options):
    """A whole call: (response, list of message payloads)."""
    response = open_call(path, message, **options)
    try:
        return response, response.read_all()
    finally:
        response.close()


def raw_exchange(request_bytes, port=PORT):
    """Sends raw bytes and returns the HTTP status and headers of the answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=20) as sock:
        sock.sendall(request_bytes)
        response = Response(sock, text=False)
        return response.http_status, response.headers
