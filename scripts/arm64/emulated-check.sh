#!/usr/bin/env bash
# The arm64 packages on an emulated Debian 12 arm64 system: a fresh arm64 root
# (mmdebstrap, kept between runs as a tarball), programs run by qemu-user
# through binfmt_misc, the packages installed there with apt (which proves
# their dependencies resolve from Debian's archive), then the installed
# program reports its version, opens its window on an X server of this
# machine, shows the dashboard and connects to the arm64 simulated antenna.
#   bash scripts/arm64/emulated-check.sh     (after make deb ARCH=arm64; root)
# Exits 77 when it cannot run here (not root, no binfmt_misc).
# STELO_ARM64_CACHE: where the root's tarball and apt's downloads are kept.
# Timings under emulation say nothing of a real board's speed.
set -uo pipefail
cd "$(dirname "$0")/../.."
project=$PWD
version=$(sed -n '1s/^corvel-stelo (\([^)]*\)).*/\1/p' debian/changelog)
app_deb=$project/build/deb/corvel-stelo_${version}_arm64.deb
sim_deb=$project/build/deb/corvel-stelo-sim_${version}_arm64.deb
cache=${STELO_ARM64_CACHE:-$project/build/arm64-cache}
results=${STELO_RESULTS:-$project/build/test-results}
mkdir -p "$cache" "$results"
suite=arm64-emulated
title="arm64, emulated"
source scripts/lib/checks.sh

# ARM64_ROOT_ONLY=1 makes the root's tarball and no more (scripts/test.sh has
# it made early, behind other stages, while the packages are not built yet).
root_only=${ARM64_ROOT_ONLY:-0}
if [ "$root_only" != 1 ]; then
  [ -f "$app_deb" ] && [ -f "$sim_deb" ] || { echo "no arm64 packages in build/deb: make deb ARCH=arm64 first" >&2; exit 1; }
fi
if [ "$(id -u)" != 0 ]; then
  echo "-- not root: the emulated arm64 system needs chroot and mounts; skipped"
  exit 77
fi

binfmt() {
  [ -e /proc/sys/fs/binfmt_misc/status ] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || return 1
  update-binfmts --enable qemu-aarch64 >/dev/null 2>&1
  grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-aarch64
}
if ! binfmt; then
  echo "-- qemu-aarch64 cannot be registered with binfmt_misc here; skipped"
  exit 77
fi

step_start=$SECONDS
step() {
  echo "   ($((SECONDS - step_start)) s)"
  step_start=$SECONDS
}

tarball=$cache/root-bookworm-arm64.tar
make_root() {
  [ -f "$tarball" ] && return 0
  # Package lists kept, so apt can install at once.
  mmdebstrap --quiet --format=tar --arch=arm64 --variant=apt --skip=cleanup/apt/lists bookworm "$tarball.part" &&
    mv "$tarball.part" "$tarball"
}
if [ "$root_only" = 1 ]; then
  make_root
  exit
fi
check "an arm64 Debian 12 root (mmdebstrap, cached)" make_root || finish
step

system=$(mktemp -d /tmp/stelo-arm64-root-XXXXXX)
mounts=()
xvfb=""
sim=""
started=""
app=""
gpsd=""
# The programs run in a network of their own: what the program shares is
# seen there only, whatever else this machine listens on.
netns=stelo-arm64-$$
cleanup() {
  for pid in $gpsd $app $sim $xvfb; do kill "$pid" 2>/dev/null; done
  for pid in $gpsd $app $sim $xvfb; do wait "$pid" 2>/dev/null; done
  ip netns delete "$netns" 2>/dev/null
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null; done
  rm -rf --one-file-system "$system"
}
trap cleanup EXIT

enter() {
  tar -xf "$tarball" -C "$system" || return 1
  mount -t proc proc "$system/proc" && mounts+=("$system/proc")
  mount --rbind /dev "$system/dev" && mounts+=("$system/dev")
  mkdir -p "$system/tmp/.X11-unix" "$cache/apt-archives/partial"
  mount --bind /tmp/.X11-unix "$system/tmp/.X11-unix" && mounts+=("$system/tmp/.X11-unix")
  mount --bind "$cache/apt-archives" "$system/var/cache/apt/archives" && mounts+=("$system/var/cache/apt/archives")
  cp /etc/resolv.conf "$system/etc/resolv.conf"
  mkdir -p "$system/tmp/debs" && cp "$app_deb" "$sim_deb" "$system/tmp/debs/"
  ip netns add "$netns" && ip -n "$netns" link set lo up
}
inside() { ip netns exec "$netns" chroot "$system" "$@"; }
# The same in the background, its pid in `started`. Not `inside ... &`: that
# would put a subshell between, and ending the subshell would leave the
# program running (ip and chroot exec the program, so `$!` is its own pid).
inside_in_background() {
  ip netns exec "$netns" chroot "$system" "$@" &
  started=$!
}
check "a fresh copy of the root, with /proc, /dev and the X socket" enter || finish
step

install_packages() {
  chroot "$system" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    /tmp/debs/"$(basename "$app_deb")" /tmp/debs/"$(basename "$sim_deb")" gpsd >"$results/arm64-apt.log" 2>&1 ||
    { tail -20 "$results/arm64-apt.log"; return 1; }
  chroot "$system" dpkg-query -W -f='   installed ${Package} ${Version} ${Architecture}: ${Installed-Size} KiB\n' \
    corvel-stelo corvel-stelo-sim
}
check "apt-get install ./corvel-stelo*_arm64.deb on the emulated system" install_packages || finish
step

program_version() {
  local said
  said=$(chroot "$system" /usr/bin/corvel-stelo --version) && [ "$said" = "Corvel Stelo $version" ] ||
    { echo "the arm64 program says \"$said\", the package is $version"; return 1; }
  echo "   $said ($(chroot "$system" uname -m))"
}
check "the installed arm64 program reports the package's version" program_version
step

# The window, the dashboard and a connection to the simulated antenna, read
# off the screen as a user sees them.
screen_text() {
  DISPLAY=$display import -window "$1" "$2" 2>/dev/null &&
    convert "$2" -colorspace Gray -negate -resize 200% png:- 2>/dev/null | tesseract - - 2>/dev/null
}
# Clicks the middle of the first word on the screen that matches $2 (a
# regular expression, case-insensitive); the screenshot is read at twice its
# size, hence the halving.
click_word() {
  local window=$1 pattern=$2 shot=$3 box
  DISPLAY=$display import -window "$window" "$shot" 2>/dev/null || return 1
  box=$(convert "$shot" -colorspace Gray -negate -resize 200% png:- 2>/dev/null | tesseract - - tsv 2>/dev/null |
    awk -F'\t' -v p="$pattern" 'NR > 1 && $12 != "" && tolower($12) ~ tolower(p) { print int(($7 + $9 / 2) / 2), int(($8 + $10 / 2) / 2); exit }')
  [ -n "$box" ] || return 1
  DISPLAY=$display xdotool mousemove --window "$window" $box click 1
}

run_program() {
  local display_file seen="" shot=$results/arm64-dashboard.png
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  display=:$(cat "$display_file")
  rm -f "$display_file"

  inside_in_background stelo-sim --link /tmp/stelo-antenna --rate 5 --quiet >/dev/null
  sim=$started
  for _ in $(seq 100); do [ -e "$system/tmp/stelo-antenna" ] && break; sleep 0.1; done
  [ -e "$system/tmp/stelo-antenna" ] || { echo "the arm64 simulator made no antenna within 10 s"; return 1; }

  mkdir -p "$system/tmp/home"
  inside_in_background env -i PATH=/usr/bin:/bin DISPLAY="$display" HOME=/tmp/home LANG=C.UTF-8 \
    STELO_EXTRA_PORTS=/tmp/stelo-antenna /usr/bin/corvel-stelo >"$results/arm64-program.log" 2>&1
  app=$started
  window=$(DISPLAY=$display timeout 300 xdotool search --sync --onlyvisible --limit 1 --name '^Corvel Stelo$' 2>/dev/null | head -n 1)
  [ -n "$window" ] || { echo "no window titled \"Corvel Stelo\" within 300 s"; tail -5 "$results/arm64-program.log"; return 1; }
  echo "   window after $((SECONDS - step_start)) s (emulated)"
  for _ in $(seq 120); do
    seen=$(screen_text "$window" "$shot")
    grep -q "DASHBOARD" <<<"$seen" && break
    sleep 1
  done
  grep -q "DASHBOARD" <<<"$seen" || { echo "no dashboard within 120 s; read: $(tr '\n' ' ' <<<"$seen")"; return 1; }
  echo "   the dashboard shows (screenshot: $shot)"
}
check "the arm64 program opens its window and shows the dashboard" run_program || finish
step

connect() {
  local shot=$results/arm64-connected.png seen="" listed=""
  # The connection pill opens the connection screen, where the port the
  # simulator made is listed; choosing it connects.
  click_word "$window" '^disconnected$' "$shot" || { echo "no connection pill on the screen"; return 1; }
  for _ in $(seq 60); do
    click_word "$window" 'stelo-antenna' "$shot" && listed=yes && break
    sleep 1
  done
  [ -n "$listed" ] || { echo "the simulator's port is not listed; read: $(screen_text "$window" "$shot" | tr '\n' ' ')"; return 1; }
  for _ in $(seq 90); do
    seen=$(screen_text "$window" "$shot")
    # The whole word: "DISCONNECTED" does not count.
    grep -qw "CONNECTED" <<<"$seen" && break
    sleep 1
  done
  grep -qw "CONNECTED" <<<"$seen" || { echo "not connected within 90 s; read: $(tr '\n' ' ' <<<"$seen")"; return 1; }
  echo "   connected to the arm64 simulated antenna (screenshot: $shot)"
}
check "the arm64 program connects to the arm64 simulated antenna" connect || finish
step

# gpsd, the arm64 one, reads what the program shares on its TCP server; this
# machine's gpspipe reads gpsd in the same network.
shared_to_gpsd() {
  local tpv
  inside_in_background gpsd -N -n -b -S 2947 tcp://127.0.0.1:10110 >"$results/arm64-gpsd.log" 2>&1
  gpsd=$started
  # gpsd takes a while to start under emulation: ask again until it answers.
  local deadline=$((SECONDS + 90))
  while [ -z "${tpv:-}" ] && [ $SECONDS -lt $deadline ]; do
    tpv=$(ip netns exec "$netns" timeout 15 gpspipe -w -n 40 127.0.0.1:2947 2>/dev/null |
      grep -m 1 '"class":"TPV".*"mode":[23]') || sleep 1
  done
  [ -n "$tpv" ] || { echo "gpsd saw no fix from the shared sentences within 90 s"; tail -5 "$results/arm64-gpsd.log"; return 1; }
  echo "   gpsd: $(cut -c1-160 <<<"$tpv")"
}
check "gpsd on the emulated system reads the position the program shares" shared_to_gpsd
step
finish
