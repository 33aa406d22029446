#!/usr/bin/env bash
# Builds everything with the address and undefined-behaviour sanitizers into
# build-asan/ and runs the whole CTest suite there. Any sanitizer report, from
# a test or from a server a test started, fails the run. Run after
# scripts/setup.sh (packages, frontend, browser driver).
#
#   bash scripts/test-asan.sh [CTEST ARGS...]
set -euo pipefail
source "$(dirname "$0")/sanitizers/common.sh"

folder=build-asan
configure_sanitizer_build "$folder" "-fsanitize=address,undefined -fno-omit-frame-pointer"
cmake --build "$root/$folder" -j"$(nproc)"

reports="$(fresh_report_folder "$folder")"
# Python loads the module, so a Python that does needs the runtime preloaded
# (tests/support/python/sanitizer.py). Leak checking stays off: the
# interpreter and the runtime's detached threads keep memory until exit.
export VORLO_SANITIZER_PRELOAD="$(gcc -print-file-name=libasan.so)"
export ASAN_OPTIONS="detect_leaks=0:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan"

status=0
ctest --test-dir "$root/$folder" --output-on-failure --timeout 1200 "$@" || status=$?
check_reports "$reports" "AddressSanitizer/UndefinedBehaviorSanitizer" || status=1
exit "$status"
