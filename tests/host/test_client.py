"""examples/client.py against a running vorlo-server: it opens a session, adds
an input, a spectral analyzer and lights, and prints what the analyzer hears."""

import os
import re
import subprocess

import sound
from led_firmware import LedFirmware
from vorlo_server import MODULE_PORT, PYTHON, SOURCE_DIR, ServerProcess, child_env
from waiting import wait_until

HOST = os.path.join(SOURCE_DIR, "host", "vorlo-server")
CLIENT = os.path.join(SOURCE_DIR, "examples", "client.py")
RESULT_LINE = re.compile(r"^ *(\d+)  peak (\d\.\d{3})  (.{24})$")


def test_the_example_client_builds_a_session_and_prints_results(tmp_path):
    tone = sound.make_tone(str(tmp_path / "tone.wav"), 30, 0.5)
    firmware = LedFirmware()
    player = sound.Player()
    server = ServerProcess([PYTHON, HOST, "--frontend", str(tmp_path)], str(tmp_path), MODULE_PORT, child_env())
    try:
        player.play(tone)
        done = subprocess.run([PYTHON, CLIENT, "--serial-port", firmware.port_path, "--seconds", "2"],
                              capture_output=True, text=True, timeout=60, env=child_env())
        # The LED thread opens the line and greets the microcontroller with CONNECT.
        wait_until(lambda: firmware.received()[:1] == b"\x00", 10, "CONNECT on the LED line")
    finally:
        player.stop()
        server.close()
        firmware.close()
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert re.fullmatch(r"session [a-z]{4}, viewer 1", lines[0]), lines[0]
    assert lines[1:3] == ["analysing device default with SpectralAnalyzer", f"lights on {firmware.port_path}"]
    results = [RESULT_LINE.match(line) for line in lines[3:]]
    assert all(results) and len(results) >= 60, lines
    # Results are numbered in order; while the tone plays the peak is its amplitude.
    assert [int(r[1]) for r in results] == list(range(int(results[0][1]), int(results[0][1]) + len(results)))
    assert any(abs(float(r[2]) - 0.5) < 0.01 for r in results), lines
