"""Builds a scene through the server's own gRPC API, as any controller would."""

import threading

import grpc
from vorlo_stubs import audio_analysis_pb2, remote_pb2, remote_pb2_grpc

from vorlo_host.scene import Analyzer, Input, Lights

# The instance id of vorlo-server's calls and of the viewer that holds the scene's session.
INSTANCE_ID = "vorlo-server"
# Device opens answer within about 5 s; a call that takes far longer is stuck.
CALL_TIMEOUT = 20


class BuildError(Exception):
    """A call of the build was refused: `reason` is the server's answer, the
    text names the scene file, the line and the entry as well."""

    def __init__(self, scene_file, line, what, reason):
        super().__init__(f"{scene_file}:{line}: {what}: {reason}" if line else f"{scene_file}: {what}: {reason}")
        self.reason = reason


def open_session(channel, token):
    """Connects a viewer, which creates the session (under `token`, or a new one when None).

    The viewer stays connected while the process runs, so the session shows who
    built it; its heartbeats are read and dropped on a thread of their own.
    Returns the session's token.
    """
    metadata = [("instance-id", INSTANCE_ID)] + ([("session-token", token)] if token else [])
    stream = remote_pb2_grpc.RemoteViewerStub(channel).Connect(remote_pb2.ViewerConnectRequest(),
                                                               metadata=metadata)
    first = next(stream)
    threading.Thread(target=_drain, args=(stream,), daemon=True).start()
    return first.assignment.session_token.token


def _drain(stream):
    try:
        for _ in stream:
            pass
    except grpc.RpcError:
        pass


def _refusal(error):
    return f"{error.code().name}: {error.details()}"


class SceneBuilder:
    """The calls that build the parts of a scene (its inputs, analyzers and
    lights entries) in one session, and the descriptors the server gave them."""

    def __init__(self, channel, scene, scene_file, token):
        self.token = token
        self.scene = scene
        self._scene_file = scene_file
        self._controller = remote_pb2_grpc.RemoteControllerStub(channel)
        self._metadata = [("session-token", token), ("instance-id", INSTANCE_ID)]
        self._labels = {}
        for array, entries in (("inputs", scene.inputs), ("analyzers", scene.analyzers), ("lights", scene.lights)):
            for index, entry in enumerate(entries):
                named = "" if isinstance(entry, Lights) else f" {entry.name!r}"
                self._labels[entry] = f"{array}[{index + 1}]{named}"
        self.inputs = {}  # name -> AudioInputDescriptor
        self.analyzers = {}  # name -> AudioAnalyzerDescriptor

    @property
    def parts(self):
        """Every part, in the order they are built: each after the one it is built on."""
        return self.scene.inputs + self.scene.analyzers + self.scene.lights

    def label(self, part):
        """How log lines and errors name a part: inputs[1] 'room', lights[2]."""
        return self._labels[part]

    def base(self, part):
        """The part that `part` is built on, or None for an input."""
        if isinstance(part, Analyzer):
            return next(entry for entry in self.scene.inputs if entry.name == part.input)
        if isinstance(part, Lights):
            return next(entry for entry in self.scene.analyzers if entry.name == part.analyzer)
        return None

    def built_on(self, part):
        """The parts built on `part`, directly or through others, in build order."""
        found = []
        for entry in self.parts:
            base = self.base(entry)
            if base is not None and (base == part or base in found):
                found.append(entry)
        return found

    def build(self, part):
        """Builds one part; raises BuildError when the server refuses it."""
        if isinstance(part, Input):
            request = remote_pb2.AddAudioInputStreamRequest(device=part.device)
            self.inputs[part.name] = self._call(self._controller.AddAudioInputStream, request, part).descriptor
        elif isinstance(part, Analyzer):
            analyzer = audio_analysis_pb2.AudioAnalyzer()
            getattr(analyzer, part.kind).SetInParent()
            request = remote_pb2.AddAudioAnalyzerRequest(analyzer=analyzer, input_descriptor=self.inputs[part.input])
            self.analyzers[part.name] = self._call(self._controller.AddAudioAnalyzer, request, part).descriptor
        else:
            request = remote_pb2.ConnectLightsToAudioAnalyzerRequest(
                lights=lights_message(part), audio_analyzer_descriptor=self.analyzers[part.analyzer])
            self._call(self._controller.ConnectLightsToAudioAnalyzer, request, part)

    def session_info(self):
        """The session's SessionInfo as GetSessions lists it."""
        sessions = self._controller.GetSessions(remote_pb2.GetSessionsRequest(), timeout=CALL_TIMEOUT).sessions
        return next(info for info in sessions if info.session_token.token == self.token)

    def _call(self, method, request, part):
        try:
            return method(request, metadata=self._metadata, timeout=CALL_TIMEOUT)
        except grpc.RpcError as error:
            raise BuildError(self._scene_file, part.line, self.label(part), _refusal(error)) from None


def build_scene(channel, scene, scene_file, log):
    """Builds the inputs, analyzers and lights of `scene` in order; returns the SceneBuilder.

    Stops at the first refusal with BuildError; what was built before it stays
    (the caller stops the server).
    """
    try:
        token = open_session(channel, scene.session)
    except grpc.RpcError as error:
        raise BuildError(scene_file, None, "session", _refusal(error)) from None
    builder = SceneBuilder(channel, scene, scene_file, token)
    for part in builder.parts:
        builder.build(part)
        log(f"scene: built {builder.label(part)}")
    return builder


def lights_message(entry):
    """The Lights request of a scene entry; fields the entry leaves at their defaults stay unset."""
    lights = remote_pb2.Lights(serial_port=entry.serial_port,
                               strips=[remote_pb2.LightStrip(pin=pin, num_lights=n) for pin, n in entry.strips],
                               effect=remote_pb2.LightsEffect.Value("LIGHTS_EFFECT_" + entry.effect.upper()))
    if entry.network is not None:
        n = entry.network
        lights.network.CopyFrom(remote_pb2.NetworkLights(
            protocol=remote_pb2.NetworkLights.Protocol.Value(n.protocol.upper()), host=n.host, port=n.port,
            pixel_count=n.pixel_count, universe=n.universe))
    if entry.brightness is not None:
        lights.brightness = entry.brightness
    return lights
