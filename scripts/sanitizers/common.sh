# Shared by test-asan.sh and test-tsan.sh (sourced): a build folder of its own
# per sanitizer, every report written to one folder, and a run that fails when
# that folder holds any report.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# configure_sanitizer_build FOLDER FLAGS
configure_sanitizer_build() {
  local folder="$1" flags="$2" launcher=()
  # Rebuilds on a developer's machine are quicker through ccache; CI has none.
  if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S "$root" -B "$root/$folder" "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
}

# fresh_report_folder FOLDER: empties FOLDER/sanitizer-reports and prints its path.
fresh_report_folder() {
  local reports="$root/$1/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  # Servers a test starts as another user (the package's service user) report here too.
  chmod 1777 "$reports"
  echo "$reports"
}

# check_reports REPORTS NAME: prints every report and fails if there is one.
# Reports come from every process of the run, servers the tests started
# included, whose own output the tests may have swallowed.
check_reports() {
  local reports="$1" name="$2" found=0 file
  for file in "$reports"/*; do
    [ -s "$file" ] || continue
    found=1
    echo "=== $name report: $(basename "$file")"
    cat "$file"
  done
  if [ "$found" = 1 ]; then
    echo "$name: reports above (also in $reports)" >&2
    return 1
  fi
  echo "$name: no reports"
}
