"""The calls that steer a session's audio graph, and GetSessions timed over
both transports."""

import contextlib
import time

import grpc

import remote_pb2 as pb
from grpc_web_stream import GrpcWebStream
from rpc import Controller, ViewerStream, identity
from vorlo_server import MODULE_PORT

GET_SESSIONS = "/proto.grpc.RemoteController/GetSessions"


class GraphController(Controller):
    """A controller that also picks devices and takes nodes down."""

    def add_input(self, device=""):
        return self.stub.AddAudioInputStream(pb.AddAudioInputStreamRequest(device=device),
                                             metadata=identity(self.token), timeout=20).descriptor

    def add_output(self, input_descriptor):
        return self.stub.AddAudioOutputStream(pb.AddAudioOutputStreamRequest(input_descriptor=input_descriptor),
                                              metadata=identity(self.token), timeout=20).descriptor

    def devices(self):
        return list(self.stub.ListAudioDevices(pb.ListAudioDevicesRequest(), timeout=20).devices)

    def remove_input(self, descriptor):
        self.stub.RemoveAudioInputStream(pb.RemoveAudioInputStreamRequest(input_descriptor=descriptor),
                                         metadata=identity(self.token), timeout=10)

    def remove_output(self, descriptor):
        self.stub.RemoveAudioOutputStream(pb.RemoveAudioOutputStreamRequest(output_descriptor=descriptor),
                                          metadata=identity(self.token), timeout=10)

    def remove_analyzer(self, descriptor):
        self.stub.RemoveAudioAnalyzer(pb.RemoveAudioAnalyzerRequest(audio_analyzer_descriptor=descriptor),
                                      metadata=identity(self.token), timeout=10)

    def session_info(self):
        sessions = self.stub.GetSessions(pb.GetSessionsRequest(), timeout=10).sessions
        return next(info for info in sessions if info.session_token.token == self.token)


@contextlib.contextmanager
def graph_session(address):
    """A viewer's session on the server at `address`, with its controller;
    yields (channel, viewer, controller). What was built in it is taken down
    afterwards, unless the server can no longer be reached."""
    with grpc.insecure_channel(address) as channel:
        viewer = ViewerStream(channel)
        controller = GraphController(channel, viewer.token)
        try:
            yield channel, viewer, controller
            for source in controller.session_info().inputs:
                controller.remove_input(source)
        finally:
            viewer.close()


def get_sessions_seconds_over_grpc(channel):
    """Seconds a fresh GetSessions takes over HTTP/2."""
    began = time.monotonic()
    channel.unary_unary(GET_SESSIONS, request_serializer=None, response_deserializer=None)(b"", timeout=5)
    return time.monotonic() - began


def get_sessions_seconds_over_grpc_web():
    """Seconds a fresh GetSessions takes over gRPC-Web on a new HTTP/1.1 connection."""
    began = time.monotonic()
    call = GrpcWebStream(MODULE_PORT, GET_SESSIONS)
    try:
        frames = []
        while (frame := call.next_frame(5)) is not None:
            frames.append(frame)
            if frame[0] & 0x80:
                break
    finally:
        call.close()
    assert frames and frames[-1][0] & 0x80 and b"grpc-status:0" in frames[-1][1], frames
    return time.monotonic() - began
