import grpc
import pytest

import sound
from rpc import Controller, ViewerStream
from vorlo_server import start_module_host


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """The vorlo module behind a Python host; one per test file, so the
    analyzers a file starts (they never stop) do not outlive it."""
    host = start_module_host(str(tmp_path_factory.mktemp("root")))
    yield host
    host.close()


@pytest.fixture(scope="module")
def channel(server):
    with grpc.insecure_channel(server.address) as opened:
        yield opened


class Session:
    """A session made by a viewer's Connect, with the controller's input stream."""

    def __init__(self, channel):
        self.channel = channel
        self.viewer = ViewerStream(channel)
        self.token = self.viewer.token
        self.controller = Controller(channel, self.token)
        self.input = self.controller.add_input()


@pytest.fixture
def open_session(channel):
    """Opens sessions with an input stream; their viewers are closed afterwards."""
    opened = []

    def open_one():
        session = Session(channel)
        opened.append(session)
        return session

    yield open_one
    for session in opened:
        session.viewer.close()


@pytest.fixture(scope="session")
def sounds(tmp_path_factory):
    folder = tmp_path_factory.mktemp("sounds")
    return {
        "tone 0.5": sound.make_tone(str(folder / "tone-05.wav"), 30, 0.5),
        "tone 0.2": sound.make_tone(str(folder / "tone-02.wav"), 30, 0.2),
        "noise 0.9": sound.make_noise(str(folder / "noise-09.wav"), 30, 0.9),
        # A thump every 0.6 s: 100 beats per minute.
        "clicks 100 BPM": sound.make_click_track(str(folder / "clicks-100.wav"), 0.6, 40),
    }


@pytest.fixture
def player():
    playing = sound.Player()
    yield playing
    playing.stop()
