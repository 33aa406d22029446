#!/usr/bin/python3
"""CPU the server spends on one analyzer, all its parts together (window
filler, analysis thread, result channel), with music playing.

Starts a private PulseAudio server and the test server on a spare port, plays
a beat into the captured sink, opens an input and measures the server's CPU;
then adds the analyzer and measures again. Prints both and their difference,
and the analysis thread's own share. Cleans everything up.

  /usr/bin/python3 bench/analyzer_cost.py [--analyzer bpm|spectral] [--seconds 20] [--build-dir build]

Needs the targets vorlo_config_server and vorlo_python_stubs built in the build folder.
"""

import argparse
import os
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support", "python"))

import grpc  # noqa: E402

import sound  # noqa: E402
from vorlo_server import process_cpu_seconds, spare_port, start_config_server, thread_cpu_seconds  # noqa: E402


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--analyzer", choices=["bpm", "spectral"], default="bpm")
    parser.add_argument("--seconds", type=float, default=20.0, help="length of each measuring window")
    parser.add_argument("--warmup", type=float, default=3.0, help="seconds before each window")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    return parser.parse_args()


def cores_over(pid, seconds):
    """(cores of the whole server, cores of its analysis threads) over `seconds`."""
    def analysis_cpu():
        return sum(cpu for name, cpu in thread_cpu_seconds(pid).values() if name == "vorlo analyzer")

    process_before, threads_before, began = process_cpu_seconds(pid), analysis_cpu(), time.monotonic()
    time.sleep(seconds)
    process_after, threads_after, ended = process_cpu_seconds(pid), analysis_cpu(), time.monotonic()
    return (process_after - process_before) / (ended - began), (threads_after - threads_before) / (ended - began)


def measure(args, root):
    sys.path.insert(0, os.path.join(args.build_dir, "python"))
    from rpc import Controller, ViewerStream

    beat = sound.make_click_track(os.path.join(root, "beat.wav"), 0.5,
                                  int(2 * (args.warmup + args.seconds) / 0.5) + 20)
    server = start_config_server(root, args.build_dir, spare_port())
    player = sound.Player()
    channel = grpc.insecure_channel(server.address)
    viewer = None
    try:
        viewer = ViewerStream(channel)
        controller = Controller(channel, viewer.token)
        source = controller.add_input()
        player.play(beat)
        time.sleep(args.warmup)
        without, _ = cores_over(server.pid, args.seconds)
        controller.add_analyzer(args.analyzer, source)
        time.sleep(args.warmup)
        with_analyzer, analysis_thread = cores_over(server.pid, args.seconds)
        return without, with_analyzer, analysis_thread
    finally:
        player.stop()
        if viewer is not None:
            viewer.close()
        channel.close()
        server.close()


def main():
    args = parse_args()
    with tempfile.TemporaryDirectory(prefix="vorlo-analyzer-cost-") as root:
        with sound.private_audio_server(os.path.join(root, "audio")):
            without, with_analyzer, analysis_thread = measure(args, root)
    print(f"server CPU with an input: {without:.3f} cores")
    print(f"server CPU with the input and a {args.analyzer} analyzer: {with_analyzer:.3f} cores")
    print(f"the analyzer's share: {with_analyzer - without:.3f} cores "
          f"(its analysis thread {analysis_thread:.3f})")


if __name__ == "__main__":
    main()
