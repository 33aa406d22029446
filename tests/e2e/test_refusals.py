"""Every refusal of the audio graph, subscription and lights calls: its status
and text, and which check comes first when a request fails several."""

from types import SimpleNamespace

import grpc
import pytest

import audio_analysis_pb2 as analysis
import remote_pb2 as pb
from rpc import CONTROLLER_ID, Controller, ViewerStream, render_analyzer

UNKNOWN_TOKEN = "no-such-session"
INVALID, NOT_FOUND, EXISTS = (grpc.StatusCode.INVALID_ARGUMENT, grpc.StatusCode.NOT_FOUND,
                              grpc.StatusCode.ALREADY_EXISTS)
NO_SESSION = f'session "{UNKNOWN_TOKEN}" does not exist'
UNKNOWN_INPUT = pb.AudioInputDescriptor(backend="alsa", device="nowhere", host="ALSA")
LIGHTS = pb.Lights(serial_port="/dev/null", strips=[pb.LightStrip(pin=5, num_lights=60)])
DDP, E131 = pb.NetworkLights.DDP, pb.NetworkLights.E131


def network(protocol=DDP, host="127.0.0.1", pixel_count=10, **fields):
    return pb.Lights(network=pb.NetworkLights(protocol=protocol, host=host, pixel_count=pixel_count), **fields)


def network_with(**fields):
    return pb.Lights(network=pb.NetworkLights(**fields))


@pytest.fixture(scope="module")
def graph(channel):
    """A session with a viewer, an input, its spectral analyzer and its output."""
    viewer = ViewerStream(channel)
    controller = Controller(channel, viewer.token)
    source = controller.add_input()
    output = controller.stub.AddAudioOutputStream(pb.AddAudioOutputStreamRequest(input_descriptor=source),
                                                  metadata=(("session-token", viewer.token),
                                                            ("instance-id", CONTROLLER_ID))).descriptor
    yield SimpleNamespace(token=viewer.token, input=source, output=output,
                          spectral=controller.add_analyzer("spectral", source))
    viewer.close()


def spectral():
    return analysis.AudioAnalyzer(spectral=analysis.SpectralAudioAnalyzer())


def bpm_on(source):
    return pb.AudioAnalyzerDescriptor(name="BpmDetectionAnalyzer", input=source)


CALLS = {
    "AddAudioInputStream": pb.AddAudioInputStreamRequest,
    "AddAudioOutputStream": pb.AddAudioOutputStreamRequest,
    "AddAudioAnalyzer": pb.AddAudioAnalyzerRequest,
    "SubscribeToAudioAnalyzer": pb.SubscribeToAudioAnalyzerRequest,
    "ConnectLightsToAudioAnalyzer": pb.ConnectLightsToAudioAnalyzerRequest,
    "DisconnectLights": pb.DisconnectLightsRequest,
    "SubscribeToLights": pb.SubscribeToLightsRequest,
}

# (call, session the call names: "own", "unknown" or None for no metadata at all,
#  request fields from the graph, status, message)
CASES = [
    ("AddAudioInputStream", "unknown", lambda g: {}, NOT_FOUND, lambda g: NO_SESSION),
    ("AddAudioInputStream", "own", lambda g: {}, EXISTS, lambda g: "input stream already exists"),

    ("AddAudioOutputStream", "unknown", lambda g: {}, NOT_FOUND, lambda g: NO_SESSION),
    ("AddAudioOutputStream", "own", lambda g: {}, INVALID, lambda g: "missing input stream descriptor"),
    ("AddAudioOutputStream", "own", lambda g: {"input_descriptor": UNKNOWN_INPUT}, NOT_FOUND,
     lambda g: "no input [INPUT,alsa,ALSA,nowhere] found"),
    ("AddAudioOutputStream", "own", lambda g: {"input_descriptor": g.input}, EXISTS,
     lambda g: "output stream already exists"),

    ("AddAudioAnalyzer", "unknown", lambda g: {}, INVALID, lambda g: "missing audio analyzer"),
    ("AddAudioAnalyzer", "unknown", lambda g: {"analyzer": spectral()}, INVALID,
     lambda g: "missing input stream descriptor"),
    ("AddAudioAnalyzer", "unknown", lambda g: {"analyzer": spectral(), "input_descriptor": g.input}, NOT_FOUND,
     lambda g: NO_SESSION),
    ("AddAudioAnalyzer", "own", lambda g: {"analyzer": analysis.AudioAnalyzer(), "input_descriptor": UNKNOWN_INPUT},
     NOT_FOUND, lambda g: "no input [INPUT,alsa,ALSA,nowhere] found"),
    ("AddAudioAnalyzer", "own", lambda g: {"analyzer": analysis.AudioAnalyzer(), "input_descriptor": g.input},
     INVALID, lambda g: "missing analyzer"),
    ("AddAudioAnalyzer", "own", lambda g: {"analyzer": spectral(), "input_descriptor": g.input}, EXISTS,
     lambda g: "audio analyzer already exists"),

    ("SubscribeToAudioAnalyzer", "unknown", lambda g: {}, INVALID, lambda g: "missing instance id"),
    ("SubscribeToAudioAnalyzer", "unknown", lambda g: {"instance_id": pb.InstanceId(id="1")}, INVALID,
     lambda g: "missing audio analyzer descriptor"),
    ("SubscribeToAudioAnalyzer", "unknown",
     lambda g: {"instance_id": pb.InstanceId(id="1"), "audio_analyzer_descriptor": g.spectral}, NOT_FOUND,
     lambda g: NO_SESSION),
    # Neither the analyzer nor the viewer exists: the analyzer is reported.
    ("SubscribeToAudioAnalyzer", "own",
     lambda g: {"instance_id": pb.InstanceId(id="999"), "audio_analyzer_descriptor": bpm_on(g.input)}, NOT_FOUND,
     lambda g: f"no audio analyzer {render_analyzer(bpm_on(g.input))} found"),
    ("SubscribeToAudioAnalyzer", "own",
     lambda g: {"instance_id": pb.InstanceId(id="999"), "audio_analyzer_descriptor": g.spectral}, NOT_FOUND,
     lambda g: 'no viewer instance "999" found'),

    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {}, INVALID, lambda g: "missing lights"),
    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {"lights": pb.Lights()}, INVALID,
     lambda g: "missing light serial connection port"),
    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {"lights": pb.Lights(serial_port="/dev/null")}, INVALID,
     lambda g: "no light strips"),
    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {"lights": LIGHTS}, INVALID,
     lambda g: "missing audio analyzer descriptor"),
    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {"lights": LIGHTS, "audio_analyzer_descriptor": g.spectral},
     NOT_FOUND, lambda g: NO_SESSION),
    ("ConnectLightsToAudioAnalyzer", "own",
     lambda g: {"lights": LIGHTS, "audio_analyzer_descriptor": pb.AudioAnalyzerDescriptor(name="SpectralAnalyzer")},
     NOT_FOUND, lambda g: "no audio analyzer (None -> [ANALYZER,SpectralAnalyzer]) found"),

    # Network lights: the target's checks, then the host lookup, then the analyzer checks of serial lights.
    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {"lights": network(serial_port="/dev/null", pixel_count=0)},
     INVALID, lambda g: "give either a serial port or a network target"),
    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {"lights": network(pixel_count=0, host="no-such-host.invalid")},
     INVALID, lambda g: "pixel count must be between 1 and 100000"),
    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {"lights": network(pixel_count=100001)},
     INVALID, lambda g: "pixel count must be between 1 and 100000"),
    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {"lights": network_with(protocol=7, pixel_count=1)},
     INVALID, lambda g: "unknown light protocol"),
    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {"lights": network_with(host="h", port=65536, pixel_count=1)},
     INVALID, lambda g: "light port must be between 0 and 65535"),
    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {"lights": network(host="")},
     INVALID, lambda g: "a DDP target needs a host"),
    ("ConnectLightsToAudioAnalyzer", "unknown",
     lambda g: {"lights": network_with(protocol=E131, pixel_count=171, universe=63999)},
     INVALID, lambda g: "universes must be between 1 and 63999"),
    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {"lights": network(effect=9)},
     INVALID, lambda g: "unknown light effect"),
    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {"lights": network(brightness=1.5)},
     INVALID, lambda g: "brightness must be between 0 and 1"),
    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {"lights": network(brightness=float("nan"))},
     INVALID, lambda g: "brightness must be between 0 and 1"),
    ("ConnectLightsToAudioAnalyzer", "unknown",
     lambda g: {"lights": pb.Lights(serial_port="/dev/null", strips=LIGHTS.strips, effect=pb.LIGHTS_EFFECT_SCROLL)},
     INVALID, lambda g: "serial lights show one colour: only LIGHTS_EFFECT_LEVEL"),
    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {"lights": network(host="no-such-host.invalid")},
     INVALID, lambda g: "unknown light host: no-such-host.invalid"),
    ("ConnectLightsToAudioAnalyzer", "unknown", lambda g: {"lights": network()},
     INVALID, lambda g: "missing audio analyzer descriptor"),
    ("ConnectLightsToAudioAnalyzer", "unknown",
     lambda g: {"lights": network(protocol=E131, host=""), "audio_analyzer_descriptor": g.spectral},
     NOT_FOUND, lambda g: NO_SESSION),
    ("ConnectLightsToAudioAnalyzer", "own",
     lambda g: {"lights": network(), "audio_analyzer_descriptor": bpm_on(g.input)},
     NOT_FOUND, lambda g: f"no audio analyzer {render_analyzer(bpm_on(g.input))} found"),

    ("DisconnectLights", "unknown", lambda g: {}, INVALID, lambda g: "missing lights target"),
    ("DisconnectLights", "unknown", lambda g: {"target": "ddp:127.0.0.1:4048"}, NOT_FOUND, lambda g: NO_SESSION),
    ("DisconnectLights", "own", lambda g: {"target": "ddp:127.0.0.1:4048"}, NOT_FOUND,
     lambda g: "no lights ddp:127.0.0.1:4048 found"),

    ("SubscribeToLights", "unknown", lambda g: {"target": "ddp:127.0.0.1:4048"}, INVALID,
     lambda g: "missing instance id"),
    ("SubscribeToLights", "unknown", lambda g: {"instance_id": pb.InstanceId(id="1")}, INVALID,
     lambda g: "missing lights target"),
    ("SubscribeToLights", "unknown", lambda g: {"instance_id": pb.InstanceId(id="1"), "target": "serial:/dev/x"},
     NOT_FOUND, lambda g: NO_SESSION),
    ("SubscribeToLights", "own", lambda g: {"instance_id": pb.InstanceId(id="999"), "target": "serial:/dev/x"},
     NOT_FOUND, lambda g: "no lights serial:/dev/x found"),
]
# Identity comes before everything else, for every call.
CASES += [(call, None, lambda g: {}, INVALID, lambda g: 'missing "session-token" metadata') for call in CALLS]
CASES += [(call, "token only", lambda g: {}, INVALID, lambda g: 'missing "instance-id" metadata') for call in CALLS]


@pytest.mark.parametrize("call, session, fields, code, message", CASES, ids=[f"{i:02d}-{c[0]}-{c[1]}" for i, c in enumerate(CASES)])
def test_refusal(channel, graph, call, session, fields, code, message):
    metadata = {
        "own": (("session-token", graph.token), ("instance-id", CONTROLLER_ID)),
        "unknown": (("session-token", UNKNOWN_TOKEN), ("instance-id", CONTROLLER_ID)),
        "token only": (("session-token", graph.token),),
        None: (),
    }[session]
    stub = Controller(channel, graph.token).stub
    with pytest.raises(grpc.RpcError) as refused:
        getattr(stub, call)(CALLS[call](**fields(graph)), metadata=metadata)
    assert (refused.value.code(), refused.value.details()) == (code, message(graph))


def test_an_output_stream_names_the_input_it_plays(graph):
    assert graph.output.input == graph.input
    assert graph.output.host == "ALSA"
    assert graph.output.backend and graph.output.device

