#!/usr/bin/python3
"""How fast a fresh client is answered while others misbehave.

Starts the test server on a spare port with the usual 1024 descriptors, then,
for each fault, measures GetSessions on a new connection over HTTP/2 (grpcio)
and over gRPC-Web (HTTP/1.1), and prints the median and the slowest answer:

  idle        nothing else going on
  silent      1100 connections that never send a byte
  stalled     300 requests that stop after their first header line
  smuggling   200 requests whose body hides another request behind an
              unknown Transfer-Encoding, sent back to back

  /usr/bin/python3 bench/load/fault_latency.py [--calls 50] [--build-dir build]

Needs the targets vorlo_config_server and vorlo_python_stubs built in the build folder.
"""

import argparse
import os
import resource
import socket
import statistics
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support", "python"))

GET_SESSIONS = "/proto.grpc.RemoteController/GetSessions"


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--calls", type=int, default=50, help="calls per transport and fault")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    return parser.parse_args()


def latencies(port, calls):
    """Seconds per fresh GetSessions over HTTP/2 and over gRPC-Web."""
    import grpc
    import grpc_web

    http2, web = [], []
    for _ in range(calls):
        started = time.monotonic()
        channel = grpc.insecure_channel(f"127.0.0.1:{port}")
        channel.unary_unary(GET_SESSIONS)(b"", timeout=10)
        http2.append(time.monotonic() - started)
        channel.close()
        started = time.monotonic()
        response, _ = grpc_web.call(GET_SESSIONS, port=port)
        assert response.grpc_status == 0
        web.append(time.monotonic() - started)
    return http2, web


def connections(port, count, first_bytes=b""):
    opened = []
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port))
        if first_bytes:
            sock.sendall(first_bytes)
        opened.append(sock)
    return opened


def smuggle(port, count, stop):
    hidden = b"GET /x HTTP/1.1\r\nhost: a\r\n\r\n"
    while not stop.is_set():
        for sock in connections(port, count, b"POST / HTTP/1.1\r\nhost: a\r\ntransfer-encoding: gzip\r\n\r\n" +
                                hidden):
            sock.close()


def main():
    args = parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(4096, hard), hard))
    from vorlo_server import spare_port, start_config_server

    port = spare_port()
    with tempfile.TemporaryDirectory() as root:
        server = start_config_server(root, args.build_dir, port)
        # The server lifts its own limit when it starts; put it back to the usual one.
        resource.prlimit(server.process.pid, resource.RLIMIT_NOFILE, (1024, 1024))
        try:
            print(f"{'fault':<10} {'HTTP/2 median':>14} {'max':>8} {'gRPC-Web median':>16} {'max':>8}")

            def report(fault):
                http2, web = latencies(port, args.calls)
                print(f"{fault:<10} {statistics.median(http2) * 1e3:>11.1f} ms {max(http2) * 1e3:>5.1f} ms"
                      f" {statistics.median(web) * 1e3:>13.1f} ms {max(web) * 1e3:>5.1f} ms", flush=True)

            report("idle")
            silent = connections(port, 1100)
            report("silent")
            for sock in silent:
                sock.close()
            stalled = connections(port, 300, b"POST " + GET_SESSIONS.encode() + b" HTTP/1.1\r\n")
            report("stalled")
            for sock in stalled:
                sock.close()
            stop = threading.Event()
            flood = threading.Thread(target=smuggle, args=(port, 200, stop))
            flood.start()
            try:
                report("smuggling")
            finally:
                stop.set()
                flood.join()
        finally:
            server.close()


if __name__ == "__main__":
    main()
