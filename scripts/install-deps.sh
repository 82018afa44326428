#!/usr/bin/env bash
# Installs every Debian package and npm module the project needs to build,
# run and test. Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  ccache  # scripts/test.sh: one compiler cache for the builds of a run
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev
  libudev-dev libssl-dev libsecret-1-dev libglib2.0-dev
  libcairo2-dev libpango1.0-dev fonts-dejavu-core  # the installation report's PDF
  nodejs
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev  # the fuzz targets (scripts/fuzz.sh)
  xvfb xauth webkit2gtk-driver chromium dbus-x11 gnome-keyring libglib2.0-bin
  rtklib util-linux iproute2 imagemagick
  fontconfig  # fc-match: the family the start-up bench sets all text in, to show the font look-ups' cost
  openssl  # the command-line tool: throwaway CA and certificates in the TLS tests
  gdb  # the application tests name where each thread of a program that never answered waits
  gpsd-clients  # gpsdecode: reference decoder in console/bench; gpspipe reads what we share; gpxlogger: the track exports' reference
  gpsd  # a consumer of the shared sentences in the sharing tests and benches, and of replayed recordings
  python3-nmea2  # checks every shared sentence in the sharing tests
  gpsbabel  # reads the track exports back
  python3-numpy python3-pyproj  # the statistics' independent reference
  poppler-utils  # pdftotext, pdftoppm: the installation report's PDF in the tests
  clang-format-16 clang-tidy-16  # scripts/lint.sh
  # the Debian package: build, lint, validate, start from its desktop entry
  debhelper dpkg-dev fakeroot lintian desktop-file-utils appstream
  xdotool tesseract-ocr tesseract-ocr-eng passwd
  dbus python3-dbusmock  # a private system bus with a BlueZ stand-in in the Bluetooth tests
  avahi-daemon avahi-utils  # a real mDNS responder, and avahi-browse, in the discovery tests
  python3-numpy python3-pyproj  # console/logic/fixtures/precision-reference.py: the precision figures' reference
  # the arm64 packages (scripts/arm64): cross tool chain, sysroot and
  # emulated system from Debian's archive, programs run by qemu-user
  crossbuild-essential-arm64 mmdebstrap qemu-user-static binfmt-support arch-test
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js from Debian 12 is too old for the console's tool chain; use the
# machine's newer one when present.
if ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)' 2>/dev/null; then
  echo "Node.js 20 or newer is needed to build the console (found $(node --version 2>/dev/null || echo none))." >&2
  exit 1
fi

(cd console && npm ci --no-audit --no-fund --loglevel=error)
# The Signal K server the sharing tests connect to ours, from its lockfile;
# none of its modules' install scripts is needed for that. Installed again
# only when the lockfile changed (a stamp of it beside the modules).
(
  cd tests/signalk
  lock=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ "$(cat node_modules/.stelo-lockfile 2>/dev/null)" != "$lock" ]; then
    npm ci --no-audit --no-fund --loglevel=error --ignore-scripts
    echo "$lock" > node_modules/.stelo-lockfile
  fi
)
