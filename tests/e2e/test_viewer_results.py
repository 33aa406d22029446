"""A controller builds a session's audio graph and subscribes viewers; the
viewers' streams carry the live analysis results."""

import statistics
import time

import remote_pb2
from grpc_web_stream import GrpcWebStream
from rpc import Controller, analysis_update


def settle(seconds):
    """Waits `seconds` and returns the monotonic time at which the wait began."""
    began = time.monotonic()
    time.sleep(seconds)
    return began


def median_peak(updates):
    return statistics.median(update.result.spectral.peak for update in updates)


def test_spectral_results_follow_the_played_level(open_session, player, sounds):
    session = open_session()
    assert session.input.host == "ALSA"
    assert session.input.backend and session.input.device
    spectral = session.controller.add_analyzer("spectral", session.input)
    assert spectral.name == "SpectralAnalyzer"
    assert spectral.input == session.input

    player.play(sounds["tone 0.5"])
    session.controller.subscribe(session.viewer.instance_id, spectral)
    time.sleep(1.0)
    loud_began = settle(2.0)
    player.play(sounds["tone 0.2"])
    time.sleep(0.5)
    soft_began = settle(1.0)
    player.stop()
    time.sleep(0.5)
    silent_began = settle(1.0)

    updates = session.viewer.analysis_updates()
    # One counter per subscription, from 0 and without gaps; 0 is not written.
    assert [update.index for update in updates] == list(range(len(updates)))
    assert 1 not in updates[0].wire_fields
    assert all(update.wire_fields[0] == 1 for update in updates[1:])
    for update in updates:
        assert update.result.window_size == 2048
        assert update.result.WhichOneof("result") == "spectral"
        assert update.result.spectral.num_bands == 24
        assert len(update.result.spectral.bands) == 24

    loud = [u for u in updates if loud_began <= u.received_at < loud_began + 2.0]
    assert 40 * 2.0 <= len(loud) <= 80 * 2.0, f"{len(loud) / 2.0} results per second"
    assert abs(median_peak(loud) - 0.5) < 0.02
    soft = [u for u in updates if soft_began <= u.received_at < soft_began + 1.0]
    assert abs(median_peak(soft) - 0.2) < 0.02
    silent = [u for u in updates if silent_began <= u.received_at]
    assert median_peak(silent) < 0.01


def test_a_grpc_web_viewer_receives_the_same_results(server, channel):
    web = GrpcWebStream(server.port, "/proto.grpc.RemoteViewer/Connect")
    try:
        flags, payload = web.next_frame(timeout=10)
        assert flags == 0x00
        assignment = remote_pb2.ViewerUpdate.FromString(payload).assignment
        controller = Controller(channel, assignment.session_token.token)
        spectral = controller.add_analyzer("spectral", controller.add_input())
        controller.subscribe(assignment.instance_id.id, spectral)

        updates = []
        deadline = time.monotonic() + 2.0
        while time.monotonic() < deadline:
            frame = web.next_frame(timeout=deadline - time.monotonic())
            if frame is None:
                break
            flags, payload = frame
            assert flags == 0x00, "the stream ended early"
            update = analysis_update(payload, time.monotonic())
            if update:
                updates.append(update)
    finally:
        web.close()
    assert len(updates) >= 40 * 2.0 * 0.75
    assert [update.index for update in updates] == list(range(len(updates)))
    assert all(len(update.result.spectral.bands) == 24 for update in updates)


def test_two_subscriptions_deliver_every_result_twice_with_their_own_counters(open_session, player, sounds):
    session = open_session()
    spectral = session.controller.add_analyzer("spectral", session.input)
    # Noise: every window differs, so a result's content identifies it.
    player.play(sounds["noise 0.9"])
    session.controller.subscribe(session.viewer.instance_id, spectral)
    session.controller.subscribe(session.viewer.instance_id, spectral)
    time.sleep(2.0)
    updates = session.viewer.analysis_updates()

    # The stream interleaves two gapless counters, each from 0.
    expected = [0, 0]
    for update in updates:
        assert update.index in expected, f"index {update.index} where {expected} was due"
        expected[expected.index(update.index)] += 1
    assert min(expected) >= 60

    copies = {}
    for update in updates:
        content = update.result.spectral.SerializeToString()
        copies.setdefault(content, []).append(update.index)
    # Both copies of a result carry indices a fixed distance apart: the
    # second subscription began that many results after the first.
    twice = [indices for indices in copies.values() if len(indices) == 2]
    assert len(twice) >= 0.9 * len(updates) / 2
    assert len({abs(a - b) for a, b in twice}) == 1
    assert all(len(indices) <= 2 for indices in copies.values())
