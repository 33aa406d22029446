"""A vorlo server in a child process: the module behind a Python host, or the
test server with a chosen configuration. Its output goes to files the caller
reads."""

import os
import signal
import socket
import subprocess

from sanitizer import module_env
from waiting import port_accepts, wait_until

PYTHON = "/usr/bin/python3"
MODULE_PORT = 9000
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HOST_SCRIPT = os.path.join(SOURCE_DIR, "examples", "host", "host.py")


def spare_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _listening_inodes(port):
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            next(f)
            for line in f:
                fields = line.split()
                local, state, inode = fields[1], fields[3], fields[9]
                if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                    inodes.add(inode)
    return inodes


def _process_listens_on(pid, port):
    """True when `pid` itself holds the listening socket of `port`."""
    wanted = {f"socket:[{inode}]" for inode in _listening_inodes(port)}
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except FileNotFoundError:
        return False
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") in wanted:
                return True
        except OSError:
            pass
    return False


def _cpu_seconds(stat_path):
    with open(stat_path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime, in clock ticks.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def process_cpu_seconds(pid):
    return _cpu_seconds(f"/proc/{pid}/stat")


def thread_cpu_seconds(pid):
    """{thread id: (thread name, CPU seconds so far)} of the threads of `pid`."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            threads[tid] = (name, _cpu_seconds(f"/proc/{pid}/task/{tid}/stat"))
        except FileNotFoundError:
            pass  # the thread ended meanwhile
    return threads


class ServerProcess:
    def __init__(self, argv, cwd, port, env):
        self.port = port
        self.address = f"127.0.0.1:{port}"
        wait_until(lambda: not port_accepts(port), 30, f"port {port} to be free")
        self._out_path = os.path.join(cwd, "stdout.log")
        self._err_path = os.path.join(cwd, "stderr.log")
        # Standard input stays open: the test server exits at its end.
        with open(self._out_path, "wb") as out, open(self._err_path, "wb") as err:
            self.process = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=out, stderr=err, env=env)
        try:
            # Our own child must hold the port: a server of someone else's would answer too.
            wait_until(lambda: self.process.poll() is None and _process_listens_on(self.process.pid, port)
                       or self.process.poll() is not None, 20, f"the server to listen on {port}")
            if self.process.poll() is not None:
                raise AssertionError(f"the server ended early:\n{self.stderr()}")
        except AssertionError:
            self.close()
            raise

    @property
    def pid(self):
        return self.process.pid

    def stdout(self):
        with open(self._out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self._err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_for_output(self, text, timeout=20):
        wait_until(lambda: text in self.stdout(), timeout, f"{text!r} on standard output")

    def close(self):
        """Asks the server to stop, then makes sure the process is gone."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdin.close()


def child_env():
    env = module_env(os.environ)
    # Played-back input goes to the second sink, never back into the captured one.
    env["PULSE_SINK"] = "vsink_out"
    return env


def _run_dir(root):
    """A folder two levels below `root`, where a host expects to run."""
    cwd = os.path.join(root, "hosts", "e2e")
    os.makedirs(cwd, exist_ok=True)
    return cwd


def start_module_host(root, env=None):
    """The vorlo module served by the example host, on its fixed port; `env`
    adds to or replaces variables of the child's environment."""
    return ServerProcess([PYTHON, HOST_SCRIPT], _run_dir(root), MODULE_PORT, {**child_env(), **(env or {})})


def start_config_server(root, build_dir, port, **options):
    """The test server with a chosen configuration, e.g. max_viewers=1."""
    argv = [os.path.join(build_dir, "tests", "server", "vorlo_config_server"), "--port", str(port)]
    for name, value in options.items():
        argv += ["--" + name.replace("_", "-"), str(value)]
    return ServerProcess(argv, _run_dir(root), port, child_env())
