"""Session and viewer limits and the viewer timeout, on the test server with a chosen configuration."""

import socket

import grpc

import grpc_web
import remote_pb2 as pb
from rpc_clients import Clients, identity
from rpc_status import status_of
from server_process import start_host


def test_session_limit_applies_to_generated_tokens_only(config_server, clients):
    config_server(max_sessions=2)
    tokens = [clients.assigned_viewer()[1] for _ in range(2)]
    assert status_of(lambda: clients.assigned_viewer()) == (
        grpc.StatusCode.UNAVAILABLE, "maximum number of sessions (2) exceeded")
    assert clients.assigned_viewer("mine")[1:] == ("mine", "1")
    listed = clients.sessions()
    assert sorted(listed) == sorted(tokens + ["mine"])
    assert all(len(info.viewers) == 1 for info in listed.values())


def test_viewer_limit_applies_to_issued_ids_only(config_server, clients):
    config_server(max_viewers=1)
    _, token, _ = clients.assigned_viewer()
    assert status_of(lambda: clients.assigned_viewer(token)) == (
        grpc.StatusCode.UNAVAILABLE, "maximum number of viewers (1) exceeded")
    assert clients.assigned_viewer(token, "my-own-id")[2] == "my-own-id"
    assert sorted(v.info.instance_id.id for v in clients.sessions()[token].viewers) == ["1", "my-own-id"]


def test_vanished_viewers_are_dropped_after_the_timeout(config_server, clients):
    """The heartbeats at 5 s are delivered; those at 10 s fail and end both viewer tasks.

    The second viewer was disconnected first: its stream still gets heartbeats,
    and its task finds no record left to remove.
    """
    server = config_server(viewer_timeout=1)
    kept, token, _ = clients.assigned_viewer()
    dropped, _, _ = clients.assigned_viewer(token)
    assert clients.viewer.Disconnect(pb.ViewerDisconnectRequest(), metadata=identity(token, "2")) == pb.Empty()
    assert next(kept).heartbeat.seq == 0 and next(dropped).heartbeat.seq == 0
    kept.cancel()
    dropped.cancel()

    server.wait_for(f'removed "{token}" "1"', stream="stderr", timeout=15)
    server.wait_for(f'failed to remove "{token}" "2"', stream="stderr", timeout=15)
    errors = server.stderr().splitlines()
    for instance, outcome in (("1", "removed"), ("2", "failed to remove")):
        who = f'"{token}" "{instance}"'
        assert errors.index(f"can no longer send to {who}") < errors.index(f"{outcome} {who}")
    assert list(clients.sessions()[token].viewers) == []


def test_hundreds_of_vanishing_viewers_leave_no_record(config_server):
    """100 viewers over HTTP/2 and 100 over gRPC-Web connect at once and vanish together.

    They bring their own ids: ids the server issues are not reserved until the
    viewer is stored, so concurrent Connects may be given the same one.
    """
    server = config_server(viewer_timeout=1)
    token = "mass"
    channels = [Clients() for _ in range(2)]
    sockets = []
    try:
        streams = [channels[i % 2].open_viewer(token, f"h{i}") for i in range(100)]
        web_streams = [grpc_web.open_call("/proto.grpc.RemoteViewer/Connect",
                                          headers=[("session-token", token), ("instance-id", f"w{i}")])
                       for i in range(100)]
        sockets = [stream.sock for stream in web_streams]
        ids = [next(stream).assignment.instance_id.id for stream in streams]
        ids += [pb.ViewerUpdate.FromString(stream.next_message()).assignment.instance_id.id
                for stream in web_streams]
        assert ids == [f"h{i}" for i in range(100)] + [f"w{i}" for i in range(100)]
        assert len(channels[0].sessions()[token].viewers) == 200

        for stream in streams:
            stream.cancel()
        for sock in sockets:
            sock.shutdown(socket.SHUT_RDWR)
            sock.close()

        server.wait_for("removed", count=200, stream="stderr", timeout=30)
        assert "failed to remove" not in server.stderr()
        assert list(channels[0].sessions()[token].viewers) == []
        assert channels[1].assigned_viewer(token)[2] == "1"
    finally:
        for opened in channels:
            opened.close()
        for sock in sockets:
            sock.close()


def test_a_host_sets_the_limits_as_server_keywords(run_dir, clients):
    host = start_host(str(run_dir), max_sessions=1, max_viewers=1, viewer_timeout=1)
    try:
        stream, token, _ = clients.assigned_viewer()
        assert status_of(lambda: clients.assigned_viewer()) == (
            grpc.StatusCode.UNAVAILABLE, "maximum number of sessions (1) exceeded")
        assert status_of(lambda: clients.assigned_viewer(token)) == (
            grpc.StatusCode.UNAVAILABLE, "maximum number of viewers (1) exceeded")
        # Heartbeat 0 is delivered at 5 s; the one at 10 s fails and, past one second, drops the viewer.
        assert next(stream).heartbeat.seq == 0
        stream.cancel()
        host.wait_for(f'removed "{token}" "1"', stream="stderr", timeout=15)
    finally:
        host.close()
