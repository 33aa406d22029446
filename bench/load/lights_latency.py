#!/usr/bin/python3
"""Sound-to-light latency of the network path against the serial path.

One spectral analyzer drives two lights at once: serial lights on an emulated
microcontroller (a pseudo-terminal) and DDP lights on a display listening on
loopback, both with the level effect. A track of tone bursts plays into the
captured sink; at every burst's onset both strips go from black to lit. For
each onset the script takes the arrival of the first lit colour on the serial
line and of the first lit DDP frame, and prints how much later (or earlier)
the network path lit up. Both paths start from the same results, so the
difference is exactly what the path after the analyzer adds.

  /usr/bin/python3 bench/load/lights_latency.py [--bursts 30] [--build-dir build]

Needs the targets vorlo_config_server and vorlo_python_stubs built in the build folder.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support", "python"))

import grpc  # noqa: E402

import sound  # noqa: E402
from ddp_receiver import DdpDisplay  # noqa: E402
from led_firmware import LedFirmware  # noqa: E402
from vorlo_server import spare_port, start_config_server  # noqa: E402
from waiting import wait_until  # noqa: E402

BURST, GAP = 0.25, 0.75  # seconds of tone, then of silence


def make_bursts(folder, bursts):
    one = os.path.join(folder, "burst.wav")
    subprocess.run(["sox", "-D", "-r", str(sound.RATE), "-c", "2", "-n", "-b", "16", one, "synth", str(BURST),
                    "sine", "440", "vol", "0.5", "pad", "0", str(GAP)], check=True)
    track = os.path.join(folder, "bursts.wav")
    subprocess.run(["sox", one, track, "repeat", str(bursts - 1)], check=True)
    return track


def onsets(timed, lit):
    """Arrival times of the first lit item after each dark stretch of at least 10 items."""
    times, dark_run = [], 0
    for at, item in timed:
        if lit(item):
            if dark_run >= 10:
                times.append(at)
            dark_run = 0
        else:
            dark_run += 1
    return times


def measure(args, root):
    sys.path.insert(0, os.path.join(args.build_dir, "python"))
    from rpc import Controller, ViewerStream

    track = make_bursts(root, args.bursts)
    server = start_config_server(root, args.build_dir, spare_port())
    firmware, display, player = LedFirmware(), DdpDisplay(100), sound.Player()
    try:
        with grpc.insecure_channel(server.address) as channel:
            viewer = ViewerStream(channel)
            controller = Controller(channel, viewer.token)
            spectral = controller.add_analyzer("spectral", controller.add_input())
            controller.connect_lights(firmware.port_path, [(5, 100)], spectral)
            controller.connect_network_lights(spectral, "DDP", display.host, display.port, pixel_count=100)
            # The serial controller waits ten silent seconds after its handshake.
            wait_until(lambda: len(firmware.colors()) >= 20, 30, "the serial lights to run")
            player.play(track)
            time.sleep(args.bursts * (BURST + GAP) + 1)
            serial = onsets(firmware.timed_colors(), any)
            network = onsets(display.frames(), any)
            viewer.close()
    finally:
        player.stop()
        firmware.close()
        display.close()
        server.close()
    pairs = [(s, n) for s, n in zip(serial, network) if abs(n - s) < 0.5]
    return len(serial), len(network), [1000 * (n - s) for s, n in pairs]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bursts", type=int, default=30)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="vorlo-latency-") as root:
        audio = os.path.join(root, "audio")
        subprocess.run([os.path.join(ROOT, "scripts", "start-audio.sh"), audio], check=True, stdout=subprocess.DEVNULL)
        os.environ["XDG_RUNTIME_DIR"] = audio
        try:
            serial, network, differences = measure(args, root)
        finally:
            subprocess.run([os.path.join(ROOT, "scripts", "stop-audio.sh"), audio], check=True)
    print(f"onsets seen: serial {serial}, network {network}, paired {len(differences)}")
    if differences:
        ordered = sorted(differences)
        print(f"network minus serial, ms: median {statistics.median(ordered):+.2f}, "
              f"p90 {ordered[int(0.9 * (len(ordered) - 1))]:+.2f}, min {ordered[0]:+.2f}, max {ordered[-1]:+.2f}")


if __name__ == "__main__":
    main()
