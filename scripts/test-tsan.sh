#!/usr/bin/env bash
# Builds the C++ unit tests of common/, analysis/ and server/ with the thread
# sanitizer into build-tsan/ and runs them (with the test sound server they
# need). Any report fails the run. Run after scripts/setup.sh.
#
#   bash scripts/test-tsan.sh
set -euo pipefail
source "$(dirname "$0")/sanitizers/common.sh"

folder=build-tsan
suites=(tests/common tests/analysis tests/server)
# asio fences its handler recycling with atomic_thread_fence, which the
# sanitizer does not model; GCC warns about every use.
configure_sanitizer_build "$folder" "-fsanitize=thread -Wno-tsan"
for suite in "${suites[@]}"; do
  make -C "$root/$folder/$suite" -j"$(nproc)" --no-print-directory
done

# The tests of those folders, by name; ctest adds the fixtures they need.
names=()
for suite in "${suites[@]}"; do
  while read -r name; do names+=("$name"); done < <(
    ctest --test-dir "$root/$folder/$suite" -N | sed -n 's/^ *Test *#[0-9]*: //p')
done
pattern="^($(IFS='|'; echo "${names[*]}"))\$"

reports="$(fresh_report_folder "$folder")"
# grpc and its runtime libraries are not built with the sanitizer: besides the
# fixed suppressions, nothing they do themselves is checked (called_from_lib
# takes one library per line).
suppressions="$reports/../tsan.supp"
cp "$root/scripts/sanitizers/tsan.supp" "$suppressions"
ldd "$root/$folder/tests/server/server_test" | awk '{print $1}' |
  grep -E '^lib(grpc|gpr|upb|absl_|address_sorting|pulse)' | sed 's/^/called_from_lib:/' >>"$suppressions"
export TSAN_OPTIONS="log_path=$reports/tsan:suppressions=$suppressions:second_deadlock_stack=1"

status=0
ctest --test-dir "$root/$folder" --output-on-failure --timeout 1200 -R "$pattern" || status=$?
check_reports "$reports" "ThreadSanitizer" || status=1
exit "$status"
