"""Sessions, viewer instances and their streams on a module host."""

import re
import time

import grpc

import grpc_web
import remote_pb2 as pb
from rpc_clients import identity
from rpc_status import status_of
from waiting import wait_until

ADDRESS_LINES = ["grpc listening at 0.0.0.0:9000", "frontend served at 0.0.0.0:8888"]


def new_lines(host, seen):
    """The standard output lines after the first `seen` ones."""
    return host.stdout_lines()[seen:]


def test_instance_ids_are_issued_from_1_and_reused_after_disconnect(host, clients):
    _, token, first = clients.assigned_viewer()
    assert re.fullmatch("[a-z]{4}", token) and first == "1"
    t = f'"{token}"'
    assert host.stdout_lines() == ADDRESS_LINES + [
        "there are 0 sessions",
        f"[viewer] new instance id for session: {t}",
        f"session {t} has 0 viewers",
        f'[viewer] connect: {t} "1"',
        f'instance "1" in session {t} connected',
    ]

    seen = len(host.stdout_lines())
    _, same_token, second = clients.assigned_viewer(token)
    assert (same_token, second) == (token, "2")
    host.wait_for(f'instance "2" in session {t} connected')
    assert new_lines(host, seen) == [
        f"[viewer] new instance id for session: {t}",
        f"session {t} has 1 viewers",
        f'[viewer] connect: {t} "2"',
        f'instance "2" in session {t} connected',
    ]

    assert clients.viewer.Disconnect(pb.ViewerDisconnectRequest(), metadata=identity(token, "1")) == pb.Empty()
    host.wait_for(f'[viewer] disconnect: {t} "1"')
    assert clients.assigned_viewer(token)[2] == "1"
    host.wait_for(f"session {t} has 1 viewers", count=2)


def test_concurrent_connects_are_issued_distinct_ids(host, clients):
    streams = [clients.open_viewer("race") for _ in range(50)]
    ids = sorted(int(next(stream).assignment.instance_id.id) for stream in streams)
    assert ids == list(range(1, 51))
    assert "reconnected" not in host.stdout()
    for stream in streams:
        stream.cancel()


def test_connect_with_an_unknown_token_creates_that_session(host, clients):
    _, token, instance = clients.assigned_viewer("My Token!")
    assert (token, instance) == ("My Token!", "1")
    _, token, instance = clients.assigned_viewer("My Token!", "desk-lamp")
    assert (token, instance) == ("My Token!", "desk-lamp")
    host.wait_for('instance "desk-lamp" in session "My Token!" connected')
    assert "there are" not in host.stdout()
    listed = clients.sessions()
    assert list(listed) == ["My Token!"]
    assert sorted(v.info.instance_id.id for v in listed["My Token!"].viewers) == ["1", "desk-lamp"]


def test_get_sessions_lists_viewers_with_their_state(host, clients):
    assert clients.sessions() == {}
    before = time.time()
    _, token, _ = clients.assigned_viewer()
    clients.assigned_viewer(token)

    def connected_listing():
        info = clients.sessions()[token]
        return info if all(v.info.HasField("connected_since") for v in info.viewers) else None

    info = wait_until(connected_listing, 10, "both viewers to be CONNECTED")
    after = time.time()
    assert info.session_token.token == token
    assert list(info.controllers) == []
    assert before - 1 <= info.created_at.seconds <= after
    assert sorted(v.info.instance_id.id for v in info.viewers) == ["1", "2"]
    for viewer in info.viewers:
        assert viewer.info.session_token.token == token
        assert viewer.info.status == pb.CONNECTED
        assert before - 1 <= viewer.info.connected_since.seconds <= after


def test_identity_errors_and_unknown_viewers(host, clients):
    _, token, _ = clients.assigned_viewer()
    disconnect = clients.viewer.Disconnect
    cases = [
        ({}, grpc.StatusCode.INVALID_ARGUMENT, 'missing "session-token" metadata'),
        ({"instance": "1"}, grpc.StatusCode.INVALID_ARGUMENT, 'missing "session-token" metadata'),
        ({"token": token}, grpc.StatusCode.INVALID_ARGUMENT, 'missing "instance-id" metadata'),
        ({"token": "none", "instance": "1"}, grpc.StatusCode.NOT_FOUND, 'session "none" does not exist'),
        ({"token": "", "instance": "1"}, grpc.StatusCode.NOT_FOUND, 'session "" does not exist'),
        ({"token": token, "instance": "9"}, grpc.StatusCode.NOT_FOUND, 'viewer instance "9" does not exist'),
    ]
    for who, status, message in cases:
        got = status_of(lambda: disconnect(pb.ViewerDisconnectRequest(), metadata=identity(**who), timeout=10))
        assert got == (status, message), who

    assert disconnect(pb.ViewerDisconnectRequest(), metadata=identity(token, "1")) == pb.Empty()
    assert status_of(lambda: disconnect(pb.ViewerDisconnectRequest(), metadata=identity(token, "1"))) == (
        grpc.StatusCode.NOT_FOUND, 'viewer instance "1" does not exist')
    assert list(clients.sessions()[token].viewers) == []
    assert host.stdout().count("[viewer] disconnect:") == 1


def test_calls_that_change_nothing(host, clients):
    update = clients.viewer.UpdateSubscription
    assert update(pb.UpdateSubscriptionRequest(), metadata=identity("qq", "5")) == pb.Empty()
    assert status_of(lambda: update(pb.UpdateSubscriptionRequest(), metadata=identity(instance="5"))) == (
        grpc.StatusCode.INVALID_ARGUMENT, 'missing "session-token" metadata')

    disconnect = clients.controller.Disconnect
    assert disconnect(pb.ControllerDisconnectRequest(), metadata=identity("abcd", "1")) == pb.Empty()
    assert status_of(lambda: disconnect(pb.ControllerDisconnectRequest(), metadata=identity("abcd"))) == (
        grpc.StatusCode.INVALID_ARGUMENT, 'missing "instance-id" metadata')

    assert host.stdout_lines() == ADDRESS_LINES + [
        'update subscription: "qq" "5"', '[controller] disconnect: "abcd" "1"']
    assert clients.sessions() == {}


def test_viewer_flow_over_grpc_web(host):
    first = grpc_web.open_call("/proto.grpc.RemoteViewer/Connect")
    assignment = pb.ViewerUpdate.FromString(first.next_message()).assignment
    token = assignment.session_token.token
    second = grpc_web.open_call("/proto.grpc.RemoteViewer/Connect", headers=[("session-token", token)])
    assert pb.ViewerUpdate.FromString(second.next_message()).assignment.instance_id.id == "2"

    response, messages = grpc_web.call("/proto.grpc.RemoteViewer/Disconnect",
                                       headers=[("session-token", token), ("instance-id", "2")])
    assert (response.grpc_status, messages) == (0, [b""])
    response, messages = grpc_web.call("/proto.grpc.RemoteController/GetSessions")
    [info] = pb.Sessions.FromString(messages[0]).sessions
    assert [v.info.instance_id.id for v in info.viewers] == ["1"]
    assert first.trailers == {} and second.trailers == {}
    first.close()
    second.close()


def test_a_grpc_web_viewer_whose_first_connection_closed_streams_on_its_new_one(host):
    """Waits for the first heartbeat (about 5 s). The viewer's tasks keep working
    where its first connection did; its updates must now reach another one."""
    first = grpc_web.open_call("/proto.grpc.RemoteViewer/Connect")
    assignment = pb.ViewerUpdate.FromString(first.next_message()).assignment
    first.close()
    identity_headers = [("session-token", assignment.session_token.token),
                        ("instance-id", assignment.instance_id.id)]
    second = grpc_web.open_call("/proto.grpc.RemoteViewer/Connect", headers=identity_headers)
    host.wait_for("reconnected")
    update = pb.ViewerUpdate.FromString(second.next_message())
    assert update.WhichOneof("update") == "heartbeat" and update.heartbeat.seq == 0
    second.close()


def test_reconnect_takes_over_the_stream_and_heartbeats_continue(host, clients):
    """Waits through three heartbeats (about 15 s)."""
    old_stream, token, instance = clients.assigned_viewer()
    assert next(old_stream).heartbeat.seq == 0

    new_stream = clients.open_viewer(token, instance)
    assert list(old_stream) == [] and old_stream.code() == grpc.StatusCode.OK
    host.wait_for("exiting")
    t = f'"{token}"'
    assert host.stdout_lines()[-3:] == [
        f'[viewer] connect: {t} "1"', f'instance "1" in session {t} reconnected', "exiting"]

    update = next(new_stream)
    assert update.WhichOneof("update") == "heartbeat" and update.heartbeat.seq == 1

    # The client goes away: the next heartbeat fails and the record shows it.
    new_stream.cancel()

    def disconnected_viewer():
        [viewer] = clients.sessions()[token].viewers
        return viewer if viewer.info.status == pb.DISCONNECTED else None

    viewer = wait_until(disconnected_viewer, 10, "the failed heartbeat")
    assert not viewer.info.HasField("connected_since")
