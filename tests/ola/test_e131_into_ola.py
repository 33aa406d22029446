"""E1.31 lights into a receiver no one here wrote: the Open Lighting
Architecture's olad, patched to three universes, read back over its HTTP
API. Runs inside the namespace that run_in_namespace.sh sets up: olad on
10.77.0.2 (v1), the server sending from the same namespace."""

import json
import os
import pwd
import shutil
import subprocess
import time
import urllib.request

import grpc
import pytest

import sound
from e131_receiver import parse
from rpc import Controller, ViewerStream
from vorlo_server import spare_port, start_config_server
from waiting import port_accepts, wait_until
from wire_capture import UdpCapture

OLA_ADDRESS = "10.77.0.2"
FIRST_UNIVERSE = 5
PIXELS = 400  # 170 + 170 + 60 pixels: universes 5, 6 and 7
SLOTS = {5: 510, 6: 510, 7: 180}
E131_PORT = 5568
NOBODY = pwd.getpwnam("nobody")


@pytest.fixture(scope="module")
def olad(tmp_path_factory):
    """olad as an unprivileged user, E1.31 on v1, inputs patched to the universes."""
    config = tmp_path_factory.mktemp("ola")
    (config / "ola-e131.conf").write_text(f"enabled = true\nip = {OLA_ADDRESS}\ninput_ports = 5\n")
    for path in [config, *config.iterdir()]:
        os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)
    log = open(config / "olad.log", "wb")
    process = subprocess.Popen(
        ["setpriv", f"--reuid={NOBODY.pw_uid}", f"--regid={NOBODY.pw_gid}", "--clear-groups",
         "olad", "-c", str(config), "--no-register-with-dns-sd"],
        env={**os.environ, "HOME": str(config)}, stdout=log, stderr=log)
    try:
        wait_until(lambda: port_accepts(9090), 20, "olad's HTTP server")
        devices = wait_until(lambda: _e131_device(), 20, "olad's E1.31 device")
        for port, universe in enumerate(SLOTS):
            subprocess.run(["ola_patch", "-d", str(devices), "-p", str(port), "-u", str(universe), "-i"], check=True)
        yield
    finally:
        process.terminate()
        process.wait(timeout=10)
        log.close()


def _e131_device():
    listing = subprocess.run(["ola_dev_info"], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        if line.startswith("Device ") and "E1.31" in line:
            return int(line.split()[1].rstrip(":"))
    return None


def dmx(universe):
    with urllib.request.urlopen(f"http://127.0.0.1:9090/get_dmx?u={universe}", timeout=5) as answer:
        return bytes(json.load(answer)["dmx"])


@pytest.fixture(scope="module")
def server(tmp_path_factory, olad):
    build_dir = os.environ["VORLO_BUILD_DIR"]
    host = start_config_server(str(tmp_path_factory.mktemp("root")), build_dir, spare_port())
    yield host
    host.close()


@pytest.fixture
def analyzer(server):
    with grpc.insecure_channel(server.address) as channel:
        viewer = ViewerStream(channel)
        controller = Controller(channel, viewer.token)
        yield controller, controller.add_analyzer("spectral", controller.add_input())
        viewer.close()


@pytest.fixture(scope="module")
def noise(tmp_path_factory):
    return sound.make_noise(str(tmp_path_factory.mktemp("sounds") / "noise.wav"), 30, 0.9)


@pytest.fixture
def player():
    playing = sound.Player()
    yield playing
    playing.stop()


def universes_in_ola():
    return {universe: dmx(universe)[:slots] for universe, slots in SLOTS.items()}


@pytest.mark.parametrize("host, interface", [(OLA_ADDRESS, "lo"), ("", "v1")], ids=["unicast", "multicast"])
def test_olad_shows_the_pixels_sent_and_goes_dark_at_the_end(analyzer, player, noise, host, interface):
    controller, spectral = analyzer
    capture = UdpCapture(interface, E131_PORT)
    try:
        player.play(noise)
        controller.connect_network_lights(spectral, "E131", host, pixel_count=PIXELS, universe=FIRST_UNIVERSE,
                                          effect="LIGHTS_EFFECT_SPECTRUM")
        target = f"e131:{host or '239.255.0.5'}:{E131_PORT}/{FIRST_UNIVERSE}"
        lit = wait_until(lambda: (shown := universes_in_ola()) and all(any(d) for d in shown.values()) and shown,
                         10, "every universe lit in olad")
        player.stop()
        controller.disconnect_lights(target)
        dark = wait_until(lambda: (shown := universes_in_ola()) and not any(any(d) for d in shown.values())
                          and shown, 5, "olad dark after the disconnection")
        time.sleep(0.2)
        datagrams = capture.datagrams()
    finally:
        capture.close()

    packets = [(address, parse(payload, at)) for at, address, payload in datagrams]
    for universe, slots in SLOTS.items():
        stream = [(address, packet) for address, packet in packets if packet.universe == universe]
        expected_address = host or f"239.255.0.{universe}"
        assert stream and all(address == expected_address for address, _ in stream), universe
        # What olad showed is exactly what one of the packets carried.
        assert lit[universe] in {bytes(packet.slots) for _, packet in stream}, universe
        assert all(len(packet.slots) == slots for _, packet in stream)
        assert dark[universe] == bytes(slots)
        assert [packet.terminated for _, packet in stream[-4:]] == [False, True, True, True], universe
