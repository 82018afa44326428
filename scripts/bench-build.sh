#!/usr/bin/env bash
# The Release build the benchmarks and the soak measure, in $STELO_BENCH_BUILD
# (default build-bench): installs what is missing first, then builds the
# targets named on the command line.
#   scripts/bench-build.sh target...
set -uo pipefail
cd "$(dirname "$0")/.."
build=${STELO_BENCH_BUILD:-$PWD/build-bench}

for tool in cmake ninja node Xvfb WebKitWebDriver str2str gpsdecode unshare; do
  if ! command -v "$tool" >/dev/null || [ ! -d console/node_modules ]; then
    bash scripts/install-deps.sh || exit 1
    break
  fi
done

echo "==== build ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTELO_BENCH=ON -DSTELO_TESTS=OFF >/dev/null &&
  ninja -C "$build" -j2 "$@"
