#!/usr/bin/env bash
# Sets everything up, then runs the light server with its frontend until Ctrl-C.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
# ALSA's default device goes through a sound server: without one (no
# desktop session, no card), start a private one with a null sink. Audio
# played into it (e.g. `XDG_RUNTIME_DIR=/tmp/vorlo-run-audio paplay song.wav`)
# is what the server hears.
if ! pactl info >/dev/null 2>&1; then
  export XDG_RUNTIME_DIR=/tmp/vorlo-run-audio
  "$root/scripts/start-audio.sh" "$XDG_RUNTIME_DIR" >/dev/null
  echo "sound server: play audio with XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR paplay FILE"
fi
# The server serves ../../www/build relative to its working directory.
cd "$root/examples/host"
PYTHONPATH="$root/build/src" exec /usr/bin/python3 host.py
