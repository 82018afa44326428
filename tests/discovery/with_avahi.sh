#!/usr/bin/env bash
# Runs the announcer's tests (the given test program) against a real Avahi
# daemon: private network and mount namespaces, where a veth pair with
# IPv6 link-local addresses is the only network, so no packet leaves the
# machine; a private bus with Avahi's own policy stands for the system bus;
# the tests themselves run as an ordinary user. Needs root (the daemon
# insists on its own user and runtime folder); exits 77 (skipped) without.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1

if [ "${STELO_AVAHI_INSIDE:-}" != 1 ]; then
  for tool in avahi-daemon avahi-browse avahi-publish dbus-daemon unshare setpriv ip; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: $tool is not installed"
      exit 77
    fi
  done
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the Avahi daemon needs root to start"
    exit 77
  fi
  STELO_AVAHI_INSIDE=1 exec unshare --net --mount "$0" "$@"
fi

# Inside the namespaces: a /run of our own, where the daemon keeps its pid.
mount -t tmpfs -o mode=755 tmpfs /run
ip link set lo up
ip link add stelo0 type veth peer name stelo1
sysctl -qw net.ipv6.conf.stelo0.accept_dad=0 net.ipv6.conf.stelo1.accept_dad=0
ip link set stelo1 up
ip link set stelo0 up

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

dbus-daemon --config-file="$here/avahi-system-bus.conf" --nofork --print-address=3 3>"$work/address" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/address" ] && break; sleep 0.05; done
DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$work/address")
export DBUS_SYSTEM_BUS_ADDRESS

avahi-daemon --file="$here/avahi-daemon.conf" --no-chroot --no-rlimits --no-proc-title >"$work/avahi.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  grep -q "Server startup complete" "$work/avahi.log" && break
  sleep 0.05
done
if ! grep -q "Server startup complete" "$work/avahi.log"; then
  cat "$work/avahi.log" >&2
  echo "the Avahi daemon did not start" >&2
  exit 1
fi

STELO_AVAHI_TEST=1 setpriv --reuid=nobody --regid=nogroup --clear-groups \
  "$program" --gtest_filter='ServiceAnnouncerAvahi.*' || { status=$?; cat "$work/avahi.log" >&2; exit "$status"; }
