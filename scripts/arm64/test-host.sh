#!/usr/bin/env bash
# The host's tests built for arm64 and run on this machine under qemu-user:
# the Google Test programs need no display.
#   bash scripts/arm64/test-host.sh          (make test-arm64: every test)
#   ARM64_TESTS=brief bash scripts/arm64/test-host.sh   (scripts/test.sh: the
#                                            core's tests, built alone)
# Tests that need what qemu-user does not emulate are left out, each group
# with its reason (below); they run natively in scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
project=$PWD
results=${STELO_RESULTS:-$project/build/test-results}
build=${STELO_ARM64_BUILD:-$project/build-arm64}
mode=${ARM64_TESTS:-all}
jobs=${JOBS:-$(nproc)}
mkdir -p "$results"

start=$SECONDS
sysroot=$(bash scripts/arm64/sysroot.sh | tail -n 1)
echo "arm64 tests: sysroot ready in $((SECONDS - start)) s"

start=$SECONDS
# Compiled as the arm64 package is (RelWithDebInfo on Debian's build flags
# for arm64, in debhelper's C.UTF-8 locale), so that with a compiler cache
# (STELO_CMAKE_ARGS=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache, as scripts/test.sh
# passes) the package's build takes every unit it shares with this one.
deb_flags() { DEB_HOST_ARCH=arm64 DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS=$(deb_flags CFLAGS) $(deb_flags CPPFLAGS)" \
  "-DCMAKE_CXX_FLAGS=$(deb_flags CXXFLAGS) $(deb_flags CPPFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(deb_flags LDFLAGS)" \
  -DCMAKE_TOOLCHAIN_FILE="$project/cmake/toolchain-aarch64.cmake" -DSTELO_SYSROOT="$sysroot" \
  -DSTELO_CONSOLE=OFF -DSTELO_TEST_PROGRAM=OFF -DSTELO_BENCH=OFF ${STELO_CMAKE_ARGS:-} >/dev/null
if [ "$mode" = brief ]; then
  LC_ALL=C.UTF-8 cmake --build "$build" -j "$jobs" --target tests_lib
else
  LC_ALL=C.UTF-8 cmake --build "$build" -j "$jobs"
fi
echo "arm64 tests: built in $((SECONDS - start)) s"

# What qemu-user (Debian 12's 7.2) does not emulate:
# - the arbitrary-rate serial interface (termios2) and rates above 460800
#   baud, which it drops: tests that open a port at 921600 or at a
#   non-standard rate;
# - TIOCGEXCL, which tests use to read a port's exclusive flag;
# - the simulator's test driver opens its port at 921600;
# - programs started through GIO, as another user (the Bluetooth stand-in)
#   or by the keyring wrappers reach binfmt without QEMU_LD_PREFIX, so qemu
#   finds no arm64 loader for them.
excluded=(
  'SerialPortTermios\.OpensRaw8N1WithoutFlowControlAtAnyRate'
  'SerialConcurrency\.'
  'Shutdown\.'
  'Simulator(Commands|Link|Magnetometer|Rtcm|Stream)\.'
  'LinkLauncherGio\.StartsTheHandler'
  'bluetooth_as_unprivileged_user'
  'credential_store_'
)
exclude=$(
  IFS='|'
  echo "${excluded[*]}"
)
filter=()
if [ "$mode" = brief ]; then
  filter=(-R '^(Utf8|Nmea|Rtcm|Recording|Preferences|Bridge|PortDiscovery|EventQueue)')
fi

start=$SECONDS
# Programs the tests start (the simulator) are arm64 too: binfmt_misc hands
# them to qemu, which finds their loader in the sysroot.
status=0
(cd "$build" && QEMU_LD_PREFIX=$sysroot ctest --output-junit "$results/arm64-host.xml" \
  -j "$jobs" --timeout 300 -E "$exclude" "${filter[@]}" --output-on-failure) || status=$?
echo "arm64 tests: ran in $((SECONDS - start)) s (emulated; not a measure of a board's speed)"
exit $status
