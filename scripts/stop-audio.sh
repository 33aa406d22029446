#!/usr/bin/env bash
# Stops the PulseAudio server that start-audio.sh started in DIR, if any, and
# removes what it left there.
set -euo pipefail
dir="${1:?usage: stop-audio.sh DIR}"
# Only a folder made by start-audio.sh is touched.
[ -f "$dir/vorlo-audio" ] || exit 0
pidfile="$dir/pulse/pid"
if [ -f "$pidfile" ]; then
  pid="$(cat "$pidfile")"
  # Only end the process if it still is a PulseAudio server (pids get reused).
  if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "pulseaudio" ]; then
    kill "$pid"
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
  fi
fi
rm -rf "$dir"
