#!/usr/bin/env bash
# Makes (or reuses) the arm64 sysroot the cross build compiles and links
# against: the -dev packages of debian/control's Build-Depends, and the test
# libraries, extracted from the machine's configured Debian archive by
# mmdebstrap, with a package database dpkg-shlibdeps can read. Prints the
# sysroot's path on its last line.
#   bash scripts/arm64/sysroot.sh
# STELO_ARM64_CACHE: where the sysroot is kept between runs (default
# build/arm64-cache). It is made again when the package list changes.
set -euo pipefail
cd "$(dirname "$0")/../.."
cache=${STELO_ARM64_CACHE:-$PWD/build/arm64-cache}
mkdir -p "$cache"

# Every library package the build names, plus what the tests link.
packages=$(sed -n '/^Build-Depends:/,/^[^ ]/p' debian/control |
  tr ',' '\n' | sed -e 's/^Build-Depends://' -e 's/([^)]*)//g' -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' |
  grep -- '-dev$' | sort -u)
packages=$(printf '%s\n' $packages libc6-dev libstdc++-12-dev libgtest-dev libgmock-dev | sort -u | paste -sd, -)
key=$(printf '%s' "$packages" | sha256sum | cut -c1-16)
sysroot=$cache/sysroot-$key

if [ -f "$sysroot/.complete" ]; then
  echo "arm64 sysroot: reusing $sysroot" >&2
else
  rm -rf "$cache"/sysroot-*
  start=$SECONDS
  echo "arm64 sysroot: extracting $packages" >&2
  mmdebstrap --quiet --arch=arm64 --variant=extract --include="$packages" \
    --skip=cleanup/apt/cache bookworm "$sysroot" >&2
  # The device nodes it made would shadow the machine's own for programs run
  # under qemu-user (a legacy /dev/ptmx gives no pseudo-terminal).
  rm -rf "${sysroot:?}"/dev/*
  # Links that name an absolute path (libz.so -> /lib/.../libz.so.1) would
  # lead the linker out of the sysroot, where it then takes a static archive
  # instead: made relative, they stay inside.
  find "$sysroot" -type l -lname '/*' -print0 |
    while IFS= read -r -d '' link; do
      ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$(readlink "$link")")" "$link"
    done
  bash scripts/arm64/register-packages.sh "$sysroot" >&2
  rm -f "$sysroot"/var/cache/apt/archives/*.deb
  touch "$sysroot/.complete"
  echo "arm64 sysroot: made in $((SECONDS - start)) s ($(du -sh "$sysroot" | cut -f1))" >&2
fi
echo "$sysroot"
