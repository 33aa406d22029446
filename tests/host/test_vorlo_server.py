"""vorlo-server run as a person would: its help, scene files good and bad,
scenes that light LEDs on an emulated microcontroller and a DDP display right
after start, and scenes that come back when their devices do."""

import os
import socket
import subprocess
import time
import urllib.request

import grpc
import pytest

import remote_pb2
import remote_pb2_grpc
import sound
from ddp_receiver import DdpDisplay
from led_firmware import LedFirmware
from own_sound_server import OwnSoundServer
from vorlo_host.scene import load_scene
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


def start_host(tmp_path, frontend, scene, env=None):
    """vorlo-server with `scene`, once it has built it; returns (server, scene path)."""
    path = write_scene(tmp_path, scene)
    server = ServerProcess([PYTHON, HOST, "--frontend", frontend, "--scene", path], str(tmp_path), MODULE_PORT,
                           env or child_env())
    try:
        server.wait_for_output(f"scene {path} built in session")
    except AssertionError:
        server.close()
        raise
    return server, path


# The host's lines and the server's own share standard output; the server
# writes each of its lines at once from its threads, as this writer does.
TORN_LINES_SCRIPT = """
import os, threading
from vorlo_host.main import log
server = threading.Thread(target=lambda: [os.write(1, b"from the server\\n") for _ in range(20000)])
server.start()
for _ in range(20000):
    log("from the host")
server.join()
"""


def test_host_lines_are_whole_beside_the_servers_own_even_unbuffered(tmp_path):
    out = tmp_path / "stdout.log"
    with open(out, "wb") as stdout:
        subprocess.run([PYTHON, "-c", TORN_LINES_SCRIPT], stdout=stdout, check=True, timeout=60,
                       env={**child_env(), "PYTHONUNBUFFERED": "1"})
    lines = out.read_text().splitlines()
    assert (lines.count("from the host"), lines.count("from the server"), len(lines)) == (20000, 20000, 40000)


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
    server, path = start_host(tmp_path, frontend, SCENE.replace("PORT", firmware.port_path))
    try:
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


def session_info(server, token):
    with grpc.insecure_channel(server.address) as channel:
        sessions = remote_pb2_grpc.RemoteControllerStub(channel).GetSessions(remote_pb2.GetSessionsRequest(),
                                                                             timeout=10).sessions
    return next(info for info in sessions if info.session_token.token == token)


def keeper_lines(server):
    """What vorlo-server said about its scene after building it."""
    after_build = server.stdout().split(" built in session ", 1)[1]
    return [line for line in after_build.splitlines() if line.startswith("scene: ")]


def lit_frames(display, since):
    return [frame for _, frame in display.frames(since) if any(frame)]


STAGE_SCENE = """\
session = "stage"

[[inputs]]
name = "stage"
device = "stage.monitor"

[[analyzers]]
name = "colours"
input = "stage"
kind = "spectral"

[[lights]]
analyzer = "colours"
effect = "spectrum"
network = {{ protocol = "ddp", host = "127.0.0.1", port = {port}, pixel_count = 30 }}
"""


@pytest.fixture
def stage_sound(tmp_path):
    """A PulseAudio of the test's own with a sink "stage" besides the default one."""
    server = OwnSoundServer(str(tmp_path / "pulse"))
    server.pactl("load-module", "module-null-sink", "sink_name=stage")
    yield server
    server.stop()


@pytest.fixture
def tone(tmp_path):
    return sound.make_tone(str(tmp_path / "tone.wav"), 30, 0.5)


@pytest.fixture
def stage(tmp_path, frontend, stage_sound):
    """vorlo-server with STAGE_SCENE, its DDP display, and the sound server it captures from."""
    display = DdpDisplay(30)
    server, _ = start_host(tmp_path, frontend, STAGE_SCENE.format(port=display.port),
                           {**child_env(), "XDG_RUNTIME_DIR": stage_sound.folder})
    yield server, display
    server.close()
    display.close()


def play_until_lit(stage_sound, display, tone):
    """Plays the tone into the stage sink until the display lights; returns the lit frames of a second."""
    onset = time.monotonic()
    playing = stage_sound.play(tone, "stage")
    try:
        wait_until(lambda: lit_frames(display, onset), 10, "lit frames after a tone into the stage sink")
        time.sleep(1.0)
        return lit_frames(display, onset)
    finally:
        playing.terminate()
        playing.wait()


def test_a_scene_captures_the_device_it_names_into_ddp_lights(stage, stage_sound, tone):
    server, display = stage
    target = f"ddp:127.0.0.1:{display.port}"
    wait_until(lambda: len(display.frames()) >= 10, 10, "frames while nothing plays")
    # The default sink is not the one the scene captures: its tone leaves the lights dark.
    since = time.monotonic()
    elsewhere = stage_sound.play(tone, "vsink")
    time.sleep(1.5)
    elsewhere.terminate()
    elsewhere.wait()
    dark = display.frames(since)
    lit = play_until_lit(stage_sound, display, tone)
    info = session_info(server, "stage")

    assert len(dark) > 30 and not any(any(frame) for _, frame in dark)
    assert len(lit) > 30
    [source] = info.inputs
    assert (source.backend, source.device) == ("alsa", "stage.monitor")
    assert [(a.name, a.input) for a in info.analyzers] == [("SpectralAnalyzer", source)]
    [lights] = info.lights
    assert (lights.target, lights.state, lights.error, lights.effect, lights.pixel_count) == (
        target, remote_pb2.LIGHTS_RUNNING, "", remote_pb2.LIGHTS_EFFECT_SPECTRUM, 30)
    assert lights.analyzer == info.analyzers[0] and not info.stopped


def test_a_scene_whose_sound_server_died_is_built_again_when_a_new_one_runs(stage, stage_sound, tone):
    server, display = stage
    stage_sound.kill()
    wait_until(lambda: "scene: building inputs[1] 'stage' again failed: " in server.stdout(), 20,
               "a try while no sound server runs")
    stopped = session_info(server, "stage")
    stage_sound.start()
    stage_sound.pactl("load-module", "module-null-sink", "sink_name=stage")
    server.wait_for_output("scene: built lights[1] again", 40)
    lit = play_until_lit(stage_sound, display, tone)
    info = session_info(server, "stage")

    # Meanwhile the server answered, and showed what had stopped.
    assert {node.WhichOneof("node") for node in stopped.stopped} == {"input", "analyzer"}
    assert len(lit) > 30
    assert not info.stopped and [lights.state for lights in info.lights] == [remote_pb2.LIGHTS_RUNNING]
    broke, *tries, input_again, analyzer_again, lights_again = keeper_lines(server)
    assert broke.startswith("scene: inputs[1] 'stage' stopped (an error occurred on stream: ")
    assert broke.endswith("): building it again in 2 s")
    # The waits grow while the device is missing.
    assert tries == [f'scene: building inputs[1] \'stage\' again failed: NOT_FOUND: no audio device "stage.monitor" '
                     f"found; next try in {wait} s" for wait in (4, 8, 16, 30, 30)[:len(tries)]] != []
    assert [input_again, analyzer_again, lights_again] == [
        "scene: built inputs[1] 'stage' again", "scene: built analyzers[1] 'colours' again",
        "scene: built lights[1] again"]


def test_lights_whose_serial_port_appears_later_light_up_then(tmp_path, frontend):
    firmware = LedFirmware()
    # The adapter's name, which the system makes once it is plugged in.
    port = tmp_path / "ttyLED"
    server, _ = start_host(tmp_path, frontend, SCENE.replace("PORT", str(port)))
    try:
        server.wait_for_output("building it again in 4 s", 10)
        failed = session_info(server, "home").lights
        port.symlink_to(firmware.port_path)
        # The controller waits for ten silent seconds after the handshake before it configures.
        wait_until(lambda: len(firmware.colors()) >= 10, 40, "colours on the LED line")
        running = session_info(server, "home").lights
    finally:
        server.close()
        firmware.close()

    missing = "serial port is not available: No such file or directory"
    assert [(l.target, l.state, l.error) for l in failed] == [(f"serial:{port}", remote_pb2.LIGHTS_FAILED, missing)]
    assert [(l.target, l.state, l.error) for l in running] == [(f"serial:{port}", remote_pb2.LIGHTS_RUNNING, "")]
    assert firmware.configuration() == (1, [(5, 60)])
    assert keeper_lines(server) == [
        f"scene: lights[1] failed ({missing}): building it again in 2 s", "scene: built lights[1] again",
        f"scene: lights[1] failed ({missing}): building it again in 4 s", "scene: built lights[1] again"]


def test_scene_lights_are_known_by_the_targets_the_server_lists(tmp_path, frontend):
    # Ports and universes left at 0 are the protocols' own; E1.31 without a host goes to a multicast group.
    networks = ('protocol = "ddp", host = "127.0.0.1"', 'protocol = "e131"',
                'protocol = "e131", host = "127.0.0.1", port = 5600, universe = 7')
    scene = SCENE.split("[[lights]]")[0] + "".join(
        f'[[lights]]\nanalyzer = "colours"\nnetwork = {{ {network}, pixel_count = 200 }}\n\n' for network in networks)
    server, path = start_host(tmp_path, frontend, scene)
    try:
        listed = {lights.target for lights in session_info(server, "home").lights}
    finally:
        server.close()
    assert listed == {entry.target for entry in load_scene(path).lights} == {
        "ddp:127.0.0.1:4048", "e131:239.255.0.1:5568/1", "e131:127.0.0.1:5600/7"}
