"""LED strips on an emulated microcontroller follow a spectral analyzer."""

import time

from led_firmware import LedFirmware
from rpc import CONTROLLER_ID, render_analyzer
from vorlo_server import thread_cpu_seconds
from waiting import wait_until

BLACK = (0, 0, 0)


def lines_in_order(text, expected):
    """True when every expected line occurs in `text`, each after the one before."""
    lines = text.splitlines()
    at = -1
    for wanted in expected:
        try:
            at = lines.index(wanted, at + 1)
        except ValueError:
            return False
    return True


def from_first(colors, predicate):
    """The colours from the first one that satisfies `predicate` on."""
    return next((colors[i:] for i, color in enumerate(colors) if predicate(color)), [])


def test_lights_follow_the_music(server, open_session, player, sounds):
    firmware = LedFirmware()
    try:
        session = open_session()
        spectral = session.controller.add_analyzer("spectral", session.input)
        player.play(sounds["tone 0.5"])
        session.controller.connect_lights(firmware.port_path, [(5, 60), (6, 144)], spectral)
        # The controller waits for ten silent seconds after the handshake before it configures.
        wait_until(lambda: len(firmware.colors()) >= 5 + 30, 30, "colours while the tone plays")
        toned = firmware.colors()

        player.stop()
        stopped_at = len(firmware.colors())
        time.sleep(1.0)
        player.play(sounds["noise 0.9"])
        noise_at = len(firmware.colors())
        time.sleep(1.0)
        colors = firmware.colors()

        # Busy waiting for colours would keep a thread on a core.
        before = thread_cpu_seconds(server.pid)
        time.sleep(1.0)
        after = thread_cpu_seconds(server.pid)
    finally:
        firmware.close()

    assert firmware.received().startswith(bytes([
        0x00,                                        # CONNECT, answered with ALREADY_CONNECTED
        0x02, 0x02, 0x00, 0x00, 0x00,                # INIT, two strips
        0x05, 0x3C, 0x00, 0x00, 0x00,                # pin 5, 60 LEDs
        0x06, 0x90, 0x00, 0x00, 0x00,                # pin 6, 144 LEDs
        0x03, 0x00, 0x00, 0x00,                      # the first colour: black
    ]))
    assert firmware.configuration() == (2, [(5, 60), (6, 144)])
    assert toned[:5] == [BLACK] * 5
    # A 440 Hz tone lights the low bands: mostly red.
    assert all(color != BLACK and color[0] > color[2] for color in toned[5:]), toned
    silence = from_first(colors[stopped_at:noise_at], lambda color: color == BLACK)
    assert len(silence) >= 20 and all(color == BLACK for color in silence), silence
    noise = from_first(colors[noise_at:], lambda color: color != BLACK)
    assert len(noise) >= 20 and all(color != BLACK for color in noise), noise
    # At the onset the bands rise and the peak of 0.9 drives the products past
    # 255: the components saturate instead of going dark.
    assert any(255 in color for color in noise), noise
    assert lines_in_order(server.stdout(), [
        f'["{CONTROLLER_ID}"] connect leds to analyzer {render_analyzer(spectral)} in session "{session.token}"',
        f"light serial port: {firmware.port_path}",
        "num light strips: 2",
        f'opening serial port: "{firmware.port_path}"',
        "waiting for device ...",
        "connected to device",
        "drained input buffer",
        "device is configured...",
    ])
    busiest = max(seconds - before.get(tid, (name, 0.0))[1] for tid, (name, seconds) in after.items())
    assert busiest < 0.5, f"a thread of the server used {busiest:.2f} s of CPU in 1 s"


def test_a_missing_serial_port_is_reported_after_the_call_succeeded(server, open_session):
    session = open_session()
    spectral = session.controller.add_analyzer("spectral", session.input)
    port = "/nonexistent/vorlo-e2e-tty"
    session.controller.connect_lights(port, [(5, 60)], spectral)

    def errors_after_opening():
        lines = server.stdout().splitlines()
        opening = f'opening serial port: "{port}"'
        if opening not in lines:
            return []
        return [line for line in lines[lines.index(opening) + 1:] if line.startswith("error: ")]

    errors = wait_until(errors_after_opening, 10, "the error line")
    assert errors == ["error: serial port is not available: No such file or directory"]
