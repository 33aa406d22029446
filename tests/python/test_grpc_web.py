"""gRPC-Web over HTTP/1.1 on port 9000: framing, CORS, identity headers, bad input."""

import socket
import time

import grpc
import pytest

import grpc_web
import remote_pb2 as pb
from rpc_clients import Clients

CONNECT = "/proto.grpc.RemoteViewer/Connect"
DISCONNECT = "/proto.grpc.RemoteViewer/Disconnect"
UPDATE_SUBSCRIPTION = "/proto.grpc.RemoteViewer/UpdateSubscription"
GET_SESSIONS = "/proto.grpc.RemoteController/GetSessions"
ORIGIN = "http://localhost:8888"


def code(status):
    return status.value[0]


@pytest.mark.parametrize("text", [False, True], ids=["binary", "text"])
def test_viewer_stream_delivers_its_assignment_while_open(host, text):
    stream = grpc_web.open_call(CONNECT, text=text, origin=ORIGIN)
    try:
        assert stream.http_status == 200
        assert stream.headers["content-type"] == (
            "application/grpc-web-text+proto" if text else "application/grpc-web+proto")
        assert stream.headers["transfer-encoding"] == "chunked"
        assert stream.headers["access-control-allow-origin"] == ORIGIN
        update = pb.ViewerUpdate.FromString(stream.next_message())
        assert update.assignment.instance_id.id == "1"
        assert stream.trailers == {} and stream.grpc_status is None, "the stream is still open"
    finally:
        stream.close()
    token = update.assignment.session_token.token
    host.wait_for(f'instance "1" in session "{token}" connected')


@pytest.mark.parametrize("text", [False, True], ids=["binary", "text"])
def test_unary_calls_carry_message_and_trailers(host, text):
    headers = [("session-token", "abcd"), ("instance-id", "1")]
    response, messages = grpc_web.call(UPDATE_SUBSCRIPTION, headers=headers, text=text)
    assert (response.grpc_status, response.grpc_message, messages) == (0, "", [b""])
    assert response.trailers == {"grpc-status": "0"}, "the status comes in the trailer frame"
    host.wait_for('update subscription: "abcd" "1"')

    response, messages = grpc_web.call(GET_SESSIONS, text=text)
    assert (response.grpc_status, [pb.Sessions.FromString(m) for m in messages]) == (0, [pb.Sessions()])

    response, messages = grpc_web.call("/proto.grpc.RemoteController/Connect", text=text)
    assert (response.grpc_status, messages) == (0, [])


def preflight(requested_headers):
    request = (b"OPTIONS " + CONNECT.encode() + b" HTTP/1.1\r\nhost: 127.0.0.1:9000\r\n"
               b"origin: " + ORIGIN.encode() + b"\r\naccess-control-request-method: POST\r\n"
               b"access-control-request-headers: " + requested_headers + b"\r\n\r\n")
    status, headers = grpc_web.raw_exchange(request)
    assert status in (200, 204)
    return headers, {name.strip().lower() for name in headers["access-control-allow-headers"].split(",")}


def test_cors_preflight_allows_identity_headers_and_exposes_status(host):
    headers, allowed = preflight(b"content-type,session-token,instance-id,x-grpc-web")
    assert {"session-token", "instance-id", "x-grpc-web", "content-type"} <= allowed
    assert "POST" in headers["access-control-allow-methods"]
    assert headers["access-control-allow-origin"] in (ORIGIN, "*")
    exposed = {name.strip().lower() for name in headers["access-control-expose-headers"].split(",")}
    assert {"grpc-status", "grpc-message"} <= exposed


def test_cors_preflight_allows_the_headers_a_client_adds(host):
    _, allowed = preflight(b"authorization, X-Request-Id,\tgrpc-timeout , bad name, session-token")
    assert {"authorization", "x-request-id", "grpc-timeout", "session-token"} <= allowed
    assert not any(" " in name for name in allowed), "only header names are echoed"


REFUSALS = {
    "GET": (b"GET " + CONNECT.encode() + b" HTTP/1.1\r\nhost: a\r\n", 405),
    "plain text": (b"POST " + CONNECT.encode() + b" HTTP/1.1\r\nhost: a\r\ncontent-type: text/plain\r\n"
                   b"content-length: 0\r\n", 415),
    "unknown coding": (b"POST " + CONNECT.encode() + b" HTTP/1.1\r\nhost: a\r\ntransfer-encoding: gzip\r\n", 400),
}


@pytest.mark.parametrize("head, status", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusals_carry_cors_headers_so_a_page_can_read_them(host, head, status):
    got_status, headers = grpc_web.raw_exchange(head + b"origin: " + ORIGIN.encode() + b"\r\n\r\n")
    assert got_status == status
    assert headers["access-control-allow-origin"] == ORIGIN
    assert "grpc-status" in headers["access-control-expose-headers"]


def test_grpc_timeout_ends_a_viewer_stream_with_deadline_exceeded_on_both_transports(host, clients):
    started = time.monotonic()
    stream = clients.viewer.Connect(pb.ViewerConnectRequest(), timeout=2)
    assert next(stream).WhichOneof("update") == "assignment"
    with pytest.raises(grpc.RpcError) as ended:
        list(stream)
    assert ended.value.code() == grpc.StatusCode.DEADLINE_EXCEEDED
    http2_took = time.monotonic() - started

    started = time.monotonic()
    web_stream = grpc_web.open_call(CONNECT, headers=[("grpc-timeout", "2S")])
    try:
        assert pb.ViewerUpdate.FromString(web_stream.next_message()).WhichOneof("update") == "assignment"
        assert web_stream.read_all() == []
    finally:
        web_stream.close()
    web_took = time.monotonic() - started
    assert (web_stream.grpc_status, web_stream.grpc_message) == (code(grpc.StatusCode.DEADLINE_EXCEEDED),
                                                                 "Deadline Exceeded")
    assert 1.9 < http2_took < 4 and 1.9 < web_took < 4

    # A malformed timeout is ignored, as grpc ignores it: the stream stays open.
    web_stream = grpc_web.open_call(CONNECT, headers=[("grpc-timeout", "2 seconds")])
    try:
        web_stream.next_message()
        web_stream.sock.settimeout(3)
        with pytest.raises(socket.timeout):
            web_stream.next_message()
    finally:
        web_stream.close()


UNDECODABLE = "failed to decode \"session-token\" metadata"
ERROR_CASES = {
    # name: (options of grpc_web.call, status code, message or None)
    "broken frame": (dict(path=GET_SESSIONS, body=b"\x00\x00\x00\x00\x10abc"), grpc.StatusCode.INTERNAL, None),
    "trailer flag in a request": (dict(path=GET_SESSIONS, body=grpc_web.frame(b"", flag=0x80) + grpc_web.frame(b"")),
                                  grpc.StatusCode.INTERNAL, None),
    "reserved flag bits": (dict(path=GET_SESSIONS, body=grpc_web.frame(b"", flag=0x02)), grpc.StatusCode.INTERNAL,
                           None),
    "invalid base64": (dict(path=GET_SESSIONS, body=b"AAAA!!!!", text=True), grpc.StatusCode.INTERNAL, None),
    "no metadata": (dict(path=DISCONNECT), grpc.StatusCode.INVALID_ARGUMENT,
                    "missing \"session-token\" metadata"),
    "no instance id": (dict(path=DISCONNECT, headers=[("session-token", "abcd")]),
                       grpc.StatusCode.INVALID_ARGUMENT, "missing \"instance-id\" metadata"),
    "capitalised header names": (dict(path=DISCONNECT, headers=[("Session-Token", "none"), ("INSTANCE-ID", "1")]),
                                 grpc.StatusCode.NOT_FOUND, "session \"none\" does not exist"),
    "byte above 126": (dict(path=DISCONNECT, headers=[("session-token", b"caf\xc3\xa9"), ("instance-id", "1")]),
                       grpc.StatusCode.INVALID_ARGUMENT, UNDECODABLE),
    "byte 0xff on UpdateSubscription": (dict(path=UPDATE_SUBSCRIPTION, headers=[("session-token", b"\xff"),
                                                                          ("instance-id", "1")]),
                                  grpc.StatusCode.INVALID_ARGUMENT, UNDECODABLE),
}


@pytest.mark.parametrize("case", ERROR_CASES.values(), ids=ERROR_CASES.keys())
def test_errors_arrive_as_grpc_status(host, case):
    options, status, message = case
    response, messages = grpc_web.call(options.pop("path"), **options)
    assert (response.http_status, response.grpc_status, messages) == (200, code(status), [])
    if message is not None:
        assert response.grpc_message == message
    assert len(host.stdout_lines()) == 2, "no handler line after the address lines"


BIG_HEADER = b"x-padding: " + b"a" * 20000 + b"\r\n"


@pytest.mark.parametrize("request_bytes, status", [
    (b"GARBAGE GARBAGE GARBAGE\r\n\r\n", 400),
    (b"POST " + GET_SESSIONS.encode() + b" HTTP/1.1\r\nhost: a\r\n" + BIG_HEADER + b"\r\n", 431),
], ids=["garbage request line", "oversized header"])
def test_bad_http_requests_are_refused(host, request_bytes, status):
    assert grpc_web.raw_exchange(request_bytes)[0] == status


@pytest.mark.parametrize("partial", [
    b"POST " + CONNECT.encode() + b" HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-type: applic",
    b"PRI * HTTP/2.0\r\n",
], ids=["half an HTTP/1.1 request", "half the HTTP/2 preface"])
def test_a_stalled_client_does_not_block_others(host, partial):
    with socket.create_connection(("127.0.0.1", 9000)) as staller:
        staller.sendall(partial)
        response, _ = grpc_web.call(GET_SESSIONS)
        assert response.grpc_status == 0
        clients = Clients()
        try:
            assert clients.sessions() == {}
        finally:
            clients.close()


@pytest.mark.parametrize("text", [False, True], ids=["binary", "text"])
def test_a_response_larger_than_the_socket_takes_at_once_arrives_whole(host, clients, text):
    """Sessions with long tokens make a GetSessions answer of several megabytes:
    more than a socket's send buffer, so most of it goes out after the first write."""
    tokens = sorted(f"{i:04d}-" + "x" * 3000 for i in range(1500))
    for token in tokens:
        stream, _, _ = clients.assigned_viewer(token)
        stream.cancel()
    response, messages = grpc_web.call(GET_SESSIONS, text=text)
    assert response.grpc_status == 0
    assert len(messages) == 1 and len(messages[0]) > 4_000_000
    listed = pb.Sessions.FromString(messages[0])
    assert sorted(info.session_token.token for info in listed.sessions) == tokens
