#!/usr/bin/env bash
# Installs what is missing, builds, and runs Vexalo's main job: for now, reading a few real
# image files and printing what Vexalo sees in them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh --target vexalo-cli
data=../shared/testdata
if [[ $# -gt 0 ]]; then
  exec build/src/cli/vexalo-cli info "$@"
fi
exec build/src/cli/vexalo-cli info "$data/fits/m13.fits" "$data/fits/mask3_starfield.fits" \
  "$data/jpeg/mask3_photo.jpg" "$data/raw/colorchart.dng"
