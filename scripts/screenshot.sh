#!/usr/bin/env bash
# Starts vexalo under a virtual X display (Xvfb), waits until its window is up, saves a PNG
# picture of the window and closes the program the way its Exit button does.
#   scripts/screenshot.sh [--image FILE] [--mask standard|plus] [OUTPUT.png] [TAB-ID]
# OUTPUT.png defaults to vexalo-window.png; TAB-ID (for example 1054 for the Config. tab)
# shows that tab first. With --image the program first analyses FILE as the Image Capture
# tab's Open does (with the Vexalo Plus Mask for --mask plus) and takes the picture after the
# analysis. The program runs with settings in a fresh temporary folder, so the picture shows
# the defaults and your own settings stay untouched. VEXALO_BUILD_DIR names the build folder
# (default build/); the program is built there first when it is missing.
set -euo pipefail
image=
mask=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --image) image=$(realpath -e "$2"); shift 2 ;;
    --mask)
      case "$2" in
        standard) mask=0 ;;
        plus) mask=1 ;;
        *) echo "screenshot.sh: --mask must be standard or plus" >&2; exit 2 ;;
      esac
      shift 2 ;;
    *) break ;;
  esac
done
output=$(realpath -m "${1:-vexalo-window.png}")
cd "$(dirname "$0")/.."
tab=${2:-0}
build=${VEXALO_BUILD_DIR:-build}
program="$build/src/app/vexalo"

if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is missing: run scripts/install-deps.sh first." >&2
  exit 1
fi
if [[ ! -x "$program" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" --target vexalo
fi

settings=$(mktemp -d)
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$settings" "$runtime"' EXIT
rm -f "$output"
# The store's default configuration (group "Default Vexalo", its space escaped), with the
# QuickStart tips off: a tip is a modal box that would cover the window and wait for its OK.
# The QuickStart text is shown all the same.
mkdir -p "$settings/Nurvant"
printf '[Default%%20Vexalo]\nStepsAtStartup=0\n' >"$settings/Nurvant/Vexalo.conf"
if [[ $mask -ne 0 ]]; then
  printf 'MaskType=1\nMaskRotation=0\n' >>"$settings/Nurvant/Vexalo.conf"
fi

# The program waits until its window is exposed, lets it settle, saves the picture and closes
# itself; the time-out only guards against a program that never comes up.
status=0
XDG_CONFIG_HOME="$settings" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb VEXALO_SCREENSHOT="$output" \
  VEXALO_SCREENSHOT_TAB="$tab" VEXALO_SCREENSHOT_IMAGE="$image" \
  timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" "$program" || status=$?

if [[ $status -ne 0 ]]; then
  echo "vexalo ended with status $status" >&2
  exit "$status"
fi
if [[ ! -s "$output" ]]; then
  echo "No picture was saved." >&2
  exit 1
fi
echo "$output"
