#!/usr/bin/env bash
# Installs what the project needs on Debian 12 (as root) and builds it into build/.
#
#   setup.sh           everything: the server, its frontend, the tests and benchmarks
#   setup.sh --server  only what running the server needs (scripts/run.sh)
#
# A step whose inputs did not change since it last succeeded is skipped, so a
# second run is quick and needs no network.
set -euo pipefail
cd "$(dirname "$0")/.."

scope=all
case "${1:-}" in
  "") ;;
  --server) scope=server ;;
  *) echo "usage: setup.sh [--server]" >&2; exit 2 ;;
esac

# One package a line, so that additions merge cleanly.
server_packages=(
  build-essential
  cmake
  libabsl-dev
  libasound2-dev
  libasound2-plugins
  libboost1.81-dev
  libfftw3-dev
  libgrpc++-dev
  libprotobuf-dev
  libpulse-dev
  libsndfile1-dev
  pkg-config
  protobuf-compiler
  protobuf-compiler-grpc
  pulseaudio
  pulseaudio-utils
  python3-dev
  python3-grpcio
  python3-protobuf
)
test_packages=(
  alsa-utils
  chromium
  clang
  curl
  git
  iproute2
  libbenchmark-dev
  libclang-rt-14-dev
  libgmock-dev
  libgtest-dev
  ola
  python3-numpy
  python3-pytest
  sox
  systemd
)

wanted=("${server_packages[@]}")
[ "$scope" = all ] && wanted+=("${test_packages[@]}")
# One query for the whole list: dpkg-query names every package it knows, with its state.
installed="$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${wanted[@]}" 2>/dev/null || true)"
missing=()
for p in "${wanted[@]}"; do
  grep -qx "$p ii " <<<"$installed" || missing+=("$p")
done
# The machine image may bring its own Node.js with npm; Debian's npm would clash with it.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Steps remember a hash of their inputs here after they succeed.
stamps=build/stamps
mkdir -p "$stamps"

# The hash of every file under the given paths (generated code excepted).
inputs_hash() {
  find "$@" -type f -not -path '*/node_modules/*' -not -path 'www/src/gen/*' -print0 |
    sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1
}

# run_step NAME OUTPUT INPUTS... -- COMMAND...
# Runs COMMAND unless OUTPUT exists and INPUTS hash as they did after its last success.
run_step() {
  local name=$1 output=$2
  shift 2
  local inputs=()
  while [ "$1" != "--" ]; do inputs+=("$1"); shift; done
  shift
  local hash
  hash="$(inputs_hash "${inputs[@]}")"
  if [ -e "$output" ] && [ "$(cat "$stamps/$name" 2>/dev/null)" = "$hash" ]; then
    return 0
  fi
  rm -f "$stamps/$name"
  "$@"
  echo "$hash" >"$stamps/$name"
}

# The browser frontend, served from www/build.
run_step www-modules www/node_modules www/package.json www/package-lock.json -- \
  sh -c 'cd www && npm ci --no-audit --no-fund'
run_step www-build www/build/index.html www/index.html www/package.json www/package-lock.json \
  www/tsconfig.json www/vite.config.ts www/src proto/remote.proto proto/audio_analysis.proto -- \
  sh -c 'cd www && npm run build'

if [ "$scope" = server ]; then
  # A build folder made by an earlier full setup keeps its tests; they are
  # simply not built here.
  [ -f build/CMakeCache.txt ] || cmake -S . -B build -DPython3_EXECUTABLE=/usr/bin/python3 -DVORLO_TESTS=OFF
  cmake --build build -j"$(nproc)" --target vorlo vorlo_python_stubs
else
  # The browser tests' driver.
  run_step browser-test-modules tests/browser/node_modules tests/browser/package.json \
    tests/browser/package-lock.json -- sh -c 'cd tests/browser && npm ci --no-audit --no-fund'
  cmake -S . -B build -DPython3_EXECUTABLE=/usr/bin/python3 -DVORLO_TESTS=ON
  cmake --build build -j"$(nproc)"
fi
