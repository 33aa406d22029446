"""Faults of the sound server under a running server, on a PulseAudio of the
test's own: a hung server costs the calls that need it a deadline and nobody
else anything; a server that dies ends the captures on it, which shows in the
session, and the session can build them again."""

import threading
import time

import grpc
import pytest

from graph_calls import get_sessions_seconds_over_grpc, get_sessions_seconds_over_grpc_web, graph_session
from own_sound_server import OwnSoundServer
from rpc_status import status_of
from vorlo_server import start_module_host

FRESH_ANSWER_SECONDS = 0.1
DID_NOT_ANSWER = (grpc.StatusCode.UNAVAILABLE, "audio device did not answer")


@pytest.fixture
def sound(tmp_path):
    server = OwnSoundServer(str(tmp_path / "pulse"))
    yield server
    server.stop()


@pytest.fixture
def vorlo(tmp_path, sound):
    host = start_module_host(str(tmp_path / "root"), env={"XDG_RUNTIME_DIR": sound.folder})
    yield host
    host.close()


@pytest.fixture
def session(vorlo):
    with graph_session(vorlo.address) as opened:
        yield opened


def assert_fresh_answers(channel):
    """GetSessions answers at once over both transports."""
    for _ in range(3):
        assert get_sessions_seconds_over_grpc(channel) < FRESH_ANSWER_SECONDS
        assert get_sessions_seconds_over_grpc_web() < FRESH_ANSWER_SECONDS


def test_a_hung_sound_server_costs_only_the_calls_that_need_it(sound, session):
    channel, _, controller = session
    sound.hang()
    outcomes = {}

    def call(name, fn):
        began = time.monotonic()
        outcomes[name] = (status_of(fn), time.monotonic() - began)

    # Three captures and a listing wait on the hung server at once.
    calls = [threading.Thread(target=call, args=(f"input {n}", controller.add_input)) for n in range(3)]
    calls.append(threading.Thread(target=call, args=("devices", controller.devices)))
    for thread in calls:
        thread.start()
    time.sleep(0.5)
    while any(thread.is_alive() for thread in calls):
        assert_fresh_answers(channel)
        time.sleep(0.2)

    for name, (status, seconds) in outcomes.items():
        assert status == DID_NOT_ANSWER, name
        assert 4.5 < seconds < 7.0, (name, seconds)
    assert not controller.session_info().inputs

    # Once the server answers again, so does the capture; devices the
    # abandoned calls opened late are dropped, not added.
    sound.resume()
    source = controller.add_input()
    time.sleep(1.0)
    assert list(controller.session_info().inputs) == [source]


def test_a_dying_sound_server_ends_its_captures_and_the_session_builds_them_again(sound, session, vorlo):
    channel, viewer, controller = session
    source = controller.add_input()
    analyzer = controller.add_analyzer("spectral", source)
    controller.subscribe(viewer.instance_id, analyzer)
    time.sleep(1.0)
    assert len(viewer.analysis_updates(since=time.monotonic() - 0.5)) > 10

    sound.kill()
    time.sleep(1.0)
    # Nothing is computed from the last window any more.
    assert viewer.analysis_updates(since=time.monotonic() - 0.5) == []
    assert_fresh_answers(channel)
    info = controller.session_info()
    stopped = {node.WhichOneof("node"): node for node in info.stopped}
    assert set(stopped) == {"input", "analyzer"}
    assert stopped["input"].input == source
    assert stopped["input"].reason.startswith("an error occurred on stream: ")
    assert stopped["analyzer"].analyzer == analyzer
    assert stopped["analyzer"].reason == "its input stopped"
    assert vorlo.stderr().count("an error occurred on stream: ") == 1
    # Building on a stopped input is refused with what to do.
    assert status_of(lambda: controller.add_analyzer("bpm", source)) == (
        grpc.StatusCode.FAILED_PRECONDITION, "input [INPUT,alsa,ALSA,default] has stopped: add it again")

    sound.start()
    assert controller.add_input() == source
    assert controller.add_analyzer("spectral", source) == analyzer
    controller.subscribe(viewer.instance_id, analyzer)
    time.sleep(1.0)
    assert len(viewer.analysis_updates(since=time.monotonic() - 0.5)) > 10
    info = controller.session_info()
    assert not info.stopped
    assert (list(info.inputs), list(info.analyzers)) == ([source], [analyzer])
