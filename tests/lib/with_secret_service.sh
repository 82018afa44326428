#!/bin/sh
# Runs the credential store tests against a real Secret Service: gnome-keyring
# in a private D-Bus session, under a throwaway home so that no keyring of the
# user's is read or written. Unlocking with a password creates the "login"
# keyring and makes it the default collection, as on a desktop (an empty one
# creates nothing, and the daemon would then prompt for a new keyring).
#   with_secret_service.sh <tests_lib binary>
set -eu
binary=$1

for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed" >&2
    exit 77
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" \
  XDG_CONFIG_HOME="$scratch/home/.config" XDG_RUNTIME_DIR="$scratch/runtime"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

# The daemon leaves with the session bus when dbus-run-session ends.
dbus-run-session -- sh -c '
  printf "throwaway-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  STELO_SECRET_SERVICE=1 "$0" --gtest_filter="CredentialStoreSecretService.*:CredentialCommands.*"
' "$binary"
