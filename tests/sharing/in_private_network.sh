#!/bin/sh
# Runs the sharing tests that need a network of their own (the default
# port, the boat's network, the broadcast) in a private network namespace
# with loopback and a pair of virtual Ethernet interfaces (share0 has the
# address), as an ordinary user (nobody when started by root; otherwise
# the user, in a user namespace of its own).
#   in_private_network.sh <test binary> <gtest filter>
set -eu
binary=$1
filter=$2
setup='ip link set lo up &&
  ip link add share0 type veth peer name share1 && ip addr add 10.77.0.1/24 brd + dev share0 &&
  ip link set share1 up && ip link set share0 up'
run="env PATH=/usr/bin:/bin HOME=/tmp STELO_PRIVATE_NETWORK=1 $binary --gtest_filter=$filter"

if [ "$(id -u)" = 0 ]; then
  exec unshare -n sh -c "$setup && exec setpriv --reuid=65534 --regid=65534 --clear-groups --reset-env $run"
fi
if ! unshare -rn true 2>/dev/null; then
  echo "skipped: no private network namespace for this user" >&2
  exit 77
fi
exec unshare -rn sh -c "$setup && exec $run"
