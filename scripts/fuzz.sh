#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 16 with LLVM's C++ library, under
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each one for
# FUZZ_SECONDS seconds or FUZZ_RUNS executions, whichever comes first,
# from its seeds in fuzz/corpus/<name>/ and the inputs it gathered in
# earlier runs (build-fuzz/fuzz-work/corpus/<name>/). Prints executions,
# rate and findings per target; fails when a target found anything. An
# input that made a target fail is kept in build-fuzz/fuzz-work/findings/.
#   scripts/fuzz.sh [name...]     e.g. scripts/fuzz.sh caster_reply
# FUZZ_JOBS=N runs N targets at once.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-3600}
runs=${FUZZ_RUNS:-10000000}
build=build-fuzz
work=$build/fuzz-work
# Targets that read JSON text also get the JSON tokens in their dictionary.
json_targets=" bridge_invocation ntrip_settings recording_loader "

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTELO_CONSOLE=OFF \
  -DSTELO_TESTS=OFF -DSTELO_FUZZ=ON "${launcher[@]}" >/dev/null && cmake --build "$build" || exit 1
# FUZZ_BUILD_ONLY=1: the targets built, none run (scripts/test.sh builds them
# behind other tests).
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for fuzzer in "$build"/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] && names+=("${fuzzer##*/fuzz_}")
  done
fi

# One target: its findings' first lines into $work/<name>.report, its
# figures into $work/<name>.summary; fails when it found anything.
run_one() {
  local name=$1 fuzzer=$build/fuzz/fuzz_$1 options dict log code before findings executions rate
  mkdir -p "$work/corpus/$name" "$work/findings/$name" fuzz/corpus/"$name"
  options=(-max_total_time="$seconds" -runs="$runs" -timeout=25 -print_final_stats=1
    -artifact_prefix="$work/findings/$name/")
  if [ -f fuzz/dict/"$name".dict ]; then
    dict=$work/$name.dict
    cat fuzz/dict/"$name".dict > "$dict"
    [[ $json_targets == *" $name "* ]] && cat fuzz/dict/json.dict >> "$dict"
    options+=(-dict="$dict")
  fi
  log=$work/$name.log
  : > "$work/$name.report"
  before=$(ls "$work/findings/$name" | wc -l)
  "$fuzzer" "${options[@]}" "$work/corpus/$name" fuzz/corpus/"$name" >"$log" 2>&1
  code=$?
  findings=$(( $(ls "$work/findings/$name" | wc -l) - before ))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  printf '%-20s %12s executions %8s/s  %s finding(s)\n' "$name" "${executions:-?}" "${rate:-?}" "$findings" \
    > "$work/$name.summary"
  if [ $code -ne 0 ] || [ "$findings" -gt 0 ]; then
    {
      grep -E "^(==[0-9]+==ERROR|SUMMARY|broken:)|runtime error|Test unit written" "$log" | head -n 10
      echo "   full output: $log"
    } > "$work/$name.report"
    return 1
  fi
}

# FUZZ_JOBS targets at once (default 1): each uses one core.
jobs=${FUZZ_JOBS:-1}
status=0
ran=()
running=0
for name in "${names[@]}"; do
  if [ ! -x "$build/fuzz/fuzz_$name" ]; then
    echo "no fuzz target named $name" >&2
    status=1
    continue
  fi
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  echo "-- $name"
  run_one "$name" &
  running=$((running + 1))
  ran+=("$name")
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done

for name in "${ran[@]}"; do cat "$work/$name.report"; done
echo
for name in "${ran[@]}"; do cat "$work/$name.summary"; done
exit $status
