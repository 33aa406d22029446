#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan on) in build-fuzz and
# runs each (or the TARGETs named) for SECONDS (default 60), printing how many
# inputs each executed. Each keeps its corpus in build-fuzz/corpus/ between runs.
# A crash, a sanitizer report or a broken property stops the run with its
# input saved in build-fuzz/ and a non-zero exit.
#
#   bash bench/fuzz.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
targets=(grpc_web_request_fuzz request_path_fuzz range_conditionals_fuzz request_decode_fuzz led_reply_fuzz)
[ $# -gt 1 ] && targets=("${@:2}")

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-fuzz -DVORLO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPython3_EXECUTABLE=/usr/bin/python3 \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  seeds=()
  [ -d "tests/fuzz/seeds/$target" ] && seeds=("tests/fuzz/seeds/$target")
  log=build-fuzz/$target.log
  # Standard output is closed: the LED controller's progress lines are noise here.
  if ! (cd build-fuzz && "tests/fuzz/$target" -max_total_time="$seconds" -close_fd_mask=1 \
          -print_final_stats=1 "corpus/$target" "${seeds[@]/#/../}") >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target: FAILED (see $log)"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$target: $runs executions in $seconds s, no crash"
done
