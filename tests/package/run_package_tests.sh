#!/bin/sh
# run_package_tests.sh BUILD_DIR PYTHON: makes the package, then runs the tests
# that install it inside a private network namespace (its server takes the
# fixed ports).
set -eu
build=$1
python=$2
here="$(cd "$(dirname "$0")" && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
cmake --build "$build" --target package
# A clean environment: nothing may come from the build tree.
exec env -u PYTHONPATH VORLO_DEB="$(ls "$build"/vorlo_*.deb)" \
  "$here/../support/in_private_network.sh" "$python" -m pytest -q -p no:cacheprovider "$here"
