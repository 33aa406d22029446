"""Clients that try to take the server down over both ports: silent connections,
descriptor exhaustion, ambiguous request framing and slow requests. While each
fault lasts, a fresh GetSessions still answers over both transports."""

import re
import resource
import socket
import time

import grpc
import pytest

import grpc_web
import remote_pb2 as pb
from conftest import INDEX_HTML
from rpc_clients import TARGET
from rpc_status import status_of
from server_process import FRONTEND_PORT, GRPC_PORT, start_host
from waiting import wait_until

GET_SESSIONS = "/proto.grpc.RemoteController/GetSessions"
UPDATE_SUBSCRIPTION = "/proto.grpc.RemoteViewer/UpdateSubscription"
# What the server lets wait for its first bytes, and for how long.
MAX_SILENT = 256
FIRST_BYTES_DEADLINE = 10
REQUEST_DEADLINE = 30
MAX_MESSAGE = 4 * 1024 * 1024


def use_descriptors(count):
    """Lifts this test process's own descriptor limit so it can hold `count` sockets."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + 100:
        if hard != resource.RLIM_INFINITY and hard < count + 100:
            pytest.skip(f"needs {count + 100} descriptors, the hard limit is {hard}")
        resource.setrlimit(resource.RLIMIT_NOFILE, (count + 100, hard))


def answers_over_both_transports():
    """A GetSessions on a new connection over HTTP/2 and over gRPC-Web."""
    channel = grpc.insecure_channel(TARGET)
    try:
        method = channel.unary_unary(GET_SESSIONS, request_serializer=None, response_deserializer=None)
        assert pb.Sessions.FromString(method(b"", timeout=5)) is not None
    finally:
        channel.close()
    response, messages = grpc_web.call(GET_SESSIONS)
    assert (response.grpc_status, len(messages)) == (0, 1)


def static_index_answers():
    with socket.create_connection(("127.0.0.1", FRONTEND_PORT), timeout=5) as sock:
        sock.sendall(b"GET / HTTP/1.1\r\nhost: a\r\nconnection: close\r\n\r\n")
        assert read_to_end(sock).endswith(INDEX_HTML)


def closed_by_server(sock):
    sock.setblocking(False)
    try:
        return sock.recv(1) == b""
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True


def read_to_end(sock, timeout=10):
    sock.settimeout(timeout)
    data = b""
    while chunk := sock.recv(65536):
        data += chunk
    return data


def statuses(answer_bytes):
    return [int(code) for code in re.findall(rb"^HTTP/1\.1 (\d{3})", answer_bytes, re.M)]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / 100  # utime and stime, in clock ticks


@pytest.fixture
def limited_host(run_dir):
    """start(soft, hard): the module host with a chosen descriptor limit."""
    started = []

    def start(soft, hard):
        started.append(start_host(str(run_dir), descriptor_limits=(soft, hard)))
        return started[-1]

    yield start
    for host in started:
        host.close()


def test_the_descriptor_limit_is_raised_to_the_hard_limit(limited_host):
    host = limited_host(256, 4096)
    with open(f"/proc/{host.process.pid}/limits") as limits:
        line = next(line for line in limits if line.startswith("Max open files"))
    assert line.split()[3:5] == ["4096", "4096"]


def test_silent_connections_are_bounded_and_closed_after_their_deadline(limited_host):
    use_descriptors(1200)
    # Without the bound, 1100 silent connections would run this server out of descriptors.
    host = limited_host(512, 512)
    silent = [socket.create_connection(("127.0.0.1", GRPC_PORT)) for _ in range(1100)]
    try:
        opened = time.monotonic()
        answers_over_both_transports()
        static_index_answers()
        # The longest waiting make room for those after them...
        wait_until(lambda: sum(map(closed_by_server, silent)) >= 1100 - MAX_SILENT, 10,
                   "the oldest silent connections to be closed")
        assert not any(closed_by_server(sock) for sock in silent[-100:]), "the newest still wait"
        # ...and the rest are closed once their deadline for a first byte has passed.
        wait_until(lambda: all(map(closed_by_server, silent)), FIRST_BYTES_DEADLINE + 10,
                   "every silent connection to be closed")
        assert time.monotonic() - opened >= FIRST_BYTES_DEADLINE - 1
        answers_over_both_transports()
        assert "failed to accept" not in host.stderr()
    finally:
        for sock in silent:
            sock.close()


def test_out_of_descriptors_the_accept_loops_pause_and_recover(limited_host):
    use_descriptors(700)
    host = limited_host(128, 128)
    # Requests that never finish hold their descriptors until the request deadline.
    stalled = []
    for port in (GRPC_PORT, FRONTEND_PORT):
        for _ in range(300):
            sock = socket.create_connection(("127.0.0.1", port))
            sock.sendall(b"POST / HTTP/1.1\r\nhost: a\r\n")
            stalled.append(sock)
    try:
        for port in (GRPC_PORT, FRONTEND_PORT):
            host.wait_for(f"failed to accept a connection on 0.0.0.0:{port}: Too many open files",
                          stream="stderr")
        before = cpu_seconds(host.process.pid)
        time.sleep(2)
        # Two runtime threads retrying at once would burn close to 4 s in 2 s.
        assert cpu_seconds(host.process.pid) - before < 0.5, "the accept loops spin"
    finally:
        for sock in stalled:
            sock.close()
    # Once the stalled clients hang up, everyone queued meanwhile is served.
    answers_over_both_transports()
    static_index_answers()


HIDDEN_CALL = (b"POST " + UPDATE_SUBSCRIPTION.encode() + b" HTTP/1.1\r\nhost: a\r\n"
               b"content-type: application/grpc-web+proto\r\nsession-token: abcd\r\ninstance-id: 1\r\n"
               b"content-length: 5\r\n\r\n" + grpc_web.frame(b""))
HIDDEN_GET = b"GET /index.html HTTP/1.1\r\nhost: a\r\n\r\n"
# Transfer-Encoding field lines and the answer each gets: only exactly "chunked" frames a body.
UNKNOWN_CODINGS = {
    "identity": ([b"identity"], 400),
    "gzip": ([b"gzip"], 400),
    "xchunked": ([b"xchunked"], 400),
    "chunked then identity": ([b"chunked, identity"], 400),
    "gzip then chunked": ([b"gzip, chunked"], 501),
    "two field lines": ([b"gzip", b"chunked"], 501),
}


@pytest.mark.parametrize("port", [GRPC_PORT, FRONTEND_PORT])
@pytest.mark.parametrize("codings, status", UNKNOWN_CODINGS.values(), ids=UNKNOWN_CODINGS.keys())
def test_a_body_of_unknown_coding_is_refused_and_never_read_as_a_request(host, port, codings, status):
    hidden = HIDDEN_CALL if port == GRPC_PORT else HIDDEN_GET
    head = b"POST " + GET_SESSIONS.encode() + b" HTTP/1.1\r\nhost: a\r\ncontent-type: application/grpc-web+proto\r\n"
    head += b"".join(b"transfer-encoding: " + coding + b"\r\n" for coding in codings)
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(head + b"\r\n" + hidden)
        assert statuses(read_to_end(sock)) == [status], "one answer, then the connection closes"
    answers_over_both_transports()
    assert "update subscription" not in host.stdout()


@pytest.mark.parametrize("port", [GRPC_PORT, FRONTEND_PORT])
def test_a_chunked_body_is_read_as_the_body(host, port):
    body = grpc_web.frame(b"")
    request = (b"POST " + GET_SESSIONS.encode() if port == GRPC_PORT else b"GET /") + b" HTTP/1.1\r\n"
    request += b"host: a\r\ncontent-type: application/grpc-web+proto\r\ntransfer-encoding: Chunked\r\n"
    request += b"connection: close\r\n\r\n" + b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(request)
        answer = read_to_end(sock)
    assert statuses(answer) == [200]
    assert (b"grpc-status:0" in answer) if port == GRPC_PORT else answer.endswith(INDEX_HTML)


@pytest.mark.parametrize("port", [GRPC_PORT, FRONTEND_PORT])
def test_a_client_that_expects_100_continue_is_told_to_go_on(host, port):
    body = grpc_web.frame(b"")
    request = (b"POST " + GET_SESSIONS.encode() if port == GRPC_PORT else b"GET /") + b" HTTP/1.1\r\n"
    request += b"host: a\r\ncontent-type: application/grpc-web+proto\r\nexpect: 100-continue\r\n"
    request += b"connection: close\r\ncontent-length: %d\r\n\r\n" % len(body)
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(request)
        interim = b""
        while not interim.endswith(b"\r\n\r\n"):
            interim += sock.recv(1)
        assert interim == b"HTTP/1.1 100 Continue\r\n\r\n"
        sock.sendall(body)
        answer = read_to_end(sock)
    assert statuses(answer) == [200]
    assert (b"grpc-status:0" in answer) if port == GRPC_PORT else answer.endswith(INDEX_HTML)


def test_a_request_still_incomplete_at_its_deadline_gets_408(host):
    origin = b"http://localhost:8888"
    slow = []
    for port in (GRPC_PORT, FRONTEND_PORT):
        sock = socket.create_connection(("127.0.0.1", port), timeout=REQUEST_DEADLINE + 10)
        sock.sendall(b"POST " + GET_SESSIONS.encode() + b" HTTP/1.1\r\nhost: a\r\norigin: " + origin +
                     b"\r\ncontent-length: 5\r\n\r\n\x00")
        slow.append(sock)
    try:
        started = time.monotonic()
        answers_over_both_transports()
        static_index_answers()
        answers = [read_to_end(sock, timeout=REQUEST_DEADLINE + 10) for sock in slow]
        assert time.monotonic() - started >= REQUEST_DEADLINE - 2
    finally:
        for sock in slow:
            sock.close()
    assert [statuses(answer) for answer in answers] == [[408], [408]]
    assert b"access-control-allow-origin: " + origin in answers[0], "a page can read why"


def message_of_size(size):
    """A GetSessionsRequest of exactly `size` bytes: one unknown field, which decoding skips."""
    payload = size - 5  # the key byte and a four-byte length
    length = bytes([(payload >> shift & 0x7F) | (0x80 if shift < 21 else 0) for shift in (0, 7, 14, 21)])
    return b"\x7a" + length + b"x" * payload


def test_messages_over_4_mib_are_resource_exhausted_on_both_transports(host):
    largest, too_large = message_of_size(MAX_MESSAGE), message_of_size(MAX_MESSAGE + 1)
    channel = grpc.insecure_channel(TARGET)
    try:
        method = channel.unary_unary(GET_SESSIONS, request_serializer=None, response_deserializer=None)
        code, details = status_of(lambda: method(too_large, timeout=20))
        assert code == grpc.StatusCode.RESOURCE_EXHAUSTED
        assert method(largest, timeout=20) == b"", "the limit itself is taken"
    finally:
        channel.close()
    exhausted = grpc.StatusCode.RESOURCE_EXHAUSTED.value[0]
    for text in (False, True):
        response, _ = grpc_web.call(GET_SESSIONS, too_large, text=text)
        assert (response.http_status, response.grpc_status, response.grpc_message) == (200, exhausted, details)
        response, _ = grpc_web.call(GET_SESSIONS, largest, text=text)
        assert response.grpc_status == 0
    # A body too large to be read at all gets the same status, and the connection closes.
    response, messages = grpc_web.call(GET_SESSIONS, b"\x00" * (7 * 1024 * 1024))
    assert (response.http_status, response.grpc_status, messages) == (200, exhausted, [])
    answers_over_both_transports()
