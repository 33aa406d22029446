"""The Python surface of the vorlo module, and how a host process ends."""

import signal
import subprocess
import textwrap

import pytest

import vorlo
from server_process import PYTHON, child_env, wait_ports_free

U64_MAX = 2**64 - 1


@pytest.mark.parametrize("args, kwargs, expected", [
    ((2, 3), {}, "5"),
    ((), {"a": 1, "b": 2}, "3"),
    ((4,), {"b": 5}, "9"),
    ((U64_MAX, 1), {}, "0"),
    ((U64_MAX, U64_MAX), {}, str(U64_MAX - 1)),
    ((0, 0), {}, "0"),
    ((True, 2), {}, "3"),
])
def test_sum_as_string_adds_modulo_2_to_the_64(args, kwargs, expected):
    result = vorlo.sum_as_string(*args, **kwargs)
    assert type(result) is str
    assert result == expected


@pytest.mark.parametrize("args, kwargs, error, named", [
    (("1", 2), {}, TypeError, "a"),
    ((1, 2.0), {}, TypeError, "b"),
    ((None, 2), {}, TypeError, "a"),
    ((1,), {}, TypeError, "b"),
    ((1, 2), {"c": 3}, TypeError, None),
    ((-1, 2), {}, OverflowError, None),
    ((1, 2**64), {}, OverflowError, None),
])
def test_sum_as_string_rejects_bad_arguments(args, kwargs, error, named):
    with pytest.raises(error) as raised:
        vorlo.sum_as_string(*args, **kwargs)
    if named is not None:
        assert named in str(raised.value)


def test_server_ignores_constructor_arguments_and_stop_before_start_returns_none():
    assert vorlo.Server(1, "x", port=1234).stop() is None
    server = vorlo.Server()
    assert server.stop() is None
    assert server.stop() is None


def test_server_takes_the_limits_of_its_configuration_as_keywords():
    for limits in ({"max_sessions": 0, "max_viewers": 2**64 - 1, "viewer_timeout": 0},
                   {"max_sessions": None, "max_viewers": None, "viewer_timeout": 2**64 - 1}):
        assert vorlo.Server(**limits).stop() is None


@pytest.mark.parametrize("kwargs, error, text", [
    ({"max_sessions": "10"}, TypeError, "argument 'max_sessions' must be int or None, not str"),
    ({"max_viewers": 1.0}, TypeError, "argument 'max_viewers' must be int or None, not float"),
    ({"max_sessions": True}, TypeError, "argument 'max_sessions' must be int or None, not bool"),
    ({"viewer_timeout": None}, TypeError, "argument 'viewer_timeout' must be int, not NoneType"),
    ({"max_viewers": -1}, ValueError, "argument 'max_viewers' must not be negative"),
    ({"viewer_timeout": -2**70}, ValueError, "argument 'viewer_timeout' must not be negative"),
    ({"max_sessions": 2**64}, ValueError, "argument 'max_sessions' is too large"),
    ({"max_sessions": 1, "viewer_timeout": "30"}, TypeError, "argument 'viewer_timeout' must be int, not str"),
])
def test_server_refuses_bad_limits(kwargs, error, text):
    with pytest.raises(error) as raised:
        vorlo.Server(**kwargs)
    assert str(raised.value) == "Server() " + text


def test_classes_are_builtins_without_docstrings():
    for cls in (vorlo.Server, vorlo.Analyzer, vorlo.Parameterizer):
        assert cls.__module__ == "builtins"
        assert f"{cls.__module__}.{cls.__qualname__}" == "builtins." + cls.__name__
        assert cls.__doc__ is None
    assert vorlo.sum_as_string.__doc__ is None
    assert vorlo.__doc__ == ""


def test_server_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("MyServer", (vorlo.Server,), {})


@pytest.mark.parametrize("cls", [vorlo.Analyzer, vorlo.Parameterizer])
def test_analyzer_and_parameterizer_are_empty_subclassable_objects(cls):
    first, second = cls(), cls(1, key="ignored")
    assert first is not second and type(first) is cls
    assert [name for name in dir(first) if not name.startswith("__")] == []
    with pytest.raises(AttributeError):
        first.analyze()
    derived = type("Derived", (cls,), {"extra": lambda self: 7})()
    assert isinstance(derived, cls) and derived.extra() == 7
    assert vorlo.Analyzer is not vorlo.Parameterizer


# A host that starts the server, waits until it accepts, then ends in some way.
HOST_PRELUDE = textwrap.dedent("""
    import socket, sys, time
    import vorlo
    server = vorlo.Server()
    server.start()
    deadline = time.monotonic() + 20
    while True:
        try:
            socket.create_connection(("127.0.0.1", 9000), timeout=1).close()
            break
        except OSError:
            if time.monotonic() > deadline:
                sys.exit("server never accepted")
            time.sleep(0.05)
""")
READY = 'print("ready", flush=True)\n'

ENDINGS = {
    "exit without stop": READY,
    "exit after stop": READY + "server.stop()\ntime.sleep(0.2)",
    "KeyboardInterrupt": textwrap.dedent("""
        try:
            print("ready", flush=True)
            while True:
                time.sleep(0.05)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
    """),
    "SIGTERM": READY + "time.sleep(60)",
}
SIGNALS = {"KeyboardInterrupt": signal.SIGINT, "SIGTERM": signal.SIGTERM}
EXPECTED_CODE = {"SIGTERM": -signal.SIGTERM}
# Lines a clean exit may leave: dropping the Server closes the shutdown channel.
ALLOWED_STDERR_PREFIX = "failed to shutdown"


@pytest.mark.parametrize("ending", list(ENDINGS))
def test_host_process_exits_promptly_and_cleanly(tmp_path, ending):
    wait_ports_free()
    process = subprocess.Popen([PYTHON, "-c", HOST_PRELUDE + ENDINGS[ending]], cwd=tmp_path,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=child_env())
    try:
        # The server's own lines come first on the shared standard output.
        while (line := process.stdout.readline()) != b"ready\n":
            assert line, "the host ended before it was ready"
        if ending in SIGNALS:
            process.send_signal(SIGNALS[ending])
        out, err = process.communicate(timeout=10)
    finally:
        process.kill()
        process.wait()
    assert process.returncode == EXPECTED_CODE.get(ending, 0), err
    if ending == "KeyboardInterrupt":
        assert out.splitlines() == [b"interrupted"]
    stray = [line for line in err.decode().splitlines() if not line.startswith(ALLOWED_STDERR_PREFIX)]
    assert stray == []


def test_stop_before_start_shuts_the_grpc_port_down_as_it_comes_up(tmp_path):
    wait_ports_free()
    script = textwrap.dedent("""
        import socket, time
        import vorlo
        server = vorlo.Server()
        server.stop()
        server.start()
        deadline = time.monotonic() + 20
        while True:  # the frontend comes up and stays
            try:
                socket.create_connection(("127.0.0.1", 8888), timeout=1).close()
                break
            except OSError:
                assert time.monotonic() < deadline
                time.sleep(0.05)
        time.sleep(0.5)
        try:
            socket.create_connection(("127.0.0.1", 9000), timeout=1).close()
            print("grpc accepts")
        except OSError:
            print("grpc refused")
    """)
    done = subprocess.run([PYTHON, "-c", script], cwd=tmp_path, capture_output=True, timeout=30,
                          env=child_env())
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode().splitlines()[-1] == "grpc refused"
