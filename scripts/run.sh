#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTELO_TESTS=OFF >/dev/null
cmake --build build --target corvel-stelo

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No graphical display here (DISPLAY is not set): start build/corvel-stelo from a desktop session." >&2
  exit 1
fi
exec build/corvel-stelo
