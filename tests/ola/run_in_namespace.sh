#!/bin/sh
# Runs the E1.31-into-OLA tests in a private network namespace with a veth
# pair: olad ignores loopback, and multicast needs an interface of its own.
# Where root, namespaces or OLA are missing the tests are skipped (exit 77)
# with the reason. Usage: run_in_namespace.sh PYTEST-ARGS...
if [ "$(id -u)" != 0 ]; then
  echo "skipped: a network namespace with a veth pair needs root"
  exit 77
fi
for tool in olad ola_patch ola_dev_info setpriv unshare ip; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is missing (OLA comes with the Debian package ola)"
    exit 77
  fi
done
if ! unshare -n true 2>/dev/null; then
  echo "skipped: this machine does not allow new network namespaces"
  exit 77
fi
exec unshare -n sh -c '
  set -e
  ip link set lo up
  ip link add v0 type veth peer name v1
  ip addr add 10.77.0.1/24 dev v0
  ip addr add 10.77.0.2/24 dev v1
  ip link set v0 up
  ip link set v1 up
  # Multicast leaves by v0 and comes in on v1 with a source address of this
  # namespace: v1 must accept it.
  ip route add 239.0.0.0/8 dev v0
  sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.v1.rp_filter=0 net.ipv4.conf.v1.accept_local=1
  exec /usr/bin/python3 -m pytest -q -p no:cacheprovider "$@"
' run_in_namespace "$@"
