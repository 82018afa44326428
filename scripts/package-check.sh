#!/usr/bin/env bash
# Builds the Debian packages and checks them as a user's system meets them:
# lintian finds no error, the desktop entry and the AppStream metadata
# validate, and (as root, on a machine where the package is not installed
# already) the package installs with apt, its program starts from the desktop
# entry under a private X server and shows the dashboard, quits when its
# window is closed, and purging leaves none of its files behind.
#   bash scripts/package-check.sh       (scripts/test.sh runs it)
# SKIP_DEB_BUILD=1 checks the packages already in build/deb/.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/deb
results=${STELO_RESULTS:-$root/build/test-results}
mkdir -p "$results"
suite=debian-package
title="Debian package"
source scripts/lib/checks.sh

if [ -z "${SKIP_DEB_BUILD:-}" ]; then
  start=$SECONDS
  check "dpkg-buildpackage -us -uc -b" bash scripts/build-deb.sh || finish
  echo "   built in $((SECONDS - start)) s"
fi
version=$(sed -n '1s/^corvel-stelo (\([^)]*\)).*/\1/p' debian/changelog)
arch=$(dpkg --print-architecture)
app_deb=$out/corvel-stelo_${version}_${arch}.deb
sim_deb=$out/corvel-stelo-sim_${version}_${arch}.deb
[ -f "$app_deb" ] && [ -f "$sim_deb" ] || { echo "missing $app_deb or $sim_deb"; failed=$((failed + 1)); finish; }

lint() {
  # Errors fail; warnings are listed (README.md, Debian package, says why
  # those that remain do).
  lintian --fail-on error --tag-display-limit 0 "$app_deb" "$sim_deb"
}
check "lintian: no error" lint

# The files as installed, straight from the package.
contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$app_deb" "$contents"
check "desktop-file-validate" desktop-file-validate "$contents"/usr/share/applications/com.corvel.stelo.desktop.desktop
check "appstreamcli validate" appstreamcli validate --no-net --pedantic \
  "$contents"/usr/share/metainfo/com.corvel.stelo.desktop.metainfo.xml
program_version() {
  local said
  said=$("$contents"/usr/bin/corvel-stelo --version) && [ "$said" = "Corvel Stelo $version" ] ||
    { echo "the packaged program says \"$said\", the package is $version"; return 1; }
}
check "the packaged program reports the package's version" program_version

if [ "$(id -u)" != 0 ]; then
  echo "-- not root: installing, starting and purging the package skipped"
  finish
fi
if dpkg-query -W -f='${Status}' corvel-stelo 2>/dev/null | grep -q "ok installed"; then
  echo "-- corvel-stelo is installed on this machine already: installing, starting and purging skipped"
  finish
fi

install_packages() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$app_deb" "$sim_deb" >/dev/null
}
check "apt-get install ./corvel-stelo*.deb" install_packages || finish
installed=$(dpkg -L corvel-stelo corvel-stelo-sim)

launch() {
  local display_file xvfb display window pid shot status=0
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  display=:$(cat "$display_file")
  rm -f "$display_file"
  # A fresh home, as a user's first start.
  local home
  home=$(mktemp -d)
  (
    export DISPLAY=$display HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
    unset DBUS_SESSION_BUS_ADDRESS
    gio launch /usr/share/applications/com.corvel.stelo.desktop.desktop
  ) || { echo "gio launch failed"; status=1; }
  if [ $status = 0 ]; then
    window=$(DISPLAY=$display timeout 60 xdotool search --sync --onlyvisible --limit 1 --name '^Corvel Stelo$' 2>/dev/null | head -n 1)
    if [ -z "$window" ]; then
      echo "no window titled \"Corvel Stelo\" within 60 s"
      status=1
    fi
  fi
  if [ $status = 0 ]; then
    pid=$(DISPLAY=$display xdotool getwindowpid "$window")
    echo "   window $window of process $pid: $(readlink "/proc/$pid/exe")"
    [ "$(readlink "/proc/$pid/exe")" = /usr/bin/corvel-stelo ] || { echo "not the installed program"; status=1; }
    # The console draws the dashboard: read its title off the screen.
    shot=$results/package-dashboard.png
    local seen=""
    for _ in $(seq 60); do
      DISPLAY=$display import -window "$window" "$shot" 2>/dev/null &&
        seen=$(convert "$shot" -colorspace Gray -negate -resize 200% png:- 2>/dev/null | tesseract - - 2>/dev/null)
      grep -q "DASHBOARD" <<<"$seen" && break
      sleep 1
    done
    if grep -q "DASHBOARD" <<<"$seen"; then
      echo "   the dashboard shows (screenshot: $shot)"
    else
      echo "the dashboard did not show within 60 s; read on the screen: $(tr '\n' ' ' <<<"$seen")"
      status=1
    fi
    # The web process took the installed page extension (without it the
    # page still gets its events, through script evaluations).
    local web extension
    extension=$(grep -m1 '/page-extension/libstelo-page-extension\.so$' <<<"$installed")
    web=$(pgrep -P "$pid" -x WebKitWebProces | head -n 1)
    if [ -n "$extension" ] && [ -n "$web" ] && grep -qF "$extension" "/proc/$web/maps"; then
      echo "   its web process loaded $extension"
    else
      echo "the web process (${web:-none}) did not load the page extension (${extension:-not in the package})"
      status=1
    fi
    # Close the window as a user does; the program ends.
    DISPLAY=$display /usr/bin/python3 scripts/x11-close-window.py "$window"
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      echo "the program did not quit within 10 s of its window being closed"
      kill "$pid"
      status=1
    fi
  fi
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$home"
  return $status
}
check "starts from its desktop entry under Xvfb, shows the dashboard, quits" launch

purge() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq corvel-stelo corvel-stelo-sim >/dev/null || return 1
  local left=() path
  while IFS= read -r path; do
    [ -z "$path" ] && continue
    # Folders the system shares (/usr/bin, the icon theme's) stay; files and
    # folders of our own go.
    if [ -d "$path" ] && [ ! -L "$path" ]; then
      case $path in
      */corvel-stelo | */corvel-stelo-sim) [ -e "$path" ] && left+=("$path") ;;
      esac
    elif [ -e "$path" ] || [ -L "$path" ]; then
      left+=("$path")
    fi
  done <<<"$installed"
  if dpkg-query -W -f='${Status}' corvel-stelo corvel-stelo-sim 2>/dev/null | grep -qv "not-installed"; then
    echo "dpkg still knows the packages: $(dpkg-query -W -f='${Package} ${Status}\n' corvel-stelo corvel-stelo-sim)"
    return 1
  fi
  if [ ${#left[@]} -gt 0 ]; then
    printf 'left behind: %s\n' "${left[@]}"
    return 1
  fi
}
check "apt-get purge leaves nothing behind" purge
finish
