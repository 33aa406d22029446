#!/usr/bin/env bash
# Sets everything up, then runs the light server with its frontend until Ctrl-C.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
# ALSA's default device needs a sound server on machines without a card.
if ! pactl info >/dev/null 2>&1; then
  "$root/scripts/start-audio.sh"
fi
# The server serves ../../www/build relative to its working directory.
cd "$root/examples/host"
PYTHONPATH="$root/build/src" exec /usr/bin/python3 host.py
