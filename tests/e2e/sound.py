"""Test sounds made with sox and played into the captured sink (vsink) of the
private PulseAudio server named by XDG_RUNTIME_DIR."""

import contextlib
import os
import subprocess

RATE = 44100
SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")


@contextlib.contextmanager
def private_audio_server(folder):
    """A PulseAudio server of its own in `folder` (scripts/start-audio.sh) for
    the length of the block, with XDG_RUNTIME_DIR naming it."""
    subprocess.run([os.path.join(SCRIPTS, "start-audio.sh"), folder], check=True, stdout=subprocess.DEVNULL)
    os.environ["XDG_RUNTIME_DIR"] = folder
    try:
        yield
    finally:
        subprocess.run([os.path.join(SCRIPTS, "stop-audio.sh"), folder], check=True)


def _sox(path, *synth):
    # -D: no dither, so a tone's peak is exactly its amplitude.
    subprocess.run(["sox", "-D", "-r", str(RATE), "-c", "2", "-n", "-b", "16", path, *synth], check=True)


def make_tone(path, seconds, amplitude, frequency=440):
    _sox(path, "synth", str(seconds), "sine", str(frequency), "vol", str(amplitude))
    return path


def make_noise(path, seconds, amplitude):
    _sox(path, "synth", str(seconds), "whitenoise", "vol", str(amplitude))
    return path


def make_click_track(path, period, clicks):
    """`clicks` low thumps, one every `period` seconds: 80 ms of a decaying 62.5 Hz
    sine, whose rectified envelope sits in the 100-150 Hz band, then silence."""
    click = path + ".click.wav"
    click_frames = round(0.08 * RATE)
    silence_frames = round(period * RATE) - click_frames
    _sox(click, "synth", f"{click_frames}s", "sine", "62.5", "fade", "0", f"{click_frames}s", "0.07",
         "pad", "0", f"{silence_frames}s")
    subprocess.run(["sox", click, path, "repeat", str(clicks - 1)], check=True)
    os.remove(click)
    return path


class Player:
    """Plays sound files into the captured sink, one at a time."""

    def __init__(self):
        self._process = None

    def play(self, path):
        self.stop()
        self._process = subprocess.Popen(["paplay", "--device=vsink", path])

    def stop(self):
        if self._process is not None and self._process.poll() is None:
            self._process.terminate()
            self._process.wait()
        self._process = None
