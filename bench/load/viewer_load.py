#!/usr/bin/python3
"""Load of many viewers on one spectral analyzer.

Starts a private PulseAudio server and the test server on a spare port, plays
music-like audio into the captured sink, builds one input with one spectral
analyzer, subscribes N viewers (each with its own connection, each stream read
by its own thread) and prints, over the measuring window: results per second
per viewer, missed results, and the CPU the server used. Cleans everything up.

  /usr/bin/python3 bench/load/viewer_load.py [--viewers 100] [--seconds 10] [--build-dir build]

Needs the targets vorlo_config_server and vorlo_python_stubs built in the build folder.
"""

import argparse
import os
import re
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
from vorlo_server import process_cpu_seconds, spare_port, start_config_server, thread_cpu_seconds  # noqa: E402


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--viewers", type=int, default=100)
    parser.add_argument("--seconds", type=float, default=10.0, help="length of the measuring window")
    parser.add_argument("--warmup", type=float, default=2.0, help="seconds of results before the window")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    return parser.parse_args()


def cpu_by_thread_name(pid):
    """CPU seconds per thread name, threads of one name added up."""
    totals = {}
    for name, seconds in thread_cpu_seconds(pid).values():
        totals[name] = totals.get(name, 0.0) + seconds
    return totals


def make_music(folder, seconds):
    """A beat, a hi-hat-like pink noise pulse and a swept tone, mixed."""
    kicks = sound.make_click_track(os.path.join(folder, "kicks.wav"), 0.5, int(seconds / 0.5) + 1)
    hats = os.path.join(folder, "hats.wav")
    subprocess.run(["sox", "-D", "-r", str(sound.RATE), "-c", "2", "-n", "-b", "16", hats, "synth", str(seconds),
                    "pinknoise", "tremolo", "4", "90", "vol", "0.25"], check=True)
    sweep = os.path.join(folder, "sweep.wav")
    subprocess.run(["sox", "-D", "-r", str(sound.RATE), "-c", "2", "-n", "-b", "16", sweep, "synth", str(seconds),
                    "sine", "220-1760", "tremolo", "1", "60", "vol", "0.3"], check=True)
    music = os.path.join(folder, "music.wav")
    subprocess.run(["sox", "-m", kicks, hats, sweep, music, "trim", "0", str(seconds)], check=True)
    return music


def lag_reports(stderr_text):
    """(lines, results skipped) of the subscriptions' lag reports."""
    skipped = [int(n) for n in re.findall(r"failed to receive update in session .*: channel lagged by (\d+)",
                                          stderr_text)]
    return len(skipped), sum(skipped)


def measure(args, root):
    # The message stubs are generated into the build folder.
    sys.path.insert(0, os.path.join(args.build_dir, "python"))
    from rpc import Controller, ViewerStream

    music = make_music(root, args.warmup + args.seconds + 30)
    server = start_config_server(root, args.build_dir, spare_port())
    player = sound.Player()
    channels, viewers = [], []
    try:
        def new_channel():
            # Each viewer on a connection of its own, as separate browsers would be.
            channel = grpc.insecure_channel(server.address, options=[("grpc.use_local_subchannel_pool", 1)])
            channels.append(channel)
            return channel

        first = ViewerStream(new_channel())
        viewers.append(first)
        token = first.token
        for _ in range(args.viewers - 1):
            viewers.append(ViewerStream(new_channel(), metadata=(("session-token", token),)))
        controller = Controller(new_channel(), token)
        spectral = controller.add_analyzer("spectral", controller.add_input())
        player.play(music)
        for viewer in viewers:
            controller.subscribe(viewer.instance_id, spectral)

        time.sleep(args.warmup)
        lags_before = lag_reports(server.stderr())
        threads_before = cpu_by_thread_name(server.pid)
        cpu_before, own_before, began = process_cpu_seconds(server.pid), time.process_time(), time.monotonic()
        time.sleep(args.seconds)
        cpu_after, own_after, ended = process_cpu_seconds(server.pid), time.process_time(), time.monotonic()
        threads_after = cpu_by_thread_name(server.pid)
        lags_after = lag_reports(server.stderr())

        window = ended - began
        rates, gaps = [], 0
        for viewer in viewers:
            updates = viewer.analysis_updates()
            indices = [update.index for update in updates]
            gaps += sum(1 for a, b in zip(indices, indices[1:]) if b != a + 1) + (1 if indices[:1] != [0] else 0)
            rates.append(sum(1 for update in updates if began <= update.received_at < ended) / window)
        return {
            "window": window,
            "rates": rates,
            "gaps": gaps,
            "lag lines": lags_after[0] - lags_before[0],
            "lagged results": lags_after[1] - lags_before[1],
            "server cores": (cpu_after - cpu_before) / window,
            "client cores": (own_after - own_before) / window,
            "threads": sorted(((threads_after[name] - threads_before.get(name, 0.0)) / window, name)
                              for name in threads_after),
        }
    finally:
        player.stop()
        for viewer in viewers:
            viewer.close()
        for channel in channels:
            channel.close()
        server.close()


def main():
    args = parse_args()
    with tempfile.TemporaryDirectory(prefix="vorlo-load-") as root:
        audio = os.path.join(root, "audio")
        subprocess.run([os.path.join(ROOT, "scripts", "start-audio.sh"), audio], check=True,
                       stdout=subprocess.DEVNULL)
        os.environ["XDG_RUNTIME_DIR"] = audio
        try:
            figures = measure(args, root)
        finally:
            subprocess.run([os.path.join(ROOT, "scripts", "stop-audio.sh"), audio], check=True)

    rates = figures["rates"]
    print(f"viewers: {len(rates)}, window: {figures['window']:.1f} s")
    print(f"results per second per viewer: min {min(rates):.1f}, mean {statistics.mean(rates):.1f}, "
          f"max {max(rates):.1f}")
    print(f"gaps in index: {figures['gaps']}")
    print(f"results skipped by lagging subscriptions: {figures['lagged results']} "
          f"({figures['lag lines']} lag reports)")
    print(f"server CPU: {figures['server cores']:.3f} cores")
    print(f"load generator CPU: {figures['client cores']:.3f} cores")
    print("server threads by CPU (cores):")
    for cores, name in reversed(figures["threads"]):
        if cores >= 0.005:
            print(f"  {cores:.3f}  {name}")


if __name__ == "__main__":
    main()
