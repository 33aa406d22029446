"""Builds a scene through the server's own gRPC API, as any controller would."""

import threading

import grpc
from vorlo_stubs import audio_analysis_pb2, remote_pb2, remote_pb2_grpc

# The instance id of vorlo-server's calls and of the viewer that holds the scene's session.
INSTANCE_ID = "vorlo-server"
# Device opens answer within about 5 s; a call that takes far longer is stuck.
CALL_TIMEOUT = 20


class BuildError(Exception):
    """A call of the build was refused; the text names the scene entry and the server's answer."""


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


def build_scene(channel, scene, scene_file, log):
    """Builds the inputs, analyzers and lights of `scene` in order; returns the session token.

    Stops at the first refusal with BuildError; what was built before it stays
    (the caller stops the server).
    """
    try:
        token = open_session(channel, scene.session)
    except grpc.RpcError as error:
        raise BuildError(f"{scene_file}: session: {error.code().name}: {error.details()}") from None
    controller = remote_pb2_grpc.RemoteControllerStub(channel)
    metadata = [("session-token", token), ("instance-id", INSTANCE_ID)]

    def call(method, request, what, line):
        try:
            return method(request, metadata=metadata, timeout=CALL_TIMEOUT)
        except grpc.RpcError as error:
            raise BuildError(f"{scene_file}:{line}: {what}: {error.code().name}: {error.details()}") from None

    inputs = {}
    for index, entry in enumerate(scene.inputs):
        what = f"inputs[{index + 1}] {entry.name!r}"
        inputs[entry.name] = call(controller.AddAudioInputStream,
                                  remote_pb2.AddAudioInputStreamRequest(device=entry.device), what,
                                  entry.line).descriptor
        log(f"scene: built {what}")
    analyzers = {}
    for index, entry in enumerate(scene.analyzers):
        what = f"analyzers[{index + 1}] {entry.name!r}"
        analyzer = audio_analysis_pb2.AudioAnalyzer()
        getattr(analyzer, entry.kind).SetInParent()
        request = remote_pb2.AddAudioAnalyzerRequest(analyzer=analyzer, input_descriptor=inputs[entry.input])
        analyzers[entry.name] = call(controller.AddAudioAnalyzer, request, what, entry.line).descriptor
        log(f"scene: built {what}")
    for index, entry in enumerate(scene.lights):
        what = f"lights[{index + 1}]"
        request = remote_pb2.ConnectLightsToAudioAnalyzerRequest(
            lights=lights_message(entry), audio_analyzer_descriptor=analyzers[entry.analyzer])
        call(controller.ConnectLightsToAudioAnalyzer, request, what, entry.line)
        log(f"scene: built {what}")
    return token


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
