"""Keeps a built scene going: a part that fails later (lights whose serial
adapter or network controller is not there yet, an input whose sound server
went away) is built again, with what was built on it, after a wait that grows
with every try. The server serves meanwhile; this is one more controller."""

import threading
import time

import grpc
from vorlo_stubs import remote_pb2

from vorlo_host.build import BuildError
from vorlo_host.scene import Input, Lights

# How often the session's listing is read.
CHECK_INTERVAL = 1.0
# The waits before a try: FIRST_WAIT, doubling, at most LONGEST_WAIT.
FIRST_WAIT = 2.0
LONGEST_WAIT = 30.0
# A part that has run this long since its last trouble starts from FIRST_WAIT again.
SETTLED = 60.0

RUNNING = "running"
BROKEN = "broken"
# Starting, stopped on purpose, or not there: neither a reason to build nor a sign of health.
OTHER = "other"


class Backoff:
    """The waits before the tries at one part."""

    def __init__(self):
        self._next = FIRST_WAIT
        self._trouble_at = None

    def next_wait(self, now):
        """The wait before the next try: twice the last one, up to LONGEST_WAIT."""
        self._trouble_at = now
        wait, self._next = self._next, min(self._next * 2, LONGEST_WAIT)
        return wait

    def running(self, now):
        """Notes that the part runs; SETTLED after its last trouble the waits start over."""
        if self._trouble_at is not None and now - self._trouble_at >= SETTLED:
            self._next, self._trouble_at = FIRST_WAIT, None


def _key(descriptor):
    return descriptor.SerializeToString(deterministic=True)


def part_states(builder, info):
    """{part: (state, reason)} of the scene's parts in the session's listing `info`."""
    stopped = {}
    for node in info.stopped:
        stopped[_key(getattr(node, node.WhichOneof("node")))] = node.reason
    listed = {_key(d) for d in list(info.inputs) + list(info.analyzers)}
    lights = {entry.target: entry for entry in info.lights}
    states = {}
    for part in builder.parts:
        if isinstance(part, Lights):
            entry = lights.get(part.target)
            if entry is None or entry.state not in (remote_pb2.LIGHTS_RUNNING, remote_pb2.LIGHTS_FAILED):
                states[part] = (OTHER, "")
            elif entry.state == remote_pb2.LIGHTS_FAILED:
                states[part] = (BROKEN, f"failed ({entry.error})")
            else:
                states[part] = (RUNNING, "")
            continue
        built = (builder.inputs if isinstance(part, Input) else builder.analyzers).get(part.name)
        key = _key(built) if built is not None else None
        if key in stopped:
            states[part] = (BROKEN, f"stopped ({stopped[key]})")
        else:
            states[part] = (RUNNING if key in listed else OTHER, "")
    return states


class SceneKeeper:
    """Checks the scene's parts every CHECK_INTERVAL on a thread of its own and
    builds the broken ones again; logs what it finds and does."""

    def __init__(self, builder, log):
        self._builder = builder
        self._log = log
        self._backoffs = {part: Backoff() for part in builder.parts}
        self._owed = {}  # part to build again -> when to try (monotonic time)
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._run, name="scene keeper", daemon=True)

    def start(self):
        self._thread.start()

    def stop(self):
        """Ends the thread once a call it has under way has answered (each has a deadline)."""
        self._stopping.set()
        self._thread.join()

    def _run(self):
        while not self._stopping.wait(CHECK_INTERVAL):
            try:
                info = self._builder.session_info()
            except grpc.RpcError:
                continue  # the server is stopping, or busy: the next check looks again
            self._check(part_states(self._builder, info), time.monotonic())

    def _check(self, states, now):
        """Notes what broke and what runs again, then builds what is due."""
        label = self._builder.label
        for part in self._builder.parts:
            state, reason = states[part]
            if part in self._owed:
                if state == RUNNING and self._builder.base(part) not in self._owed:
                    del self._owed[part]
                    self._log(f"scene: {label(part)} runs again")
            elif state == BROKEN:
                wait = self._backoffs[part].next_wait(now)
                self._owed[part] = now + wait
                self._log(f"scene: {label(part)} {reason}: building it again in {wait:g} s")
                for dependent in self._builder.built_on(part):
                    self._owed.setdefault(dependent, now)
            elif state == RUNNING:
                self._backoffs[part].running(now)

        running = {part for part, (state, _) in states.items() if state == RUNNING}
        for part in self._builder.parts:
            due = self._owed.get(part)
            base = self._builder.base(part)
            # A part waits for what it is built on.
            if due is None or due > now or (base is not None and (base in self._owed or base not in running)):
                continue
            if self._stopping.is_set():
                return
            try:
                self._builder.build(part)
            except BuildError as error:
                wait = self._backoffs[part].next_wait(now)
                self._owed[part] = now + wait
                self._log(f"scene: building {label(part)} again failed: {error.reason}; next try in {wait:g} s")
                continue
            del self._owed[part]
            running.add(part)
            self._log(f"scene: built {label(part)} again")
