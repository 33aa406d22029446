#!/bin/sh
# Runs a command in a private network namespace whose loopback is up, so that
# servers on fixed ports meet nothing else on the machine. That needs root:
# elsewhere the test is skipped (exit status 77) with the reason.
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: a private network namespace (unshare -n) needs root"
  exit 77
fi
exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
