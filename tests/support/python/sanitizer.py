"""Sanitizer builds (scripts/test-asan.sh) name the sanitizer runtime in
VORLO_SANITIZER_PRELOAD. A Python that loads the vorlo module needs it preloaded;
helper tools (curl, sox, paplay, PulseAudio) must run without it: they hang
under it."""

import os


def sanitized():
    """True when the module under test is a sanitizer build."""
    return bool(os.environ.get("VORLO_SANITIZER_PRELOAD"))


def module_env(env):
    """`env` for a child process that loads the module."""
    runtime = os.environ.get("VORLO_SANITIZER_PRELOAD")
    return dict(env, LD_PRELOAD=runtime) if runtime else dict(env)


def tool_env():
    """This process's environment for a helper tool."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env
