#!/usr/bin/python3
"""The server's CPU while idle, with an audio graph, and after the graph is
removed.

Starts a private PulseAudio server and the test server on a spare port, plays
music-like audio into the captured sink and measures the server's CPU over
windows of equal length: idle (one viewer, no graph); with a graph (an input,
a spectral and a BPM analyzer, an output, the viewer subscribed to both
analyzers); and after RemoveAudioInputStream took it all down. Repeats that
for a few rounds and prints each figure with its range. Cleans everything up.

  /usr/bin/python3 bench/load/graph_cpu.py [--seconds 5] [--rounds 3] [--build-dir build]

Needs the targets vorlo_config_server and vorlo_python_stubs built in the
build folder; the server's frontend port 8888 is fixed, so run it where that
port is free (a private network namespace).
"""

import argparse
import os
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support", "python"))
sys.path.insert(0, os.path.dirname(__file__))

import grpc  # noqa: E402

import sound  # noqa: E402
from viewer_load import make_music  # noqa: E402
from vorlo_server import process_cpu_seconds, spare_port, start_config_server  # noqa: E402


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=5.0, help="length of each measuring window")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    return parser.parse_args()


def cores_over(pid, seconds):
    before, began = process_cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (process_cpu_seconds(pid) - before) / (time.monotonic() - began)


def measure(args, root):
    sys.path.insert(0, os.path.join(args.build_dir, "python"))
    from graph_calls import GraphController
    from rpc import ViewerStream

    music = make_music(root, args.rounds * (3 * args.seconds + 5) + 30)
    server = start_config_server(root, args.build_dir, spare_port())
    player = sound.Player()
    figures = {"idle": [], "with a graph": [], "after removal": []}
    try:
        with grpc.insecure_channel(server.address) as channel:
            viewer = ViewerStream(channel)
            controller = GraphController(channel, viewer.token)
            player.play(music)
            for _ in range(args.rounds):
                time.sleep(1.0)
                figures["idle"].append(cores_over(server.pid, args.seconds))
                source = controller.add_input()
                for kind in ("spectral", "bpm"):
                    controller.subscribe(viewer.instance_id, controller.add_analyzer(kind, source))
                controller.add_output(source)
                time.sleep(1.0)
                figures["with a graph"].append(cores_over(server.pid, args.seconds))
                controller.remove_input(source)
                time.sleep(1.0)
                figures["after removal"].append(cores_over(server.pid, args.seconds))
            viewer.close()
    finally:
        player.stop()
        server.close()
    return figures


def main():
    args = parse_args()
    with tempfile.TemporaryDirectory(prefix="vorlo-graph-cpu-") as root:
        with sound.private_audio_server(os.path.join(root, "audio")):
            figures = measure(args, root)

    print(f"server CPU in cores, {args.rounds} rounds of {args.seconds:.0f} s windows:")
    for name, values in figures.items():
        listed = ", ".join(f"{v:.3f}" for v in values)
        print(f"  {name:14} {min(values):.3f}-{max(values):.3f}  ({listed})")


if __name__ == "__main__":
    main()
