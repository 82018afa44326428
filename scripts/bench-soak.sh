#!/usr/bin/env bash
# The long soak of the real program (`make bench-soak`, not run by the test
# command): a saturated 921600-baud antenna and a correction stream from a
# real caster through the program, for SOAK_MINUTES (default 60). Reports the
# memory of every process of the program over time and its slope, the
# correction frames served against those the antenna received, and the
# page's long tasks; the figures go to $build/bench-out/soak.json.
#
# Settings (environment):
#   SOAK_MINUTES=N          length of the soak (default 60)
#   SOAK_SETTLE_MINUTES=N   first minutes left out of the memory slope
#                           (default 5, or a quarter of a shorter soak)
#   SOAK_SAMPLE_SECONDS=N   memory sampling period (default 30)
#   SOAK_RTCM_BPS=N         correction bytes a second fed to the caster (default 2000)
#   SOAK_PAGE_PROBE=0       no probe in the page: its memory alone, no long tasks
#   STELO_WEB_MEMORY_LIMIT_MB=N  the web process's memory limit (the program reads it)
#   STELO_BENCH_BUILD=DIR   build folder (default build-bench)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${STELO_BENCH_BUILD:-$root/build-bench}
export STELO_BENCH_BUILD=$build BENCH_OUT=$build/bench-out

bash scripts/bench-build.sh corvel-stelo-test stelo-sim || exit 1

echo "==== soak (${SOAK_MINUTES:-60} minutes)"
# The caster (str2str) listens on every interface: only loopback exists here.
exec unshare -n bash -c "ip link set lo up && cd console && npx vitest run -c bench/soak.config.ts --reporter=verbose"
