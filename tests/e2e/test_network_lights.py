"""Lights on network pixel controllers: DDP into a display and E1.31 into a
receiver, both written from the protocols' published descriptions; the
session's listing of its lights, their disconnection and their preview."""

import time

import grpc
import pytest

import remote_pb2 as pb
from ddp_receiver import DdpDisplay
from e131_receiver import E131Receiver
from waiting import wait_until


def lit(frame):
    return any(frame)


def pixels(frame):
    return [tuple(frame[i:i + 3]) for i in range(0, len(frame), 3)]


def test_ddp_frames_follow_a_tone_and_end_dark(open_session, player, sounds):
    display = DdpDisplay(1000)
    try:
        session = open_session()
        spectral = session.controller.add_analyzer("spectral", session.input)
        session.controller.connect_network_lights(spectral, "DDP", display.host, display.port, pixel_count=1000)
        target = f"ddp:127.0.0.1:{display.port}"
        wait_until(lambda: len(display.frames()) >= 10, 10, "frames while nothing plays")
        quiet = display.frames()

        onset = time.monotonic()
        player.play(sounds["tone 0.5"])
        first_lit = wait_until(lambda: next((at for at, frame in display.frames(onset) if lit(frame)), None), 10,
                               "a lit frame after the tone's onset")
        time.sleep(1.0)
        toned = display.frames(first_lit)
        listed = session.controller.lights()

        session.controller.disconnect_lights(target)
        answered_at = time.monotonic()
        time.sleep(0.3)
        frames = display.frames()
        packets = display.packets()
        listed_after = session.controller.lights()
        with pytest.raises(grpc.RpcError) as again:
            session.controller.disconnect_lights(target)
    finally:
        display.close()

    assert all(frame == bytes(3000) for _, frame in quiet)
    # About one frame per result, every pixel the level colour: a 440 Hz tone lights the low bands, red.
    assert 45 <= len(toned) <= 75, len(toned)
    assert all(lit(frame) for _, frame in toned[1:])
    for _, frame in toned[1:]:
        colors = set(pixels(frame))
        assert len(colors) == 1 and next(iter(colors))[0] > next(iter(colors))[2], colors

    # Each frame: 480 + 480 + 40 pixels at byte offsets 0, 1440 and 2880, pushed by its last packet.
    assert all(p.version == 1 and p.data_type == 0x0B and p.destination == 1 and not p.timecode for p in packets)
    layout = [(p.offset, len(p.data), p.push) for p in packets]
    assert layout == [(0, 1440, False), (1440, 1440, False), (2880, 120, True)] * (len(packets) // 3)
    sequences = [p.sequence for p in packets]
    assert all(b == a % 15 + 1 for a, b in zip(sequences, sequences[1:])), sequences[:40]

    info = listed[target]
    assert (info.state, info.effect, info.pixel_count, info.error) == (pb.LIGHTS_RUNNING, pb.LIGHTS_EFFECT_LEVEL,
                                                                        1000, "")
    assert info.analyzer == spectral and info.frames_sent >= len(quiet)
    # Disconnecting leaves the display dark and answers once the last frame is out.
    assert frames[-1][1] == bytes(3000)
    assert all(at <= answered_at + 0.2 for at, _ in frames)
    assert target not in listed_after
    assert (again.value.code(), again.value.details()) == (grpc.StatusCode.NOT_FOUND, f"no lights {target} found")


def test_the_preview_shows_exactly_the_frames_sent(open_session, player, sounds):
    display = DdpDisplay(300)
    try:
        session = open_session()
        spectral = session.controller.add_analyzer("spectral", session.input)
        player.play(sounds["noise 0.9"])
        session.controller.connect_network_lights(spectral, "DDP", display.host, display.port, pixel_count=300,
                                                  effect="LIGHTS_EFFECT_SPECTRUM", brightness=0.5)
        target = f"ddp:127.0.0.1:{display.port}"
        with pytest.raises(grpc.RpcError) as no_viewer:
            session.controller.subscribe_to_lights("no-such-viewer", target)
        session.controller.subscribe_to_lights(session.viewer.instance_id, target)
        wait_until(lambda: session.viewer.lights_frames(), 10, "a preview frame")
        began = time.monotonic()
        time.sleep(2.0)
        previews = session.viewer.lights_frames(began)
        sent = {frame for _, frame in display.frames()}
        session.controller.disconnect_lights(target)
        time.sleep(0.3)
        after = session.viewer.lights_frames(time.monotonic())
        time.sleep(0.3)
        later = session.viewer.lights_frames(time.monotonic() - 0.3)
    finally:
        display.close()

    assert (no_viewer.value.code(), no_viewer.value.details()) == (grpc.StatusCode.NOT_FOUND,
                                                                   'no viewer instance "no-such-viewer" found')
    # At most 30 a second, each one a frame the display was sent, half as bright as full.
    assert 40 <= len(previews) <= 61, len(previews)
    assert all(frame.target == target and len(frame.rgb) == 900 for _, frame in previews)
    assert all(frame.rgb in sent for _, frame in previews)
    assert all(max(frame.rgb) <= 128 for _, frame in previews) and any(lit(frame.rgb) for _, frame in previews)
    # The spectrum effect colours the strip from red at its start to violet at its end.
    assert len({pixel for _, frame in previews for pixel in pixels(frame.rgb)}) > 50
    assert after == [] and later == []


def test_e131_fills_consecutive_universes_and_ends_its_stream(open_session, player, sounds):
    receiver = E131Receiver()
    try:
        session = open_session()
        spectral = session.controller.add_analyzer("spectral", session.input)
        player.play(sounds["tone 0.5"])
        session.controller.connect_network_lights(spectral, "E131", receiver.host, receiver.port, pixel_count=400,
                                                  universe=7)
        target = f"e131:127.0.0.1:{receiver.port}/7"
        wait_until(lambda: any(lit(p.slots) for p in receiver.packets()), 10, "lit universes")
        time.sleep(0.5)
        session.controller.disconnect_lights(target)
        time.sleep(0.2)
        packets = receiver.packets()
    finally:
        receiver.close()

    assert {p.universe for p in packets} == {7, 8, 9}
    assert all(p.source_name == "vorlo" and p.priority == 100 and p.start_code == 0 for p in packets)
    assert len({p.cid for p in packets}) == 1 and packets[0].cid[6] >> 4 == 4  # one random (version 4) CID
    for universe, slots in ((7, 510), (8, 510), (9, 180)):
        stream = [p for p in packets if p.universe == universe]
        assert all(len(p.slots) == slots for p in stream)
        sequences = [p.sequence for p in stream]
        assert all(b == (a + 1) % 256 for a, b in zip(sequences, sequences[1:])), universe
        # The stream ends with a black frame, then three packets saying so.
        assert [p.terminated for p in stream[-4:]] == [False, True, True, True]
        assert all(not any(p.slots) for p in stream[-4:])
        assert not any(p.terminated for p in stream[:-3])


def test_a_lights_target_is_listed_once_and_a_failed_port_says_why(open_session):
    display = DdpDisplay(10)
    try:
        session = open_session()
        spectral = session.controller.add_analyzer("spectral", session.input)
        for effect in ("LIGHTS_EFFECT_LEVEL", "LIGHTS_EFFECT_ENERGY"):
            session.controller.connect_network_lights(spectral, "DDP", display.host, display.port, pixel_count=10,
                                                      effect=effect)
        port = "/nonexistent/vorlo-e2e-tty"
        session.controller.connect_lights(port, [(5, 60)], spectral)
        ddp_target, serial_target = f"ddp:127.0.0.1:{display.port}", f"serial:{port}"

        def settled():
            listed = session.controller.lights()
            states = {target: info.state for target, info in listed.items()}
            return states == {ddp_target: pb.LIGHTS_RUNNING, serial_target: pb.LIGHTS_FAILED} and listed

        listed = wait_until(settled, 10, "the replaced DDP lights to run and the serial lights to fail")
    finally:
        display.close()

    ddp = listed[ddp_target]
    assert (ddp.effect, ddp.pixel_count) == (pb.LIGHTS_EFFECT_ENERGY, 10)
    failed = listed[serial_target]
    assert (failed.error, failed.pixel_count, failed.frames_sent) == (
        "serial port is not available: No such file or directory", 1, 0)
