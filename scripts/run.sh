#!/usr/bin/env bash
# Installs what is missing, builds, and starts Vexalo: the program's window. Arguments go to
# the program (its capture options /A, /D, /I pattern and /X pattern, also written with "-").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh --target vexalo
program=build/src/app/vexalo
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  cat >&2 <<'TEXT'
There is no display on this machine (neither DISPLAY nor WAYLAND_DISPLAY is set), so Vexalo's
window cannot open here. Run it on a virtual X display instead:

  xvfb-run -a build/src/app/vexalo

or let it take a picture of its window and close again:

  scripts/screenshot.sh vexalo-window.png
TEXT
  exit 1
fi
exec "$program" "$@"
