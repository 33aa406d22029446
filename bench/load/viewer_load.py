#!/usr/bin/python3
"""Load of many viewers on one spectral analyzer.

Starts a private PulseAudio server and the test server on a spare port, builds
one input with one spectral analyzer, and joins N viewers to the session from
one lean C++ process (build/bench/viewer_streams: every viewer on a connection
of its own, over gRPC or gRPC-Web), each subscribed to the analyzer; the same
process shows DDP lights of the analyzer. Tone bursts play into the captured
sink. Over the measuring window it prints: results per second per viewer,
results the server skipped for lagging subscriptions (from its bounded lag
reports), the server's CPU per delivered result, and how much later than the
lights each viewer sees a burst's onset (the lights path does not go through
the viewers' fan-out, so it is the reference; compare the figure with one
viewer against that with many).

  /usr/bin/python3 bench/load/viewer_load.py [--viewers 100] [--transport grpc|grpc-web] [--seconds 20]

Needs the targets vorlo_config_server, vorlo_python_stubs and viewer_streams built in the build folder.
"""

import argparse
import json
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
from lights_latency import GAP, make_bursts  # noqa: E402
from vorlo_server import process_cpu_seconds, spare_port, start_config_server, thread_cpu_seconds  # noqa: E402


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--viewers", type=int, default=100)
    parser.add_argument("--transport", choices=("grpc", "grpc-web"), default="grpc")
    parser.add_argument("--seconds", type=float, default=20.0, help="length of the measuring window")
    parser.add_argument("--warmup", type=float, default=3.0, help="seconds of results before the window")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    return parser.parse_args()


def cpu_by_thread_name(pid):
    """CPU seconds per thread name, threads of one name added up."""
    totals = {}
    for name, seconds in thread_cpu_seconds(pid).values():
        totals[name] = totals.get(name, 0.0) + seconds
    return totals


def lag_reports(stderr_text):
    """(lines, results skipped) of the subscriptions' lag reports."""
    skipped = [int(n) for n in re.findall(r"failed to receive update in session .*: channel lagged by (\d+)",
                                          stderr_text)]
    return len(skipped), sum(skipped)


def viewer_delays(viewer_onsets, light_onsets):
    """Milliseconds from each lights onset to the same onset at each viewer."""
    delays = []
    for seen in viewer_onsets:
        for at in seen:
            nearest = min(light_onsets, key=lambda light: abs(light - at), default=None)
            if nearest is not None and abs(at - nearest) < GAP / 2:
                delays.append(1000 * (at - nearest))
    return delays


def measure(args, root):
    # The message stubs are generated into the build folder.
    sys.path.insert(0, os.path.join(args.build_dir, "python"))
    from rpc import Controller, ViewerStream

    track = make_bursts(root, int(args.warmup + args.seconds + 30))
    port = spare_port()
    server = start_config_server(root, args.build_dir, port)
    player, client = sound.Player(), None
    try:
        with grpc.insecure_channel(server.address) as channel:
            session = ViewerStream(channel)
            controller = Controller(channel, session.token)
            spectral = controller.add_analyzer("spectral", controller.add_input())
            client = subprocess.Popen(
                [os.path.join(args.build_dir, "bench", "viewer_streams"), "--port", str(port), "--token",
                 session.token, "--viewers", str(args.viewers), "--transport", args.transport, "--seconds",
                 str(args.seconds)],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            lights = client.stdout.readline().split()
            if lights[:1] != ["lights"]:
                raise RuntimeError("the viewer client did not start its lights display")
            controller.connect_network_lights(spectral, "DDP", "127.0.0.1", int(lights[1]), pixel_count=100)
            ids = client.stdout.readline().split()
            if ids[:1] != ["ids"]:
                raise RuntimeError("the viewer client did not start its viewers")
            for viewer_id in ids[1:]:
                controller.subscribe(viewer_id, spectral)
            player.play(track)
            time.sleep(args.warmup)

            client.stdin.write("go\n")
            client.stdin.flush()
            assert client.stdout.readline().strip() == "window begins"
            lags_before = lag_reports(server.stderr())
            threads_before = cpu_by_thread_name(server.pid)
            cpu_before, began = process_cpu_seconds(server.pid), time.monotonic()
            report = json.loads(client.stdout.readline())
            cpu_after, ended = process_cpu_seconds(server.pid), time.monotonic()
            threads_after = cpu_by_thread_name(server.pid)
            lags_after = lag_reports(server.stderr())
            client.wait(timeout=30)
            session.close()

        light_onsets = report["light_onsets"]
        window = report["window"]
        delivered = sum(report["results"])
        return {
            "transport": report["transport"],
            "window": window,
            "rates": [count / window for count in report["results"]],
            "ended early": report["ended"],
            "lag lines": lags_after[0] - lags_before[0],
            "lagged results": lags_after[1] - lags_before[1],
            "server cores": (cpu_after - cpu_before) / (ended - began),
            "server us per result": 1e6 * (cpu_after - cpu_before) / delivered if delivered else float("nan"),
            "client cores": report["client_cores"],
            "light onsets": len(light_onsets),
            "delays": viewer_delays(report["onsets"], light_onsets),
            "threads": sorted(((threads_after[name] - threads_before.get(name, 0.0)) / window, name)
                              for name in threads_after),
        }
    finally:
        if client is not None and client.poll() is None:
            client.kill()
        player.stop()
        server.close()


def percentile(ordered, share):
    return ordered[int(share * (len(ordered) - 1))]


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
    print(f"viewers: {len(rates)} over {figures['transport']}, window: {figures['window']:.1f} s")
    print(f"results per second per viewer: min {min(rates):.1f}, mean {statistics.mean(rates):.1f}, "
          f"max {max(rates):.1f}; streams ended early: {figures['ended early']}")
    print(f"results skipped by lagging subscriptions: {figures['lagged results']} "
          f"({figures['lag lines']} lag reports)")
    print(f"server CPU: {figures['server cores']:.3f} cores, {figures['server us per result']:.1f} µs per "
          f"delivered result")
    print(f"load generator CPU: {figures['client cores']:.3f} cores")
    delays = sorted(figures["delays"])
    if delays:
        print(f"burst onset at the viewers after the lights, ms ({len(delays)} onsets over "
              f"{figures['light onsets']} bursts): p50 {percentile(delays, 0.5):+.1f}, "
              f"p90 {percentile(delays, 0.9):+.1f}, max {delays[-1]:+.1f}")
    print("server threads by CPU (cores):")
    for cores, name in reversed(figures["threads"]):
        if cores >= 0.005:
            print(f"  {cores:.3f}  {name}")


if __name__ == "__main__":
    main()
