#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it, with the
# simulated antenna offered in the port list so there is something live to
# look at without an antenna. Real serial ports are listed too.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTELO_TESTS=OFF >/dev/null
cmake --build build --target corvel-stelo stelo-sim

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No graphical display here (DISPLAY is not set): start this from a desktop session." >&2
  exit 1
fi

runtime=$(mktemp -d "${XDG_RUNTIME_DIR:-/tmp}/stelo-sim.XXXXXX")
link=$runtime/antenna
build/stelo-sim --link "$link" --control "$runtime/control.sock" --rate 10 --quiet >/dev/null &
sim=$!
trap 'kill "$sim" 2>/dev/null; rm -rf "$runtime"' EXIT
for _ in $(seq 100); do [ -e "$link" ] && break; sleep 0.05; done

echo "Simulated antenna: $link (control socket $runtime/control.sock, see tools/stelo-sim/README.md)"
STELO_EXTRA_PORTS="$link${STELO_EXTRA_PORTS:+:$STELO_EXTRA_PORTS}" build/corvel-stelo
