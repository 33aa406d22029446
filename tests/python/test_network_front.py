"""Port 9000 (gRPC over HTTP/2) and port 8888 (static files) of a module host."""

import http.client

import grpc
import pytest

import grpc_web
import remote_pb2 as pb
from conftest import INDEX_HTML
from rpc_clients import curl_http2, identity
from rpc_status import status_of
from server_process import FRONTEND_PORT, GRPC_PORT
from waiting import port_accepts, wait_until

ADDRESS_LINES = ["grpc listening at 0.0.0.0:9000", "frontend served at 0.0.0.0:8888"]
UNKNOWN_PATHS = ["/proto.grpc.RemoteViewer/Nope", "/proto.grpc.RemoteController/Nope",
                 "/proto.grpc.Elsewhere/Connect"]


def static_get(path, method="GET"):
    connection = http.client.HTTPConnection("127.0.0.1", FRONTEND_PORT, timeout=10)
    try:
        connection.request(method, path)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def test_address_lines_come_first_and_both_services_answer(host, clients):
    assert host.stdout_lines() == ADDRESS_LINES
    assert clients.sessions() == {}

    stream = clients.controller.Connect(pb.ControllerConnectRequest(instance=pb.InstanceId(id="7")),
                                        metadata=identity("abcd", "7"), timeout=10)
    assert list(stream) == []
    assert stream.code() == grpc.StatusCode.OK
    assert host.stdout_lines() == ADDRESS_LINES, "controller Connect logs nothing"

    _, token, instance = clients.assigned_viewer()
    assert instance == "1"
    assert list(clients.sessions()) == [token]


@pytest.mark.parametrize("path", UNKNOWN_PATHS)
def test_unknown_method_is_unimplemented_with_empty_body(host, clients, path):
    code, _ = status_of(lambda: clients.raw_unary(path, b""))
    assert code == grpc.StatusCode.UNIMPLEMENTED

    # With one empty message, as clients send it, and with no message at all.
    for body in (grpc_web.frame(b""), b""):
        status, headers, answer = curl_http2(path, body)
        assert (status, headers["content-type"], headers["grpc-status"], answer) == (
            200, "application/grpc", "12", b"")
        response, messages = grpc_web.call(path, body=body)
        assert (response.http_status, response.grpc_status, messages) == (200, 12, [])


MALFORMED_CONNECT_REQUESTS = {
    "truncated varint": b"\x10\x80",
    "wrong wire type for a known tag": b"\x08\x01",
    "truncated field": b"\x0a\x05ab",
    "invalid UTF-8 in a string": b"\x0a\x03\x0a\x01\xff",
    "wrong wire type inside a nested message": b"\x0a\x02\x08\x01",
}
INTERNAL = grpc.StatusCode.INTERNAL.value[0]


@pytest.mark.parametrize("body", MALFORMED_CONNECT_REQUESTS.values(), ids=MALFORMED_CONNECT_REQUESTS.keys())
def test_malformed_request_fails_without_running_the_handler(host, clients, body):
    code, _ = status_of(lambda: clients.raw_unary("/proto.grpc.RemoteViewer/Connect", body))
    assert code == grpc.StatusCode.INTERNAL
    response, messages = grpc_web.call("/proto.grpc.RemoteViewer/Connect", body)
    assert (response.grpc_status, messages) == (INTERNAL, [])
    assert host.stdout_lines() == ADDRESS_LINES
    assert clients.sessions() == {}


def test_a_message_without_fields_skips_any_well_formed_field(host, clients):
    path = "/proto.grpc.RemoteViewer/UpdateSubscription"
    who = identity("abcd", "1")
    assert clients.raw_unary(path, MALFORMED_CONNECT_REQUESTS["wrong wire type for a known tag"], who) == b""
    for broken in ("truncated varint", "truncated field"):
        code, _ = status_of(lambda: clients.raw_unary(path, MALFORMED_CONNECT_REQUESTS[broken], who))
        assert code == grpc.StatusCode.INTERNAL
    assert host.stdout_lines() == ADDRESS_LINES + ['update subscription: "abcd" "1"']


def test_undecodable_metadata_over_http2(host):
    status, headers, _ = curl_http2("/proto.grpc.RemoteViewer/Disconnect", grpc_web.frame(b""),
                                    headers=[("session-token", "caf\u00e9".encode()), ("instance-id", "1")])
    assert (status, headers["grpc-status"]) == (200, str(grpc.StatusCode.INVALID_ARGUMENT.value[0]))
    assert headers["grpc-message"] == 'failed to decode "session-token" metadata'


@pytest.mark.parametrize("method, path, status, body", [
    ("GET", "/", 200, INDEX_HTML),
    ("GET", "/index.html", 200, INDEX_HTML),
    ("GET", "/missing.js", 404, None),
    ("GET", "/../../hosts/one/stdout.log", 404, None),
    ("POST", "/", 405, None),
])
def test_static_files_on_the_frontend_port(host, method, path, status, body):
    got_status, got_body = static_get(path, method)
    assert got_status == status
    if body is not None:
        assert got_body == body


def test_stop_closes_the_port_and_leaves_open_streams_to_their_clients(host, clients):
    streams = [clients.assigned_viewer()[0] for _ in range(2)]
    web_stream = grpc_web.open_call("/proto.grpc.RemoteViewer/Connect")
    assert web_stream.next_message() is not None
    # A kept-alive gRPC-Web connection with no call running.
    idle = grpc_web.open_call("/proto.grpc.RemoteController/GetSessions")
    idle.read_all()

    host.send("stop")
    host.wait_for("shutdown from open connection", count=3)
    wait_until(lambda: not port_accepts(GRPC_PORT), 10, "port 9000 to refuse connections")
    idle.sock.settimeout(5)
    assert idle.sock.recv(1) == b"", "the idle connection is closed by the server"
    idle.close()

    assert all(stream.is_active() and not stream.done() for stream in streams)
    web_stream.sock.setblocking(False)
    with pytest.raises(BlockingIOError):
        web_stream.sock.recv(1)  # neither data nor the end of the stream
    assert static_get("/") == (200, INDEX_HTML)

    for stream in streams:
        stream.cancel()
    web_stream.close()
    assert host.stdout().count("shutdown from open connection") == 3
    assert static_get("/") == (200, INDEX_HTML)


def test_second_server_in_the_same_process_fails_while_the_first_serves(host, clients):
    host.send("second")
    host.wait_for("failed to run vorlo", stream="stderr")
    assert host.stdout_lines() == ADDRESS_LINES * 2
    _, token, _ = clients.assigned_viewer()
    assert list(clients.sessions()) == [token]
    assert static_get("/") == (200, INDEX_HTML)
