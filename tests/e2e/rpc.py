"""A controller and viewers over grpcio, and a reader of the raw wire form."""

import threading
import time
from dataclasses import dataclass

import grpc

import audio_analysis_pb2
import remote_pb2
import remote_pb2_grpc

CONTROLLER_ID = "e2e-controller"


def identity(token, instance=CONTROLLER_ID):
    return (("session-token", token), ("instance-id", instance))


def fields(data):
    """The top-level fields of a protobuf message: (number, payload) pairs in
    wire order; a varint's payload is its value, a length-delimited one its bytes."""

    def varint(at):
        value, shift = 0, 0
        while True:
            byte = data[at]
            value |= (byte & 0x7F) << shift
            at += 1
            if byte < 0x80:
                return value, at
            shift += 7

    out, at = [], 0
    while at < len(data):
        key, at = varint(at)
        number, wire_type = key >> 3, key & 7
        if wire_type == 0:
            payload, at = varint(at)
        elif wire_type == 2:
            length, at = varint(at)
            payload, at = data[at:at + length], at + length
        elif wire_type == 5:
            payload, at = data[at:at + 4], at + 4
        elif wire_type == 1:
            payload, at = data[at:at + 8], at + 8
        else:
            raise ValueError(f"unexpected wire type {wire_type}")
        out.append((number, payload))
    return out


@dataclass
class AnalysisUpdate:
    """One `analysis_result` of a viewer's stream."""
    received_at: float
    result: audio_analysis_pb2.AudioAnalysisResult
    # Field numbers of the result as they came on the wire.
    wire_fields: list

    @property
    def index(self):
        return self.result.index


def analysis_update(raw, received_at):
    """The analysis result in a raw ViewerUpdate, or None for other updates."""
    payload = dict(fields(raw)).get(100)
    if payload is None:
        return None
    result = audio_analysis_pb2.AudioAnalysisResult.FromString(payload)
    return AnalysisUpdate(received_at, result, [number for number, _ in fields(payload)])


class ViewerStream:
    """A viewer's Connect stream, read on a thread of its own."""

    def __init__(self, channel, metadata=()):
        connect = channel.unary_stream("/proto.grpc.RemoteViewer/Connect",
                                       request_serializer=remote_pb2.ViewerConnectRequest.SerializeToString,
                                       response_deserializer=bytes)
        self._call = connect(remote_pb2.ViewerConnectRequest(), metadata=metadata)
        self._lock = threading.Lock()
        self._raw = []  # (monotonic arrival time, raw ViewerUpdate)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        first = remote_pb2.ViewerUpdate.FromString(self._wait_for_first())
        assert first.WhichOneof("update") == "assignment", first
        self.token = first.assignment.session_token.token
        self.instance_id = first.assignment.instance_id.id

    def _read(self):
        try:
            for raw in self._call:
                with self._lock:
                    self._raw.append((time.monotonic(), raw))
        except grpc.RpcError:
            pass

    def _wait_for_first(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with self._lock:
                if self._raw:
                    return self._raw[0][1]
            time.sleep(0.01)
        raise AssertionError("no assignment on the viewer stream")

    def lights_frames(self, since=0.0):
        """(arrival time, LightsFrame) of the lights previews received at or after `since`."""
        with self._lock:
            raw = list(self._raw)
        frames = []
        for at, data in raw:
            payload = dict(fields(data)).get(101) if at >= since else None
            if payload is not None:
                frames.append((at, remote_pb2.LightsFrame.FromString(payload)))
        return frames

    def analysis_updates(self, since=0.0):
        """Analysis results received at or after `since` (a monotonic time)."""
        with self._lock:
            raw = list(self._raw)
        return [update for at, data in raw if at >= since for update in [analysis_update(data, at)] if update]

    def close(self):
        self._call.cancel()
        self._thread.join(timeout=5)


def subscription(viewer_id, analyzer_descriptor):
    return remote_pb2.SubscribeToAudioAnalyzerRequest(instance_id=remote_pb2.InstanceId(id=viewer_id),
                                                      audio_analyzer_descriptor=analyzer_descriptor)


class Controller:
    """A controller working in one session."""

    def __init__(self, channel, token):
        self.token = token
        self.stub = remote_pb2_grpc.RemoteControllerStub(channel)

    def add_input(self):
        return self.stub.AddAudioInputStream(remote_pb2.AddAudioInputStreamRequest(),
                                             metadata=identity(self.token)).descriptor

    def add_analyzer(self, kind, input_descriptor):
        analyzer = audio_analysis_pb2.AudioAnalyzer()
        getattr(analyzer, kind).SetInParent()
        request = remote_pb2.AddAudioAnalyzerRequest(analyzer=analyzer, input_descriptor=input_descriptor)
        return self.stub.AddAudioAnalyzer(request, metadata=identity(self.token)).descriptor

    def subscribe(self, viewer_id, analyzer_descriptor):
        self.stub.SubscribeToAudioAnalyzer(subscription(viewer_id, analyzer_descriptor), metadata=identity(self.token))

    def unsubscribe(self, viewer_id, analyzer_descriptor):
        self.stub.UnsubscribeFromAudioAnalyzer(subscription(viewer_id, analyzer_descriptor),
                                               metadata=identity(self.token))

    def connect_lights(self, serial_port, strips, analyzer_descriptor):
        lights = remote_pb2.Lights(serial_port=serial_port,
                                   strips=[remote_pb2.LightStrip(pin=pin, num_lights=n) for pin, n in strips])
        request = remote_pb2.ConnectLightsToAudioAnalyzerRequest(lights=lights,
                                                                 audio_analyzer_descriptor=analyzer_descriptor)
        self.stub.ConnectLightsToAudioAnalyzer(request, metadata=identity(self.token))


    def connect_network_lights(self, analyzer_descriptor, protocol="DDP", host="127.0.0.1", port=0, pixel_count=1,
                               universe=0, effect="LIGHTS_EFFECT_LEVEL", brightness=None):
        network = remote_pb2.NetworkLights(protocol=remote_pb2.NetworkLights.Protocol.Value(protocol), host=host,
                                           port=port, pixel_count=pixel_count, universe=universe)
        lights = remote_pb2.Lights(network=network, effect=remote_pb2.LightsEffect.Value(effect))
        if brightness is not None:
            lights.brightness = brightness
        request = remote_pb2.ConnectLightsToAudioAnalyzerRequest(lights=lights,
                                                                 audio_analyzer_descriptor=analyzer_descriptor)
        self.stub.ConnectLightsToAudioAnalyzer(request, metadata=identity(self.token))

    def disconnect_lights(self, target):
        self.stub.DisconnectLights(remote_pb2.DisconnectLightsRequest(target=target), metadata=identity(self.token))

    def subscribe_to_lights(self, viewer_id, target):
        request = remote_pb2.SubscribeToLightsRequest(instance_id=remote_pb2.InstanceId(id=viewer_id), target=target)
        self.stub.SubscribeToLights(request, metadata=identity(self.token))

    def lights(self):
        """The LightsInfo entries of this session, by target."""
        for session in self.stub.GetSessions(remote_pb2.GetSessionsRequest()).sessions:
            if session.session_token.token == self.token:
                return {info.target: info for info in session.lights}
        return {}


def _quoted_debug(text):
    escaped = "".join({'"': '\\"', "\\": "\\\\", "\n": "\\n", "\t": "\\t", "\r": "\\r"}.get(c, c) for c in text)
    return f'"{escaped}"'


def render_analyzer(descriptor):
    if descriptor.HasField("input"):
        d = descriptor.input
        source = (f"Some(AudioInputDescriptor {{ backend: {_quoted_debug(d.backend)}, "
                  f"device: {_quoted_debug(d.device)}, host: {_quoted_debug(d.host)} }})")
    else:
        source = "None"
    return f"({source} -> [ANALYZER,{descriptor.name}])"
