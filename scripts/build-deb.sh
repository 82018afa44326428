#!/usr/bin/env bash
# Builds the Debian packages (corvel-stelo and corvel-stelo-sim) with
# dpkg-buildpackage from a copy of the working tree, so the build's files stay
# out of the repository and the console's modules are installed afresh from
# the lockfile. The .deb files land in build/deb/.
#   bash scripts/build-deb.sh        (or: make deb)
# STELO_CMAKE_ARGS passes further CMake options (e.g. a compiler launcher).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cmake -DSOURCE="$root" -P cmake/check_version.cmake
version=$(sed -n '1s/^corvel-stelo (\([^)]*\)).*/\1/p' debian/changelog)
out=$root/build/deb
tree=$out/corvel-stelo-$version
rm -rf "$out"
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

(cd "$tree" && dpkg-buildpackage -us -uc -b)
rm -rf "$tree"
ls -1 "$out"/*.deb
