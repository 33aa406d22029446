"""The Debian package as a person installs and runs it: the files land where
Debian keeps them, the service's user may use sound cards and serial lines,
the unit is sound, and the installed vorlo-server answers GetSessions.

Runs as root in a private network namespace (run_package_tests.sh), with
nothing of the build tree on the Python path.
"""

import grp
import os
import pwd
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

import grpc
import pytest

# Test helpers only, never the module: the sanitizer runtime's environment.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "python"))
from sanitizer import module_env  # noqa: E402

APT_LOCK_WAIT = ["-o", "DPkg::Lock::Timeout=300"]
INSTALLED = [
    "/usr/bin/vorlo-server",
    "/usr/bin/vorlo-analyze",
    "/usr/lib/python3/dist-packages/vorlo.cpython-311-x86_64-linux-gnu.so",
    "/usr/lib/python3/dist-packages/vorlo_host/main.py",
    "/usr/lib/python3/dist-packages/vorlo_stubs/remote_pb2_grpc.py",
    "/usr/share/vorlo/www/build/index.html",
    "/usr/share/vorlo/proto/remote.proto",
    "/lib/systemd/system/vorlo.service",
    "/etc/default/vorlo",
    "/usr/share/doc/vorlo/examples/client.py",
    "/usr/share/doc/vorlo/examples/scene.toml",
]


@pytest.fixture(scope="module")
def installed():
    """The package installed for the tests of this file, and purged afterwards."""
    deb = os.environ["VORLO_DEB"]
    subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends", *APT_LOCK_WAIT, deb],
                   check=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    try:
        yield
    finally:
        subprocess.run(["apt-get", "purge", "-y", "-q", *APT_LOCK_WAIT, "vorlo"], check=True,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        assert not os.path.exists("/usr/bin/vorlo-server")


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.05)


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def test_the_package_installs_its_files_and_a_user_for_sound_and_serial_lines(installed):
    assert [path for path in INSTALLED if not os.path.isfile(path)] == []
    user = pwd.getpwnam("vorlo")
    assert user.pw_shell == "/usr/sbin/nologin" and user.pw_uid < 1000
    for group in ("audio", "dialout"):
        assert "vorlo" in grp.getgrnam(group).gr_mem
    assert os.path.islink("/etc/systemd/system/multi-user.target.wants/vorlo.service")


def test_the_unit_verifies(installed):
    done = subprocess.run(["systemd-analyze", "verify", "/lib/systemd/system/vorlo.service"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "vorlo" not in done.stderr


def test_the_installed_tools_answer_help(installed):
    for tool, says in (("vorlo-server", "(default: /usr/share/vorlo/www/build)"), ("vorlo-analyze", "usage:")):
        done = subprocess.run([tool, "--help"], capture_output=True, text=True, timeout=30, env=module_env(os.environ))
        assert done.returncode == 0, done.stderr
        assert says in " ".join(done.stdout.split())


def test_the_installed_server_runs_as_its_user_and_answers(installed):
    # Where the service's user may read it (pytest's folders are root's alone).
    scene = tempfile.NamedTemporaryFile("w", suffix=".toml", dir="/tmp")
    scene.write('session = "home"\n')
    scene.flush()
    os.chmod(scene.name, 0o644)
    # As the unit runs it: the service's user and groups, from the root folder.
    server = subprocess.Popen(["setpriv", "--reuid=vorlo", "--regid=vorlo", "--init-groups",
                               "/usr/bin/vorlo-server", "--scene", scene.name],
                              cwd="/", stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              env=module_env(os.environ))
    try:
        wait_until(lambda: accepts(9000) and accepts(8888) or server.poll() is not None, 20, "the server")
        assert server.poll() is None, server.communicate()
        # The stubs the package ships, as a client imports them.
        from vorlo_stubs import remote_pb2, remote_pb2_grpc
        with grpc.insecure_channel("127.0.0.1:9000") as channel:
            controller = remote_pb2_grpc.RemoteControllerStub(channel)
            wait_until(lambda: controller.GetSessions(remote_pb2.GetSessionsRequest(), timeout=10).sessions, 20,
                       "the scene's session")
            [home] = controller.GetSessions(remote_pb2.GetSessionsRequest(), timeout=10).sessions
        assert home.session_token.token == "home"
        assert [v.info.instance_id.id for v in home.viewers] == ["vorlo-server"]
        with open("/usr/share/vorlo/www/build/index.html", "rb") as f, \
                urllib.request.urlopen("http://127.0.0.1:8888/", timeout=10) as page:
            assert page.read() == f.read()
    finally:
        server.terminate()
        out, err = server.communicate(timeout=20)
        scene.close()
    assert server.returncode == 0, err
    assert "grpc listening at 0.0.0.0:9000" in out
