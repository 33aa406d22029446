#!/usr/bin/env bash
# Sets everything up, then runs every test through CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cd "$root/build"
ctest --output-on-failure --timeout 600 "$@"
