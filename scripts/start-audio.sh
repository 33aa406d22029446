#!/usr/bin/env bash
# Starts a private PulseAudio sound server with a null sink, so ALSA's default
# device captures what is played into the sink, paced in real time, on machines
# without a sound card.
#
# Usage: start-audio.sh [DIR]   (DIR defaults to a new temporary folder). Everything the server writes stays in DIR; a server left
# there by an earlier run is stopped first. Clients reach the server with
# XDG_RUNTIME_DIR=DIR; the last line printed says so. stop-audio.sh DIR ends it.
# The default sink is vsink, the default source its monitor. A second sink,
# vsink_out, lets a test play back captured audio (PULSE_SINK=vsink_out)
# without feeding it into the capture again.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="${1:-$(mktemp -d /tmp/vorlo-audio.XXXXXX)}"

# DIR is wiped on stop: refuse a folder that holds anything but an earlier server of ours.
if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] && [ ! -f "$dir/vorlo-audio" ]; then
  echo "start-audio: $dir is not empty and was not made by start-audio.sh" >&2
  exit 1
fi
"$here/stop-audio.sh" "$dir"
mkdir -p "$dir"
chmod 700 "$dir"
touch "$dir/vorlo-audio"
dir="$(cd "$dir" && pwd)"

# The daemon keeps its cookie and state under HOME and XDG_CONFIG_HOME: keep
# them in DIR too, so nothing of the user's is read or written.
export XDG_RUNTIME_DIR="$dir" HOME="$dir" XDG_CONFIG_HOME="$dir/config"
# -n: no default.pa, so no hardware modules are probed. Anonymous access on the
# private socket lets clients connect without the cookie. Running as root
# only earns a warning.
pulseaudio --daemonize=yes -n --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
  --log-target=file:"$dir/pulseaudio.log" \
  --load="module-null-sink sink_name=vsink" \
  --load="module-null-sink sink_name=vsink_out" \
  --load="module-native-protocol-unix auth-anonymous=1"

for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "start-audio: PulseAudio did not come up; log follows" >&2
  cat "$dir/pulseaudio.log" >&2 || true
  exit 1
fi
pactl set-default-sink vsink
pactl set-default-source vsink.monitor
echo "export XDG_RUNTIME_DIR=$dir"
