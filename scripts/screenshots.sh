#!/usr/bin/env bash
# Takes the screenshots the AppStream metadata shows (data/screenshots/) with
# the application tests: the real program under a private X server, connected
# to the simulated antenna. Needs a build (scripts/test.sh or cmake) first.
#   bash scripts/screenshots.sh        (or: make screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target corvel-stelo-test stelo-sim
rm -rf console/test-results/app-screens
(cd console && npx vitest run -c vitest.app.config.ts app-e2e/screens.test.ts)
mkdir -p data/screenshots
for name in dashboard gnss attitude connection; do
  # Without time stamps, so an unchanged picture leaves git unchanged.
  convert "console/test-results/app-screens/$name.png" -strip -define png:exclude-chunks=date,time \
    "data/screenshots/$name.png"
done
identify data/screenshots/*.png
