#!/usr/bin/env bash
# Builds the programs the benchmarks need and runs every benchmark, each
# beside its reference, then prints one table (bench/report.mjs) and keeps the
# figures in bench/results/. Started by `make bench` (full: about 15 minutes,
# 10 of them a stream soak) or `make bench-quick` (a few minutes).
#
# Settings (environment):
#   BENCH_QUICK=1           short run: fewer repetitions, smaller inputs,
#                           no WebKit setting variants, no soak
#   BENCH_RUNS=N            launches of the program and the floor for start-up
#                           and memory (each web-view setting: BENCH_VARIANT_RUNS)
#   BENCH_VARIANTS=all      also the settings that showed no difference
#   BENCH_STREAM_SECONDS=N  length of each measured live-stream window
#   BENCH_SOAK_MINUTES=N    length of the stream whose memory is followed
#   BENCH_WARMUP_SECONDS=N  first seconds after connecting, measured apart
#   BENCH_STREAM_LOADS=L    the antenna's loads the live stream is measured
#                           at: saturated,normal (default), or one of them
#   BENCH_MB=N              size of the decoder benches' input
#   STELO_BENCH_BUILD=DIR   build folder (default build-bench)
#   BENCH_PREBUILT=1        the folder's programs are built already (the test
#                           command's own build): build nothing
#   BENCH_RECORD=0          print the table but keep nothing in bench/results/
#                           (the test command's brief run proves the benches
#                           still run; its figures are not worth keeping)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${STELO_BENCH_BUILD:-$root/build-bench}
out=$build/bench-out
quick=${BENCH_QUICK:-0}
export BENCH_QUICK=$quick STELO_BENCH_BUILD=$build BENCH_OUT=$out
BENCH_START_LOAD="$(cut -d' ' -f1-3 /proc/loadavg)"
export BENCH_START_LOAD

if [ "$quick" = 1 ]; then
  reps=1 min_time=0.2 mb=${BENCH_MB:-1}
else
  reps=3 min_time=0.5 mb=${BENCH_MB:-4}
fi

if [ "${BENCH_PREBUILT:-0}" != 1 ]; then
  bash scripts/bench-build.sh corvel-stelo corvel-stelo-test stelo-floor stelo_webkit_knobs stelo-sim \
    bench_rtcm_framing bench_correction_relay bench_sourcetable bench_recording bench_export bench_sharing || exit 1
fi

rm -rf "$out"
mkdir -p "$out"
failed=()
step() {
  local name=$1
  shift
  echo
  echo "==== $name"
  local started=$SECONDS
  if ! "$@"; then
    failed+=("$name")
    echo "==== $name: FAILED (its rows show as —)"
  fi
  echo "==== $name: $((SECONDS - started)) s"
}

gbench() {
  local name=$1
  shift
  "$build/bench/bench_$name" --benchmark_repetitions="$reps" --benchmark_out="$out/$name.json" \
    --benchmark_out_format=json "$@"
}

step "RTCM framing (C++)" gbench rtcm_framing --benchmark_min_time="$min_time" --benchmark_filter=extract_capture
step "correction relay against str2str (C++)" gbench correction_relay
step "recording and replay (C++)" gbench recording
step "sharing against gpsd (C++)" gbench sharing
step "track export against gpsbabel (C++)" gbench export
step "decoder against nmea-simple and gpsdecode (Node)" bash -c \
  "cd console && BENCH_MB=$mb npx vitest run -c bench/decoder.config.ts 2>&1 | tee '$out/decoder.log' | grep -E 'MB/s|✓|FAIL|Error'; exit \${PIPESTATUS[0]}"
step "caster's table of sources (C++)" gbench sourcetable --benchmark_min_time="$min_time"
step "mountpoint browser (Node)" bash -c \
  "cd console && npx vitest bench --run bench/sourcetable.bench.ts --outputJson '$out/sourcetable-page.json' >'$out/sourcetable-page.log' 2>&1 || { cat '$out/sourcetable-page.log'; exit 1; }"
step "magnetic calibration (Node)" bash -c \
  "cd console && npx vitest bench --run bench/calibration.bench.ts --outputJson '$out/calibration.json' >'$out/calibration.log' 2>&1 || { cat '$out/calibration.log'; exit 1; }"
step "whole application in WebKitGTK (start-up, memory, engine, live stream)" bash -c \
  "cd console && BENCH_MB=$mb npx vitest run -c bench/app.config.ts --reporter=verbose 2>&1 | tee '$out/app.log' | grep -vE '^\s*$'; exit \${PIPESTATUS[0]}"

node bench/report.mjs "$out"
if [ ${#failed[@]} -gt 0 ]; then
  echo "Benchmarks that did not run through: ${failed[*]}"
  exit 1
fi
