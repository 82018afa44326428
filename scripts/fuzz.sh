#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 16 with LLVM's C++ library, under
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each one for
# FUZZ_SECONDS seconds or FUZZ_RUNS executions, whichever comes first,
# from its seeds in fuzz/corpus/<name>/ and the inputs it gathered in
# earlier runs (build-fuzz/fuzz-work/corpus/<name>/). Prints executions,
# rate and findings per target; fails when a target found anything. An
# input that made a target fail is kept in build-fuzz/fuzz-work/findings/.
#   scripts/fuzz.sh [name...]     e.g. scripts/fuzz.sh caster_reply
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

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for fuzzer in "$build"/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] && names+=("${fuzzer##*/fuzz_}")
  done
fi

status=0
summary=()
for name in "${names[@]}"; do
  fuzzer=$build/fuzz/fuzz_$name
  if [ ! -x "$fuzzer" ]; then
    echo "no fuzz target named $name" >&2
    status=1
    continue
  fi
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
  echo "-- $name"
  before=$(ls "$work/findings/$name" | wc -l)
  "$fuzzer" "${options[@]}" "$work/corpus/$name" fuzz/corpus/"$name" >"$log" 2>&1
  code=$?
  findings=$(( $(ls "$work/findings/$name" | wc -l) - before ))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  if [ $code -ne 0 ] || [ "$findings" -gt 0 ]; then
    status=1
    grep -E "^(==[0-9]+==ERROR|SUMMARY|broken:)|runtime error|Test unit written" "$log" | head -n 10
    echo "   full output: $log"
  fi
  summary+=("$(printf '%-20s %12s executions %8s/s  %s finding(s)' "$name" "${executions:-?}" "${rate:-?}" "$findings")")
done

echo
printf '%s\n' "${summary[@]}"
exit $status
