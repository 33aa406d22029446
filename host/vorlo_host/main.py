"""vorlo-server: runs the light server until SIGTERM or Ctrl-C, optionally building a scene at start."""

import argparse
import errno
import os
import signal
import socket
import sys
import threading

import grpc

import vorlo
from vorlo_host.build import BuildError, build_scene
from vorlo_host.keeper import SceneKeeper
from vorlo_host.scene import SceneError, load_scene
from vorlo_host.serving_folder import serving_folder

GRPC_PORT = 9000
FRONTEND_PORT = 8888
INSTALLED_FRONTEND = "/usr/share/vorlo/www/build"
EXAMPLE_SCENE = "/usr/share/doc/vorlo/examples/scene.toml"
# Limits that keep memory bounded when clients misbehave; sessions are never removed.
DEFAULT_MAX_SESSIONS = 1000
DEFAULT_MAX_VIEWERS = 100
READY_TIMEOUT = 10


def limit(text):
    """A count, or "none" for no limit."""
    if text == "none":
        return None
    return count(text)


def count(text):
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value < 0:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}")
    return value


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="vorlo-server",
        description="Runs the vorlo light server: gRPC and gRPC-Web on port 9000, the browser frontend "
                    "on port 8888 (http://HOST:8888/), live audio analysis and LED strips. It runs "
                    "until SIGTERM or Ctrl-C.",
        epilog=f"A scene is a TOML file naming inputs, analyzers and lights; see {EXAMPLE_SCENE}.")
    parser.add_argument("--scene", metavar="FILE",
                        help="build the inputs, analyzers and lights of this scene at start; a scene "
                             "that is not valid, or that the server refuses, stops the server. Lights that "
                             "fail and inputs that stop later are built again")
    parser.add_argument("--frontend", metavar="DIR", default=INSTALLED_FRONTEND,
                        help="the frontend's built files, served on port 8888 (default: %(default)s)")
    parser.add_argument("--max-sessions", metavar="N", type=limit, default=DEFAULT_MAX_SESSIONS,
                        help="sessions created under a token the server picks, or 'none' for no limit "
                             "(default: %(default)s)")
    parser.add_argument("--max-viewers", metavar="N", type=limit, default=DEFAULT_MAX_VIEWERS,
                        help="viewer ids the server issues in one session, or 'none' for no limit "
                             "(default: %(default)s)")
    parser.add_argument("--viewer-timeout", metavar="SECONDS", type=count, default=30,
                        help="drop a viewer whose stream failed for this long (default: %(default)s)")
    return parser.parse_args(argv)


def port_in_use(port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("0.0.0.0", port))
        except OSError as error:
            if error.errno == errno.EADDRINUSE:
                return True
            raise
    return False


def write_line(stream, text):
    # One write per line: the server's own threads write lines to the same
    # streams, and print() unbuffered (PYTHONUNBUFFERED) writes the text and its
    # line end apart, so one of theirs could land in between.
    stream.write(text + "\n")
    stream.flush()


def log(line):
    write_line(sys.stdout, line)


def fail(message):
    write_line(sys.stderr, f"vorlo-server: {message}")
    return 1


def main(argv=None):
    args = parse_arguments(argv)
    # Everything is checked before the server starts: it never runs half-built.
    try:
        scene = load_scene(args.scene) if args.scene else None
    except SceneError as error:
        return fail(str(error))
    for port in (GRPC_PORT, FRONTEND_PORT):
        if port_in_use(port):
            return fail(f"port {port} is in use (is another vorlo server running?)")
    if not os.path.isfile(os.path.join(args.frontend, "index.html")):
        write_line(sys.stderr, f"vorlo-server: no frontend in {args.frontend}: port 8888 answers 404")

    stopping = threading.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: stopping.set())
    with serving_folder(args.frontend) as cwd:
        os.chdir(cwd)
        server = vorlo.Server(max_sessions=args.max_sessions, max_viewers=args.max_viewers,
                              viewer_timeout=args.viewer_timeout)
        server.start()
        # Loopback only, never through a proxy the environment may name.
        with grpc.insecure_channel(f"127.0.0.1:{GRPC_PORT}", options=[("grpc.enable_http_proxy", 0)]) as channel:
            try:
                grpc.channel_ready_future(channel).result(timeout=READY_TIMEOUT)
            except grpc.FutureTimeoutError:
                server.stop()
                return fail(f"the server did not answer on port {GRPC_PORT}")
            keeper = None
            if scene is not None:
                try:
                    builder = build_scene(channel, scene, args.scene, log)
                except BuildError as error:
                    server.stop()
                    return fail(f"the scene could not be built, so the server stops: {error}")
                log(f'scene {args.scene} built in session "{builder.token}"')
                keeper = SceneKeeper(builder, log)
                keeper.start()
            stopping.wait()
            if keeper is not None:
                keeper.stop()
        server.stop()
        os.chdir("/")
    return 0
