#!/usr/bin/env bash
# Installs what the project needs on Debian 12 (as root) and builds it into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git curl
  libgrpc++-dev protobuf-compiler protobuf-compiler-grpc libprotobuf-dev
  libboost1.81-dev libasound2-dev libpulse-dev libfftw3-dev libsndfile1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-dev python3-pytest python3-grpcio python3-protobuf python3-numpy
  pulseaudio pulseaudio-utils libasound2-plugins alsa-utils sox
  chromium
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The machine image may bring its own Node.js with npm; Debian's npm would clash with it.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The browser frontend (served from www/build) and the browser tests' driver.
(cd www && npm ci --no-audit --no-fund && npm run build)
(cd tests/browser && npm ci --no-audit --no-fund)

cmake -S . -B build -DPython3_EXECUTABLE=/usr/bin/python3
cmake --build build -j"$(nproc)"
