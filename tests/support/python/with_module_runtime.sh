#!/bin/sh
# Usage: with_module_runtime.sh COMMAND...
# Runs COMMAND, a Python that loads the vorlo module in-process, with the
# sanitizer runtime preloaded when a sanitizer build names it in
# VORLO_SANITIZER_PRELOAD (see sanitizer.py); otherwise just runs it.
if [ -n "${VORLO_SANITIZER_PRELOAD:-}" ]; then
  LD_PRELOAD="$VORLO_SANITIZER_PRELOAD"
  export LD_PRELOAD
fi
exec "$@"
