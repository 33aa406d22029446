#!/usr/bin/python3
"""A vorlo client in Python: opens a session, adds an input, a spectral
analyzer and lights, and prints what the analyzer hears.

    client.py [--server HOST:PORT] [--device NAME] [--serial-port PATH] [--seconds N]
    client.py --devices

The stubs come with the Debian package (vorlo_stubs); from a source tree, run
it as `PYTHONPATH=build/python /usr/bin/python3 examples/client.py`.
"""

import argparse
import time

import grpc
from vorlo_stubs import audio_analysis_pb2, remote_pb2, remote_pb2_grpc

INSTANCE_ID = "example-client"
LEVELS = " ▁▂▃▄▅▆▇█"


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--server", default="127.0.0.1:9000", help="the server (default: %(default)s)")
    parser.add_argument("--device", default="", help="the capture device (default: the default one)")
    parser.add_argument("--serial-port", help="LED strips on this serial microcontroller (60 LEDs on pin 5)")
    parser.add_argument("--seconds", type=float, default=10, help="how long to print results (default: %(default)s)")
    parser.add_argument("--devices", action="store_true", help="list the capture devices and end")
    return parser.parse_args()


def bars(bands):
    return "".join(LEVELS[min(int(level * (len(LEVELS) - 1) + 0.5), len(LEVELS) - 1)] for level in bands)


def main():
    args = parse_arguments()
    channel = grpc.insecure_channel(args.server)
    controller = remote_pb2_grpc.RemoteControllerStub(channel)
    if args.devices:
        for device in controller.ListAudioDevices(remote_pb2.ListAudioDevicesRequest(), timeout=10).devices:
            marks = [mark for mark, shown in (("default", device.is_default),
                                               ("captures what the machine plays", device.is_monitor)) if shown]
            print(f"{device.name!r}: {device.description}" + "".join(f" ({mark})" for mark in marks))
        return

    # A viewer's Connect creates the session; the first update names it and the viewer.
    viewer = remote_pb2_grpc.RemoteViewerStub(channel).Connect(remote_pb2.ViewerConnectRequest())
    assignment = next(viewer).assignment
    token, viewer_id = assignment.session_token.token, assignment.instance_id.id
    print(f"session {token}, viewer {viewer_id}")
    # Controller calls name the session; the instance id names the caller in the server's log.
    metadata = [("session-token", token), ("instance-id", INSTANCE_ID)]

    source = controller.AddAudioInputStream(remote_pb2.AddAudioInputStreamRequest(device=args.device),
                                            metadata=metadata, timeout=20).descriptor
    spectral = audio_analysis_pb2.AudioAnalyzer(spectral=audio_analysis_pb2.SpectralAudioAnalyzer())
    analyzer = controller.AddAudioAnalyzer(remote_pb2.AddAudioAnalyzerRequest(analyzer=spectral,
                                                                              input_descriptor=source),
                                           metadata=metadata, timeout=20).descriptor
    print(f"analysing device {source.device} with {analyzer.name}")
    if args.serial_port:
        lights = remote_pb2.Lights(serial_port=args.serial_port, strips=[remote_pb2.LightStrip(pin=5, num_lights=60)])
        controller.ConnectLightsToAudioAnalyzer(
            remote_pb2.ConnectLightsToAudioAnalyzerRequest(lights=lights, audio_analyzer_descriptor=analyzer),
            metadata=metadata, timeout=20)
        print(f"lights on {args.serial_port}")
    controller.SubscribeToAudioAnalyzer(
        remote_pb2.SubscribeToAudioAnalyzerRequest(instance_id=remote_pb2.InstanceId(id=viewer_id),
                                                   audio_analyzer_descriptor=analyzer),
        metadata=metadata, timeout=20)

    end = time.monotonic() + args.seconds
    for update in viewer:
        if update.HasField("analysis_result") and update.analysis_result.HasField("spectral"):
            result = update.analysis_result
            print(f"{result.index:6d}  peak {result.spectral.peak:.3f}  {bars(result.spectral.bands)}", flush=True)
        if time.monotonic() > end:
            break
    viewer.cancel()
    channel.close()


if __name__ == "__main__":
    main()
