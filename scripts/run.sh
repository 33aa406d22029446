#!/usr/bin/env bash
# Sets up what the server needs, then runs it with its frontend until Ctrl-C.
# Arguments go to vorlo-server (see `bash scripts/run.sh --help`), e.g.
#   bash scripts/run.sh --scene my-scene.toml
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" --server
# ALSA's default device goes through a sound server: without one (no
# desktop session, no card), use a private one with a null sink, started by
# an earlier run or now. Audio played into it (e.g.
# `XDG_RUNTIME_DIR=/tmp/vorlo-run-audio paplay song.wav`) is what the server hears.
if ! pactl info >/dev/null 2>&1; then
  export XDG_RUNTIME_DIR=/tmp/vorlo-run-audio
  # pactl would make the folder itself: ask only once start-audio.sh made it.
  if ! { [ -f "$XDG_RUNTIME_DIR/vorlo-audio" ] && pactl info >/dev/null 2>&1; }; then
    "$root/scripts/start-audio.sh" "$XDG_RUNTIME_DIR" >/dev/null
  fi
  echo "sound server: play audio with XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR paplay FILE"
fi
export PYTHONPATH="$root/build/src:$root/build/python:$root/host"
exec /usr/bin/python3 "$root/host/vorlo-server" --frontend "$root/www/build" "$@"
