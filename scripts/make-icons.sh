#!/usr/bin/env bash
# Renders the application icon (data/com.corvel.stelo.desktop.png, 256 px) at
# the hicolor theme's sizes into data/icons/. Run again after changing it.
set -euo pipefail
cd "$(dirname "$0")/.."
source=data/com.corvel.stelo.desktop.png
for size in 16 22 24 32 48 64 128 256; do
  dir=data/icons/hicolor/${size}x${size}/apps
  mkdir -p "$dir"
  convert "$source" -filter Lanczos -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time "$dir/com.corvel.stelo.desktop.png"
done
