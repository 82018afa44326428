#!/bin/sh
# Runs the Bluetooth tests as an ordinary user (nobody), each in a process of
# its own as ctest does: talking to BlueZ and using the socket it hands over
# needs no privilege. Run by root, it drops to nobody; run by anyone else, it
# runs as that user.
#   as_unprivileged_user.sh <tests_platform_linux binary>
set -eu
binary=$1

if [ ! -x /usr/bin/python3 ] || ! /usr/bin/python3 -c 'import dbusmock' 2>/dev/null; then
  echo "skipped: python3-dbusmock is not installed" >&2
  exit 77
fi
as_user=""
if [ "$(id -u)" = 0 ]; then
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups --reset-env"
fi

status=0
for name in $("$binary" --gtest_list_tests --gtest_filter='Bluetooth*' | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }'); do
  # shellcheck disable=SC2086
  $as_user env PATH=/usr/bin:/bin HOME=/tmp "$binary" --gtest_filter="$name" >/tmp/stelo-bt-$$.log 2>&1 || {
    status=1
    cat /tmp/stelo-bt-$$.log
  }
  grep -E '^\[ +(OK|FAILED|SKIPPED) +\]' /tmp/stelo-bt-$$.log || true
done
rm -f /tmp/stelo-bt-$$.log
exit $status
