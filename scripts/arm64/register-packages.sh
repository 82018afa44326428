#!/usr/bin/env bash
# Makes the package database of an arm64 sysroot that mmdebstrap only
# extracted (--variant=extract leaves it empty), from the .deb files it
# downloaded, so dpkg-shlibdeps can tell which package ships each library
# the program links and read its symbols files.
#   bash scripts/arm64/register-packages.sh SYSROOT
# Each file is listed under the sysroot's own path (SYSROOT/usr/lib/...):
# that is where dpkg-shlibdeps finds the libraries when told to search the
# sysroot, and the path it asks the database about.
set -euo pipefail
sysroot=$(realpath "$1")
db=$sysroot/var/lib/dpkg
archives=$sysroot/var/cache/apt/archives
shopt -s nullglob
debs=("$archives"/*.deb)
[ ${#debs[@]} -gt 0 ] || { echo "no packages in $archives: was the sysroot made with --skip=cleanup/apt/cache?" >&2; exit 1; }
mkdir -p "$db/info"
# The multiarch layout of the database, where files are named pkg:arch.
echo 1 >"$db/info/format"
: >"$db/status.new"
control=$(mktemp -d)
trap 'rm -rf "$control"' EXIT
for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  arch=$(dpkg-deb -f "$deb" Architecture)
  # dpkg names the files of a Multi-Arch: same package with its
  # architecture, every other package's by its name alone.
  name=$package
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] && name=$package:$arch
  rm -rf "${control:?}"/*
  dpkg-deb -e "$deb" "$control"
  for part in shlibs symbols; do
    [ -f "$control/$part" ] && cp "$control/$part" "$db/info/$name.$part"
  done
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' -e '/^$/d' -e "s|^|$sysroot|" >"$db/info/$name.list"
  { dpkg-deb -f "$deb"; echo "Status: install ok installed"; echo; } |
    sed '/^Status: /d; /^Package: /a Status: install ok installed' |
    awk 'NF || !blank { print } { blank = !NF }' >>"$db/status.new"
done
mv "$db/status.new" "$db/status"
echo "registered ${#debs[@]} packages in $db"
