"""vorlo-server run as a person would: its help, scene files good and bad, and
a scene that lights LEDs on an emulated microcontroller right after start."""

import os
import socket
import subprocess
import urllib.request

import grpc
import pytest

import remote_pb2
import remote_pb2_grpc
from led_firmware import LedFirmware
from vorlo_server import MODULE_PORT, PYTHON, SOURCE_DIR, ServerProcess, child_env
from waiting import wait_until

HOST = os.path.join(SOURCE_DIR, "host", "vorlo-server")
INDEX_HTML = b"<!doctype html><title>vorlo-server test page</title>\n"

SCENE = """\
# Two analyzers on the default input; the LEDs follow the spectral one.
session = "home"

[[inputs]]
name = "room"

[[analyzers]]
name = "colours"
input = "room"
kind = "spectral"

[[analyzers]]
name = "tempo"
input = "room"
kind = "bpm"

[[lights]]
analyzer = "colours"
serial_port = "PORT"
strips = [{ pin = 5, num_lights = 60 }]
"""


@pytest.fixture
def frontend(tmp_path):
    folder = tmp_path / "frontend"
    folder.mkdir()
    (folder / "index.html").write_bytes(INDEX_HTML)
    return str(folder)


def write_scene(tmp_path, text):
    path = tmp_path / "scene.toml"
    path.write_text(text)
    return str(path)


def run_to_end(*args, env=None):
    return subprocess.run([PYTHON, HOST, *args], capture_output=True, text=True, timeout=60,
                          env=env or child_env())


def test_help_says_where_the_frontend_is_and_names_the_options():
    done = run_to_end("--help")
    assert done.returncode == 0, done.stderr
    text = " ".join(done.stdout.split())
    for part in ("frontend on port 8888", "(default: /usr/share/vorlo/www/build)", "--scene FILE",
                 "--max-sessions N", "(default: 1000)", "--max-viewers N", "--viewer-timeout SECONDS",
                 "/usr/share/doc/vorlo/examples/scene.toml"):
        assert part in text


NETWORK_LIGHTS = """
[[lights]]
analyzer = "colours"
effect = "spectrum"
brightness = 0.5
network = { protocol = "ddp", host = "127.0.0.1", pixel_count = 150 }
"""


@pytest.mark.parametrize("old, new, error", [
    ('name = "room"', "name = room", ":5:8: Invalid value"),
    ('session = "home"', 'sesion = "home"', ":2: sesion: unknown key (known here: analyzers, inputs, lights, session)"),
    ('session = "home"', 'session = "a b "', ":2: session: must be printable ASCII, without spaces at either end"),
    ('kind = "bpm"', 'kind = "fft"', ":15: analyzers[2].kind: must be one of spectral, bpm, not 'fft'"),
    ('kind = "bpm"', "", ":12: analyzers[2].kind: missing"),
    ('input = "room"\nkind = "bpm"', 'input = "hall"\nkind = "bpm"', ":14: analyzers[2].input: no input is named 'hall'"),
    ('kind = "bpm"', 'kind = "spectral"', ":12: analyzers[2]: the same spectral analyzer of 'room' as analyzers[1]"),
    ('analyzer = "colours"', 'analyzer = "tempo"', ":18: lights[1].analyzer: lights follow a spectral analyzer, "
                                                   "and 'tempo' is a bpm analyzer"),
    ("num_lights = 60", 'num_lights = "60"', ":20: lights[1].strips[1].num_lights: must be a whole number, not str"),
    ("pin = 5", "pin = 256", ":20: lights[1].strips[1].pin: must be from 0 to 255, not 256"),
    ("strips = [{ pin = 5, num_lights = 60 }]", "strips = []", ":20: lights[1].strips: serial lights need at least one strip"),
    ("strips = [{ pin = 5, num_lights = 60 }]", 'effect = "scroll"\nstrips = [{ pin = 5, num_lights = 60 }]',
     ":20: lights[1].effect: serial lights show only 'level'"),
    ('serial_port = "PORT"', 'serial_port = "PORT"\nnetwork = { protocol = "ddp", host = "h", pixel_count = 1 }',
     ":17: lights[1]: give either serial_port or network"),
    ("{ pin = 5, num_lights = 60 }]\n", "{ pin = 5, num_lights = 60 }]\n" + NETWORK_LIGHTS.replace("0.5", "1.5"),
     ":25: lights[2].brightness: must be from 0 to 1, not 1.5"),
    ("{ pin = 5, num_lights = 60 }]\n", "{ pin = 5, num_lights = 60 }]\n" + NETWORK_LIGHTS.replace("150", "0"),
     ":26: lights[2].network.pixel_count: must be from 1 to 100000, not 0"),
])
def test_a_bad_scene_is_refused_with_its_line_before_the_server_starts(tmp_path, frontend, old, new, error):
    assert old in SCENE
    path = write_scene(tmp_path, SCENE.replace(old, new, 1))
    done = run_to_end("--frontend", frontend, "--scene", path)
    assert (done.returncode, done.stderr) == (1, f"vorlo-server: {path}{error}\n")
    assert done.stdout == ""


def test_a_missing_scene_file_is_named(tmp_path, frontend):
    done = run_to_end("--frontend", frontend, "--scene", str(tmp_path / "none.toml"))
    assert (done.returncode, done.stderr) == (
        1, f"vorlo-server: cannot read the scene {tmp_path / 'none.toml'}: No such file or directory\n")


def test_a_busy_port_is_named_before_the_server_starts(frontend):
    with socket.socket() as taken:
        taken.bind(("0.0.0.0", MODULE_PORT))
        taken.listen()
        done = run_to_end("--frontend", frontend)
    assert (done.returncode, done.stderr) == (1, "vorlo-server: port 9000 is in use (is another vorlo server running?)\n")
    assert done.stdout == ""


def test_a_scene_is_built_at_start_and_lights_the_leds(tmp_path, frontend):
    firmware = LedFirmware()
    path = write_scene(tmp_path, SCENE.replace("PORT", firmware.port_path))
    server = ServerProcess([PYTHON, HOST, "--frontend", frontend, "--scene", path], str(tmp_path), MODULE_PORT,
                           child_env())
    try:
        server.wait_for_output(f'scene {path} built in session "home"')
        # The controller waits for ten silent seconds after the handshake before it configures.
        wait_until(lambda: len(firmware.colors()) >= 10, 40, "colours on the LED line")
        with grpc.insecure_channel(server.address) as channel:
            sessions = remote_pb2_grpc.RemoteControllerStub(channel).GetSessions(remote_pb2.GetSessionsRequest(),
                                                                                 timeout=10)
        with urllib.request.urlopen("http://127.0.0.1:8888/", timeout=10) as page:
            assert page.read() == INDEX_HTML
    finally:
        server.close()
        firmware.close()
    assert server.process.returncode == 0, server.stderr()

    assert firmware.configuration() == (1, [(5, 60)])
    assert firmware.colors()[:5] == [(0, 0, 0)] * 5
    [home] = sessions.sessions
    assert home.session_token.token == "home"
    assert [(v.info.instance_id.id, v.info.status) for v in home.viewers] == [("vorlo-server", remote_pb2.CONNECTED)]
    built = [line for line in server.stdout().splitlines() if line.startswith("scene")]
    assert built == ["scene: built inputs[1] 'room'", "scene: built analyzers[1] 'colours'",
                     "scene: built analyzers[2] 'tempo'", "scene: built lights[1]",
                     f'scene {path} built in session "home"']


@pytest.mark.parametrize("options, runtime_dir, scene, error", [
    # Without a session token the viewer's Connect creates a session, and none may be created.
    (["--max-sessions", "0"], None, '[[inputs]]\nname = "room"\n',
     ": session: UNAVAILABLE: maximum number of sessions (0) exceeded"),
    # No sound server: the default capture device cannot be opened.
    ([], "empty", 'session = "s"\n\n[[inputs]]\nname = "room"\n',
     ":3: inputs[1] 'room': INTERNAL: failed to create input stream"),
])
def test_a_scene_the_server_refuses_stops_it(tmp_path, frontend, options, runtime_dir, scene, error):
    env = child_env()
    if runtime_dir is not None:
        env["XDG_RUNTIME_DIR"] = str(tmp_path / runtime_dir)
        os.mkdir(env["XDG_RUNTIME_DIR"])
    path = write_scene(tmp_path, scene)
    done = run_to_end("--frontend", frontend, "--scene", path, *options, env=env)
    assert (done.returncode, done.stderr.splitlines()[-1]) == (
        1, f"vorlo-server: the scene could not be built, so the server stops: {path}{error}")
    assert "grpc listening at 0.0.0.0:9000" in done.stdout
