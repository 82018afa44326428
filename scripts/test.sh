#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the host's
# C++ tests (also under ThreadSanitizer, AddressSanitizer and
# UndefinedBehaviorSanitizer), the fuzzers briefly, the console's
# unit tests, its browser tests, the real application end to end, every
# benchmark briefly, the Debian package, and the arm64 packages briefly.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
results=$root/build/test-results
failed_stages=()

# The processor time the finished child processes have used so far, in
# seconds (user and system), into `cpu_seconds`. `times` runs in this shell:
# in a subshell it would see only the subshell's own children.
cpu_file=$(mktemp)
read_children_cpu() {
  times >"$cpu_file"
  cpu_seconds=$(seconds_of_times "$cpu_file")
}
# The children's seconds in a file that `times` wrote.
seconds_of_times() {
  sed -n 2p "$1" | tr -d 's' |
    awk '{ split($1, u, "m"); split($2, s, "m"); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }'
}

# Each stage says how long it took and how much processor time it used: the
# processor time over the machine's cores is about what the stage takes on a
# machine with fewer of them.
stage() {
  local name=$1
  shift
  echo
  echo "==== $name"
  local started=$SECONDS cpu_before
  read_children_cpu
  cpu_before=$cpu_seconds
  if ! "$@"; then
    failed_stages+=("$name")
    echo "==== $name: FAILED"
  fi
  read_children_cpu
  echo "==== $name: $((SECONDS - started)) s, $((cpu_seconds - cpu_before)) s of processor time"
}

# Work behind the stages. Several stages mostly wait (tests on timers,
# programs started and watched); on a machine with few cores the next
# stage's compile and clang-tidy run behind them at a lower priority, so
# the processors stay busy without slowing the stage in front. `behind NAME
# NICENESS COMMAND...` starts one, its output kept in build/behind-NAME.log;
# `await NAME` waits for it, shows that output and its time, and fails as it
# did. Its processor time counts in the stage during which it ends.
# Each runs in a session of its own (so it can be stopped whole); where the
# kernel groups processes by session for scheduling (autogroup), the
# session's group gets the lower priority too, or it would take an equal
# share beside the stage in front.
declare -A behind_pid behind_started
behind() {
  local name=$1 niceness=$2
  shift 2
  # The single quotes are meant: the inner shell expands $0, $1 and $@.
  # shellcheck disable=SC2016
  setsid bash -c 'echo "$0" >/proc/self/autogroup 2>/dev/null
    nice -n "$0" "${@:2}"
    status=$?
    [ $status = 0 ] || echo "(ended with status $status)"
    times >"$1"
    exit $status' "$niceness" "$root/build/behind-$name.times" "$@" >"$root/build/behind-$name.log" 2>&1 &
  behind_pid[$name]=$!
  behind_started[$name]=$SECONDS
}
await() {
  local name=$1 status=0
  if [ -z "${behind_pid[$name]:-}" ]; then
    echo "$name was not started"
    return 1
  fi
  wait "${behind_pid[$name]}" || status=$?
  unset "behind_pid[$name]"
  cat "$root/build/behind-$name.log"
  echo "---- $name, behind: $((SECONDS - behind_started[$name])) s since it started," \
    "$(seconds_of_times "$root/build/behind-$name.times") s of processor time"
  return $status
}
# Work still behind when the command ends early goes with it.
stop_behind() {
  local pid
  for pid in "${behind_pid[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null; done
  rm -f "$cpu_file"
}
trap stop_behind EXIT

bash scripts/install-deps.sh || exit 1

# One compiler cache for the run's builds that compile the same units with
# the same flags: the main build and the Debian package's, the brief arm64
# tests and the arm64 package's. Paths are taken relative to the checkout
# (the package builds in a copy of it under build/deb/), and the compiler's
# working folder, which only the debug information names, is left out of
# the key. Kept in build/, so a clean clone starts it empty.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR=$root/build/ccache CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# The main build compiles with Debian's build flags (hardening included), as
# the package does (debian/rules builds RelWithDebInfo too), so the package
# build finds every unit it shares with this one in the cache. debhelper
# runs the build in the C.UTF-8 locale, which the cache's key includes.
deb_flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
main_config=(-S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTELO_BENCH=ON "${launcher[@]}"
  "-DCMAKE_C_FLAGS=$(deb_flags CFLAGS) $(deb_flags CPPFLAGS)"
  "-DCMAKE_CXX_FLAGS=$(deb_flags CXXFLAGS) $(deb_flags CPPFLAGS)"
  "-DCMAKE_EXE_LINKER_FLAGS=$(deb_flags LDFLAGS)" "-DCMAKE_SHARED_LINKER_FLAGS=$(deb_flags LDFLAGS)"
  "-DCMAKE_MODULE_LINKER_FLAGS=$(deb_flags LDFLAGS)")

# The arm64 stage's sysroot and emulated root, kept in build/arm64-cache,
# are named through a link outside the checkout, which the compiler cache
# keeps as it is: the arm64 package builds one folder deeper than the arm64
# tests, so a path relative to the checkout would differ between them.
export STELO_ARM64_CACHE
STELO_ARM64_CACHE=/tmp/stelo-arm64-cache-$(printf '%s' "$root" | sha256sum | cut -c1-12)
mkdir -p "$root/build/arm64-cache" && ln -sfn "$root/build/arm64-cache" "$STELO_ARM64_CACHE"

rm -rf "$results"
mkdir -p "$results"

# Layout, lint and type checks (scripts/lint.sh) first: they fail within a
# minute or two. clang-tidy, which reads the compile commands that
# configuring writes, takes some twenty minutes of processor time: it runs
# behind everything else at the lowest priority and is awaited at the end.
# STELO_LINT_FORMAT=0 leaves the two layout checks out.
lint() {
  local checks=(clang-format tsc eslint prettier)
  [ "${STELO_LINT_FORMAT:-1}" = 0 ] && checks=(tsc eslint)
  cmake "${main_config[@]}" >/dev/null || return 1
  behind clang-tidy 19 bash scripts/lint.sh clang-tidy
  bash scripts/lint.sh "${checks[@]}"
}
stage "lint" lint

# The arm64 stage's sysroot and emulated root come from Debian's archive:
# fetched behind the builds, they are ready when that stage starts (the
# root needs root and binfmt_misc; without them the check skips it later).
prepare_arm64() {
  bash scripts/arm64/sysroot.sh >/dev/null &&
    { ARM64_ROOT_ONLY=1 bash scripts/arm64/emulated-check.sh || [ $? = 77 ]; }
}
export -f prepare_arm64
behind arm64-prepare 19 bash -c prepare_arm64

build_main() {
  cmake "${main_config[@]}" >/dev/null &&
    LC_ALL=C.UTF-8 cmake --build build
}
stage "build" build_main || true
if [[ " ${failed_stages[*]} " == *" build "* ]]; then
  echo "Tests: 0 passed, 1 failed"
  exit 1
fi

# The sanitiser builds keep line tables only (-g1): their reports still name
# file and line. The test programs' own sources are compiled without
# optimisation, the code they test at -O2 as in the main build: under
# AddressSanitizer and UndefinedBehaviorSanitizer a test source takes about
# twice as long at -O1 as at -O0, and four times at -O2, for assertions that
# run once. Every access stays instrumented at -O0.
sanitizer_build() {
  local dir=$1 sanitize=$2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTELO_CONSOLE=OFF -DSTELO_SANITIZE="$sanitize" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DSTELO_TEST_COMPILE_OPTIONS=-O0 >/dev/null &&
    cmake --build "$dir"
}
export -f sanitizer_build

# The ThreadSanitizer build goes behind the host tests, which mostly wait.
behind tsan-build 10 bash -c 'sanitizer_build build-tsan thread'
stage "host tests" ctest --test-dir build --output-on-failure --timeout 300 --output-junit "$results/ctest.xml"

# The Bluetooth tests stay out: GLib's D-Bus thread is not instrumented, so
# ThreadSanitizer reports its own allocations as races. The next build goes
# behind these tests.
tsan() {
  local built=0
  await tsan-build || built=1
  behind asan-build 10 bash -c 'sanitizer_build build-asan address,undefined'
  [ $built = 0 ] || return 1
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure --timeout 300 -R 'Serial|Correction|Tls|Str2Str|EventQueue|Locked|Bridge|Shutdown|Recording|Replay|Sharing(Tcp|Serial|Udp|SignalK)' \
      -E 'Bluetooth' \
      --output-junit "$results/ctest-tsan.xml"
}
stage "host tests under ThreadSanitizer" tsan

# GCC's own AddressSanitizer and UndefinedBehaviorSanitizer; any report
# ends the test program, so it fails. The fuzz targets' build goes behind.
asan() {
  local built=0
  await asan-build || built=1
  behind fuzz-build 10 env FUZZ_BUILD_ONLY=1 bash scripts/fuzz.sh
  [ $built = 0 ] || return 1
  ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 detect_stack_use_after_return=1" \
      LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp" \
      UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
      ctest --test-dir build-asan --output-on-failure --timeout 300 --output-junit "$results/ctest-asan.xml"
}
stage "host tests under AddressSanitizer and UndefinedBehaviorSanitizer" asan

# Every fuzz target briefly, as many at once as there are cores; `make fuzz`
# runs them for long.
fuzzers() {
  await fuzz-build || return 1
  FUZZ_SECONDS=10 FUZZ_RUNS=-1 FUZZ_JOBS=$(nproc) bash scripts/fuzz.sh
}
stage "fuzzers" fuzzers

stage "console unit tests" bash -c "cd console && npx vitest run --reporter=default --reporter=junit --outputFile.junit='$results/vitest.xml'"

if [ -f console/playwright.config.ts ]; then
  stage "console browser tests" bash -c "cd console && PLAYWRIGHT_JUNIT_OUTPUT_NAME='$results/playwright.xml' npx playwright test --reporter=line,junit"
fi

# The arm64 packages, briefly (make test-arm64 runs the whole suite): the
# core's tests built for arm64 and run under qemu-user and the packages
# cross-built, behind the next stages, which mostly wait; the two compile
# alike, so the package takes what they share from the compiler cache, and
# it embeds the main build's console table. The packages are installed and
# started on an emulated Debian 12 arm64 system at the end.
arm64_build() {
  STELO_CMAKE_ARGS="$1" ARM64_TESTS=brief STELO_RESULTS="$results" bash scripts/arm64/test-host.sh &&
    STELO_CMAKE_ARGS="$1" STELO_CONSOLE_TABLE=$root/build/generated/console_assets.cpp ARCH=arm64 bash scripts/build-deb.sh
}
export -f arm64_build
export results root
# A fetch from the archive can fail for a moment: once more in front, after
# the first attempt's output and status.
fetched_arm64() {
  await arm64-prepare && return 0
  echo "---- arm64-prepare failed; once more, in front"
  prepare_arm64
}
stage "arm64 sysroot and emulated root, fetched behind" fetched_arm64 &&
  behind arm64-build 10 bash -c 'arm64_build "$0"' "${launcher[*]}"

# In a private network namespace with loopback only: the caster the tests run
# (str2str) listens on every interface.
stage "application end to end" unshare -n bash -c "ip link set lo up && cd console && npx vitest run -c vitest.app.config.ts --reporter=default --reporter=junit --outputFile.junit='$results/app-e2e.xml'"

# Every benchmark once, briefly, on the programs built above: proves each
# still runs (a bench that breaks is otherwise only seen in the next
# `make bench`); the figures of so short a run are printed, not kept. In a
# private network namespace too, for the same caster.
stage "benchmarks, briefly" unshare -n bash -c "ip link set lo up && BENCH_QUICK=1 BENCH_RUNS=1 BENCH_STREAM_SECONDS=3 \
  BENCH_WARMUP_SECONDS=2 BENCH_MB=1 BENCH_PREBUILT=1 BENCH_RECORD=0 STELO_BENCH_BUILD='$PWD/build' bash scripts/bench.sh"

# The Debian packages: built (the units the main build compiled come from
# the compiler cache), linted, validated, installed, started from the
# desktop entry and purged (2 to 3 minutes).
stage "Debian package" env STELO_RESULTS="$results" STELO_CMAKE_ARGS="${launcher[*]}" bash scripts/package-check.sh

arm64_briefly() {
  await arm64-build || return 1
  STELO_RESULTS="$results" bash scripts/arm64/emulated-check.sh || [ $? = 77 ]
}
stage "arm64 packages, briefly" arm64_briefly

stage "clang-tidy" await clang-tidy

node scripts/summarise-junit.mjs "$results"/*.xml
if [ ${#failed_stages[@]} -gt 0 ]; then
  echo "Failed stages: ${failed_stages[*]}"
  exit 1
fi
