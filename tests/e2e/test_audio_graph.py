"""A session's audio graph steered end to end, on a PulseAudio of the test's
own with a second, 48 kHz sink: devices to pick from, capture from a chosen
monitor, the graph in GetSessions, and removal that ends the node threads and
gives everything back."""

import os
import statistics
import time

import grpc
import pytest

import sound
from graph_calls import graph_session
from own_sound_server import OwnSoundServer
from rpc import render_analyzer
from rpc_status import status_of
from sanitizer import sanitized
from vorlo_server import start_module_host
from waiting import wait_until

NODE_THREADS = ("vorlo input", "vorlo analyzer", "vorlo output")


@pytest.fixture(scope="module")
def sound_server(tmp_path_factory):
    server = OwnSoundServer(str(tmp_path_factory.mktemp("pulse")))
    yield server
    server.stop()


@pytest.fixture(scope="module")
def vorlo(tmp_path_factory, sound_server):
    # A fixed mmap threshold: glibc then gives the analyzers' large buffers
    # back when they are freed, instead of keeping them in its arenas for
    # reuse, so resident memory shows what the server itself holds on to.
    env = {"XDG_RUNTIME_DIR": sound_server.folder, "MALLOC_MMAP_THRESHOLD_": "131072"}
    host = start_module_host(str(tmp_path_factory.mktemp("root")), env=env)
    yield host
    host.close()


@pytest.fixture
def session(vorlo):
    with graph_session(vorlo.address) as (_, viewer, controller):
        yield viewer, controller


@pytest.fixture
def playing(sound_server):
    players = []

    def play(path, sink):
        players.append(sound_server.play(path, sink))

    yield play
    for player in players:
        player.terminate()
        player.wait()


def thread_names(pid):
    names = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except FileNotFoundError:
            pass
    return names


def node_threads(pid):
    """The kinds of node thread running (a node's device thread carries its name too)."""
    return sorted({name for name in thread_names(pid) if name in NODE_THREADS})


def median_peak(viewer, seconds):
    time.sleep(seconds)
    updates = viewer.analysis_updates(since=time.monotonic() - seconds)
    assert updates, "no results"
    return statistics.median(update.result.spectral.peak for update in updates)


def test_the_device_list_shows_the_monitors_with_their_rates(session):
    _, controller = session
    devices = {device.name: device for device in controller.devices()}
    for name, rate in (("vsink.monitor", 44100), ("vsink_out.monitor", 44100), ("vsink48.monitor", 48000)):
        assert devices[name].is_monitor, name
        assert (devices[name].sample_rate, devices[name].channels) == (rate, 2), name
        assert devices[name].description == "Monitor of Null Output"
    # "" opens ALSA's default device, which captures the server's default source.
    assert devices["default"].is_default and devices["vsink.monitor"].is_default
    assert not devices["vsink48.monitor"].is_default
    assert devices["null"].description and not devices["null"].is_monitor


def test_devices_are_picked_by_name_one_input_each(session):
    _, controller = session
    default = controller.add_input()
    assert (default.backend, default.device, default.host) == ("alsa", "default", "ALSA")
    assert controller.add_input("vsink48.monitor").device == "vsink48.monitor"
    refusals = [
        ("default", grpc.StatusCode.ALREADY_EXISTS, "input stream already exists"),
        ("vsink48.monitor", grpc.StatusCode.ALREADY_EXISTS, "input stream already exists"),
        ("vsink48", grpc.StatusCode.NOT_FOUND, 'no audio device "vsink48" found'),
        ("VSINK.MONITOR", grpc.StatusCode.NOT_FOUND, 'no audio device "VSINK.MONITOR" found'),
        ('a"b\n', grpc.StatusCode.NOT_FOUND, 'no audio device "a\\"b\\n" found'),
    ]
    for device, code, message in refusals:
        assert status_of(lambda: controller.add_input(device)) == (code, message), device
    assert len(controller.session_info().inputs) == 2


def test_a_monitor_hears_only_what_plays_into_its_sink(session, playing):
    viewer, controller = session
    source = controller.add_input("vsink48.monitor")
    controller.subscribe(viewer.instance_id, controller.add_analyzer("spectral", source))
    tone = sound.make_tone(os.path.join(controller_dir(), "tone.wav"), 30, 0.5)

    playing(tone, "vsink")
    time.sleep(0.5)
    assert median_peak(viewer, 1.0) < 0.01
    playing(tone, "vsink48")
    wait_until(lambda: median_peak(viewer, 0.3) > 0.4, 10, "the tone on the 48 kHz monitor")
    assert median_peak(viewer, 1.0) == pytest.approx(0.5, abs=0.03)


def test_a_click_track_reads_its_true_tempo_at_48_kHz(session, playing):
    viewer, controller = session
    source = controller.add_input("vsink48.monitor")
    controller.subscribe(viewer.instance_id, controller.add_analyzer("bpm", source))
    # A thump every 0.5 s: 120 beats per minute, played long enough to fill the ten-second window.
    playing(sound.make_click_track(os.path.join(controller_dir(), "clicks-120.wav"), 0.5, 30), "vsink48")
    playing_since = time.monotonic()
    time.sleep(12.5)
    tempi = [update.result.bpm.bpm for update in viewer.analysis_updates(since=playing_since + 11.0)]
    assert tempi, "no BPM result with a full window of clicks"
    assert set(tempi) == {120.0}, sorted(set(tempi))


def test_removal_takes_down_what_was_built_and_ends_the_node_threads(session, vorlo):
    viewer, controller = session
    source = controller.add_input()
    analyzer = controller.add_analyzer("spectral", source)
    output = controller.add_output(source)
    controller.subscribe(viewer.instance_id, analyzer)
    info = controller.session_info()
    assert (list(info.inputs), list(info.outputs), list(info.analyzers)) == ([source], [output], [analyzer])
    assert node_threads(vorlo.pid) == sorted(NODE_THREADS)

    # An analyzer goes alone: its subscriber's results stop, the input keeps capturing.
    controller.remove_analyzer(analyzer)
    removed_at = time.monotonic()
    wait_until(lambda: "vorlo analyzer" not in node_threads(vorlo.pid), 2, "the analysis thread to end")
    time.sleep(0.3)
    assert viewer.analysis_updates(since=removed_at + 0.1) == []
    assert "vorlo input" in node_threads(vorlo.pid)
    assert status_of(lambda: controller.remove_analyzer(analyzer)) == (
        grpc.StatusCode.NOT_FOUND, f"no analyzer {render_analyzer(analyzer)} found")

    # The same analyzer can be added again; removing the input takes it and the output along.
    assert controller.add_analyzer("spectral", source) == analyzer
    controller.remove_input(source)
    wait_until(lambda: node_threads(vorlo.pid) == [], 2, "every node thread to end")
    info = controller.session_info()
    assert (list(info.inputs), list(info.outputs), list(info.analyzers), list(info.stopped)) == ([], [], [], [])
    assert status_of(lambda: controller.remove_output(output)) == (
        grpc.StatusCode.NOT_FOUND, "no output (Some(AudioInputDescriptor { backend: \"alsa\", device: \"default\", "
                                   "host: \"ALSA\" }) -> [OUTPUT,alsa,ALSA,default]) found")
    assert status_of(lambda: controller.remove_input(source)) == (
        grpc.StatusCode.NOT_FOUND, "no input [INPUT,alsa,ALSA,default] found")


def own_threads(pid):
    """Threads of the host and the server, node threads included; not the
    pools grpc sizes by itself. Unnamed threads carry their creator's name."""
    return sum(1 for name in thread_names(pid) if name == "python3" or name.startswith("vorlo"))


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def test_fifty_rounds_of_add_and_remove_leave_nothing_behind(session, vorlo):
    _, controller = session

    def rounds(count):
        for _ in range(count):
            source = controller.add_input("vsink48.monitor")
            controller.add_analyzer("spectral", source)
            controller.add_analyzer("bpm", source)
            controller.add_output(source)
            controller.remove_input(source)
        wait_until(lambda: node_threads(vorlo.pid) == [], 5, "every node thread to end")
        time.sleep(0.5)  # the runtime's tasks and the threads' own end
        return own_threads(vorlo.pid), open_fds(vorlo.pid), rss_kib(vorlo.pid)

    start = rounds(1)  # what the server makes once, on first use, is there from now on
    first = rounds(50)
    second = rounds(50)
    print(f"(threads, fds, RSS KiB) after one round {start}, after 50 more {first}, after 100 more {second}")
    assert start[:2] == first[:2] == second[:2]
    # The first rounds leave what is made once (plans, pools); a leak would
    # grow with every further round. AddressSanitizer holds freed memory in its
    # quarantine, so there resident memory grows without a leak.
    if not sanitized():
        assert second[2] - first[2] < 2048


def controller_dir():
    folder = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"vorlo-graph-test-{os.getpid()}")
    os.makedirs(folder, exist_ok=True)
    return folder
