#!/bin/sh
# Usage: run_browser_tests.sh NODE MODULE_DIR TEST_FILE
# Runs one browser test file against the vorlo module built in MODULE_DIR.
# Exits 77, which CTest reports as skipped, while that module does not exist yet.
set -eu
node="$1"
module_dir="$2"
test_file="$3"
if ! PYTHONPATH="$module_dir" /usr/bin/python3 -c \
    'import importlib.util, sys; sys.exit(importlib.util.find_spec("vorlo") is None)'; then
  echo "no vorlo module in $module_dir: skipping the browser tests"
  exit 77
fi
cd "$(dirname "$0")"
VORLO_MODULE_DIR="$module_dir" exec "$node" --test "$test_file"
