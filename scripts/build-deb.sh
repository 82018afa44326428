#!/usr/bin/env bash
# Builds the Debian packages (corvel-stelo and corvel-stelo-sim) with
# dpkg-buildpackage from a copy of the working tree, so the build's files stay
# out of the repository and the console's modules are installed afresh from
# the lockfile. The .deb files land in build/deb/.
#   bash scripts/build-deb.sh        (or: make deb)
#   ARCH=arm64 bash scripts/build-deb.sh   (or: make deb ARCH=arm64)
# For arm64 the program is cross-built against an arm64 sysroot
# (scripts/arm64/sysroot.sh, kept between runs) and the console, the same on
# every architecture, is built once on this machine.
# STELO_CMAKE_ARGS passes further CMake options (e.g. a compiler launcher);
# STELO_CONSOLE_TABLE, for arm64, a console table already made from this
# tree (a build's generated/console_assets.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cmake -DSOURCE="$root" -P cmake/check_version.cmake
version=$(sed -n '1s/^corvel-stelo (\([^)]*\)).*/\1/p' debian/changelog)
native=$(dpkg --print-architecture)
arch=${ARCH:-$native}
case $arch in
"$native") ;;
arm64) ;;
*)
  echo "build-deb: cannot build for '$arch' on $native (arm64 or $native)" >&2
  exit 2
  ;;
esac
out=$root/build/deb
# A copy of its own per architecture, and only that architecture's files
# replaced: the two builds may run at once (scripts/test.sh does so).
tree=$out/corvel-stelo-$version-$arch
rm -rf "$tree" "$out"/*_"$arch".deb "$out"/*_"$arch".buildinfo "$out"/*_"$arch".changes
mkdir -p "$tree"

# Tracked and new files, without what git ignores (builds) and never the
# console's modules, even as a link to another checkout's: the build installs
# its own from the lockfile.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do
    case $f in console/node_modules | console/node_modules/* | console/dist/* | build/*) continue ;; esac
    [ -e "$f" ] && printf '%s\0' "$f"
  done |
  tar --null -T - -cf - | tar -xf - -C "$tree"

if [ "$arch" = "$native" ]; then
  (cd "$tree" && dpkg-buildpackage -us -uc -b)
else
  start=$SECONDS
  sysroot=$(bash scripts/arm64/sysroot.sh | tail -n 1)
  # The console's table, made here with the tree's own modules, unless one
  # made from this same tree is given (STELO_CONSOLE_TABLE: scripts/test.sh
  # passes its main build's).
  table_build=$out/console-table
  table=${STELO_CONSOLE_TABLE:-}
  if [ -z "$table" ]; then
    rm -rf "$table_build"
    (cd "$tree/console" && npm ci --prefer-offline --ignore-scripts --loglevel=error --no-audit --no-fund)
    cmake -S "$tree" -B "$table_build" -G Ninja -DSTELO_TESTS=OFF -DSTELO_TEST_PROGRAM=OFF >/dev/null
    cmake --build "$table_build" --target stelo_console_table >/dev/null
    rm -rf "$tree/console/node_modules"
    table=$table_build/generated/console_assets.cpp
  fi
  echo "build-deb: sysroot and console ready in $((SECONDS - start)) s"
  # The arm64 build dependencies cannot be installed beside this machine's
  # tool chain, so dpkg-buildpackage does not check them (-d): the sysroot
  # holds them.
  (cd "$tree" && STELO_SYSROOT=$sysroot STELO_CONSOLE_TABLE=$table \
    DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b -d -a "$arch")
  rm -rf "$table_build"
fi
rm -rf "$tree"
ls -1 "$out"/*_"$arch".deb
