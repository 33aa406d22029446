"""A server in a child process, its captured output, and the fixed ports."""

import os
import resource
import subprocess
import sys

from sanitizer import module_env
from waiting import port_accepts, wait_until

GRPC_PORT = 9000
FRONTEND_PORT = 8888
PYTHON = "/usr/bin/python3"
HOST_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vorlo_host.py")


def build_dir():
    return os.environ["VORLO_BUILD_DIR"]


def child_env():
    """The environment of a child that imports vorlo: this interpreter's path."""
    env = module_env(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return env


def wait_ports_free(ports=(GRPC_PORT, FRONTEND_PORT), timeout=30):
    wait_until(lambda: not any(port_accepts(p) for p in ports), timeout, f"ports {ports} to be free")


class ServerProcess:
    """A child process whose standard output and error go to files the test reads."""

    def __init__(self, argv, cwd, descriptor_limits=None):
        """`descriptor_limits`: (soft, hard) RLIMIT_NOFILE of the child, or None for this process's."""
        wait_ports_free()
        self._out_path = os.path.join(cwd, "stdout.log")
        self._err_path = os.path.join(cwd, "stderr.log")
        with open(self._out_path, "wb") as out, open(self._err_path, "wb") as err:
            self.process = subprocess.Popen(
                argv, cwd=cwd, stdin=subprocess.PIPE, stdout=out, stderr=err, env=child_env(),
                preexec_fn=descriptor_limits and (lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                                                             descriptor_limits)))
        try:
            wait_until(lambda: port_accepts(GRPC_PORT) and port_accepts(FRONTEND_PORT), 20,
                       "the server to accept connections")
        except AssertionError:
            self.close()
            raise

    def stdout(self):
        with open(self._out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self._err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stdout_lines(self):
        return self.stdout().splitlines()

    def wait_for(self, text, count=1, stream="stdout", timeout=20):
        read = self.stdout if stream == "stdout" else self.stderr
        wait_until(lambda: read().count(text) >= count, timeout, f"{count} x {text!r} on {stream}")

    def send(self, command):
        self.process.stdin.write(command.encode() + b"\n")
        self.process.stdin.flush()

    def close(self):
        """Ends the child (end of input, then a kill if it lingers) and waits for the ports."""
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
                self.process.wait(timeout=10)
            except (subprocess.TimeoutExpired, BrokenPipeError):
                self.process.kill()
                self.process.wait()
        wait_ports_free()


def start_host(cwd, descriptor_limits=None, **limits):
    """The vorlo module served by a Python host (see vorlo_host.py), e.g. max_viewers=1.

    `descriptor_limits`: (soft, hard) RLIMIT_NOFILE of the host, or None for this process's.
    """
    return ServerProcess([PYTHON, HOST_SCRIPT, *(f"{name}={value}" for name, value in limits.items())], cwd,
                         descriptor_limits)


def start_config_server(cwd, **options):
    """The test server with a chosen configuration, e.g. max_viewers=1."""
    argv = [os.path.join(build_dir(), "tests", "server", "vorlo_config_server")]
    for name, value in options.items():
        argv += ["--" + name.replace("_", "-"), str(value)]
    return ServerProcess(argv, cwd)
