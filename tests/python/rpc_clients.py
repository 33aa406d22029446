"""grpcio helpers shared by the suites: stubs, identity metadata, raw calls."""

import subprocess
import tempfile

import grpc

import remote_pb2 as pb
import remote_pb2_grpc as pb_grpc
from sanitizer import tool_env

TARGET = "127.0.0.1:9000"
# Streams get a deadline so a broken server fails a test instead of hanging it.
STREAM_DEADLINE = 60


def identity(token=None, instance=None):
    pairs = []
    if token is not None:
        pairs.append(("session-token", token))
    if instance is not None:
        pairs.append(("instance-id", instance))
    return pairs


class Clients:
    """One HTTP/2 channel with both service stubs."""

    def __init__(self, target=TARGET):
        self.channel = grpc.insecure_channel(target)
        self.viewer = pb_grpc.RemoteViewerStub(self.channel)
        self.controller = pb_grpc.RemoteControllerStub(self.channel)

    def open_viewer(self, token=None, instance=None):
        """A viewer Connect stream; iterate it for its ViewerUpdates."""
        return self.viewer.Connect(pb.ViewerConnectRequest(), metadata=identity(token, instance),
                                   timeout=STREAM_DEADLINE)

    def assigned_viewer(self, token=None, instance=None):
        """Connects a viewer and returns (stream, token, instance id) from its assignment."""
        stream = self.open_viewer(token, instance)
        first = next(stream)
        assert first.WhichOneof("update") == "assignment"
        return stream, first.assignment.session_token.token, first.assignment.instance_id.id

    def sessions(self):
        """GetSessions as a dict from token to SessionInfo."""
        answer = self.controller.GetSessions(pb.GetSessionsRequest(), timeout=10)
        return {info.session_token.token: info for info in answer.sessions}

    def raw_unary(self, path, body, metadata=()):
        """A unary call with a request body of raw bytes; returns the raw answer bytes."""
        method = self.channel.unary_unary(path, request_serializer=None, response_deserializer=None)
        return method(body, metadata=list(metadata), timeout=10)

    def close(self):
        self.channel.close()


def curl_http2(path, body=b"", headers=()):
    """A raw HTTP/2 gRPC request through curl, for bytes grpcio refuses to send.

    Returns (HTTP status, lower-cased response headers, response body).
    """
    with tempfile.NamedTemporaryFile() as request, tempfile.NamedTemporaryFile() as answer:
        request.write(body)
        request.flush()
        argv = [b"curl", b"-sS", b"--http2-prior-knowledge", b"-X", b"POST", b"-D", b"-", b"-o",
                answer.name.encode(), b"--data-binary", b"@" + request.name.encode(),
                b"-H", b"content-type: application/grpc", b"-H", b"te: trailers"]
        for name, value in headers:
            argv += [b"-H", name.encode() + b": " + (value if isinstance(value, bytes) else value.encode())]
        argv.append(b"http://" + TARGET.encode() + path.encode())
        dump = subprocess.run(argv, check=True, capture_output=True, timeout=20,
                              env=tool_env()).stdout.decode("latin-1")
        lines = dump.splitlines()
        fields = {}
        for line in lines[1:]:
            name, sep, value = line.partition(":")
            if sep:
                fields[name.strip().lower()] = value.strip()
        return int(lines[0].split()[1]), fields, answer.read()
