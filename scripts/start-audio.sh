#!/usr/bin/env bash
# Starts a PulseAudio sound server with a null sink, so ALSA's default device
# captures what is played into the sink, paced in real time, on machines
# without a sound card. Prints the environment to use it.
set -euo pipefail
runtime="${XDG_RUNTIME_DIR:-/tmp/vorlo-pulse}"
mkdir -p "$runtime"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
pulseaudio -D -n --exit-idle-time=-1 --disallow-exit \
  --load="module-null-sink sink_name=vsink" \
  --load=module-native-protocol-unix 2>/dev/null
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink vsink
pactl set-default-source vsink.monitor
echo "export XDG_RUNTIME_DIR=$runtime"
