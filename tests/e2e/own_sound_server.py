"""A private PulseAudio for one test file, which the test may hang (SIGSTOP),
kill and start again, with a second, 48 kHz sink besides the usual two."""

import os
import signal
import subprocess

from waiting import wait_until

SCRIPTS = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))


class OwnSoundServer:
    def __init__(self, folder):
        self.folder = folder
        self.env = dict(os.environ, XDG_RUNTIME_DIR=folder)
        self.start()

    def start(self):
        subprocess.run([os.path.join(SCRIPTS, "start-audio.sh"), self.folder], check=True, stdout=subprocess.DEVNULL)
        self.pactl("load-module", "module-null-sink", "sink_name=vsink48", "rate=48000")

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, check=True, capture_output=True, text=True).stdout

    @property
    def pid(self):
        with open(os.path.join(self.folder, "pulse", "pid")) as f:
            return int(f.read())

    def hang(self):
        os.kill(self.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.pid, signal.SIGCONT)

    def kill(self):
        """Kills the server; its folder stays as a dead server leaves it (clients may
        even add to it), and start() makes a new server there."""
        pid = self.pid
        os.kill(pid, signal.SIGKILL)
        wait_until(lambda: not os.path.exists(f"/proc/{pid}") or _is_zombie(pid), 10, "PulseAudio to end")
        # Its number may go to another process.
        os.remove(os.path.join(self.folder, "pulse", "pid"))

    def stop(self):
        try:
            self.resume()
        except (FileNotFoundError, ProcessLookupError, ValueError):
            pass
        subprocess.run([os.path.join(SCRIPTS, "stop-audio.sh"), self.folder], check=True)

    def play(self, path, sink):
        return subprocess.Popen(["paplay", f"--device={sink}", path], env=self.env)


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True
