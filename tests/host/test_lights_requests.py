"""The Lights requests vorlo-server makes of a scene's lights: serial lights
carry only the fields every server knows; network lights, effects and
brightness only what the scene names."""

from vorlo_host.build import lights_message
from vorlo_host.scene import load_scene
from vorlo_stubs import remote_pb2

SCENE = """
[[inputs]]
name = "room"

[[analyzers]]
name = "colours"
input = "room"
kind = "spectral"

[[lights]]
analyzer = "colours"
serial_port = "/dev/ttyACM0"
strips = [{ pin = 5, num_lights = 60 }, { pin = 6, num_lights = 144 }]

[[lights]]
analyzer = "colours"
effect = "scroll"
brightness = 0.25
network = { protocol = "e131", pixel_count = 340, universe = 7 }

[[lights]]
analyzer = "colours"
network = { protocol = "ddp", host = "lights.example", port = 4049, pixel_count = 10 }
"""


def test_scene_lights_become_the_requests_they_name(tmp_path):
    path = tmp_path / "scene.toml"
    path.write_text(SCENE)
    serial, e131, ddp = (lights_message(entry) for entry in load_scene(str(path)).lights)

    # Exactly the fields of a request without additions: the port and the strips.
    assert serial == remote_pb2.Lights(serial_port="/dev/ttyACM0", strips=[
        remote_pb2.LightStrip(pin=5, num_lights=60), remote_pb2.LightStrip(pin=6, num_lights=144)])
    assert [field.number for field, _ in serial.ListFields()] == [1, 10]

    assert e131.network == remote_pb2.NetworkLights(protocol=remote_pb2.NetworkLights.E131, pixel_count=340,
                                                    universe=7)
    assert (e131.effect, e131.brightness, e131.serial_port, len(e131.strips)) == (
        remote_pb2.LIGHTS_EFFECT_SCROLL, 0.25, "", 0)

    assert ddp.network == remote_pb2.NetworkLights(protocol=remote_pb2.NetworkLights.DDP, host="lights.example",
                                                   port=4049, pixel_count=10)
    # No brightness named: absent, which the server takes as full brightness.
    assert not ddp.HasField("brightness") and ddp.effect == remote_pb2.LIGHTS_EFFECT_LEVEL
