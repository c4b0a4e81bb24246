#!/usr/bin/env bash
# A live demonstration: the simulator plays a capture program that saves one star image every
# two seconds into a fresh folder, and the program Vexalo watches that folder and analyses
# each image as it is finished.
#   scripts/demo.sh [--style sequence|rename|alternate|overwrite] [--cadence HZ] [-- SIMULATE-OPTIONS...]
# The style is how the simulated capture program writes (default sequence); overwrite never
# completes Vexalo's capture-mode detection, by design. Vexalo starts with a fresh temporary
# configuration whose capture folder is that folder, so your own settings stay untouched.
# Closing Vexalo's window stops the simulator and removes the temporary folders.
# VEXALO_BIN and VEXALO_CLI name the programs; without them the script installs what is
# missing and builds build/src/app/vexalo and build/src/cli/vexalo-cli (scripts/build.sh).
# Without a display the program runs on a virtual one (xvfb-run), which shows nothing: use a
# desktop session to watch it.
set -euo pipefail
cd "$(dirname "$0")/.."
style=sequence
cadence=0.5
extra=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --style) style=$2; shift 2 ;;
    --cadence) cadence=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    -h|--help) sed -n '2,/^set /p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown option $1 (see scripts/demo.sh --help)" >&2; exit 2 ;;
  esac
done
case "$style" in
  sequence|rename|alternate|overwrite) ;;
  *) echo "demo.sh: --style must be sequence, rename, alternate or overwrite" >&2; exit 2 ;;
esac
if [[ -z "${VEXALO_BIN:-}" || -z "${VEXALO_CLI:-}" ]]; then
  # The programs of this clone: installed what they need and built (nothing to do when current).
  scripts/install-deps.sh
  scripts/build.sh --target vexalo --target vexalo-cli --target vexalo-fits-decode
fi
vexalo=$(realpath -m "${VEXALO_BIN:-build/src/app/vexalo}")
cli=$(realpath -m "${VEXALO_CLI:-build/src/cli/vexalo-cli}")
for program in "$vexalo" "$cli"; do
  if [[ ! -x "$program" ]]; then
    echo "demo.sh: $program is missing" >&2
    exit 1
  fi
done

capture=$(mktemp -d)
settings=$(mktemp -d)
runtime=$(mktemp -d)
chmod 700 "$runtime"
simulator=
cleanup() {
  if [[ -n "$simulator" ]]; then
    kill "$simulator" 2>/dev/null || true
    wait "$simulator" 2>/dev/null || true
  fi
  rm -rf "$capture" "$settings" "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The settings store of the program (QSettings, INI format): the group of the default
# configuration is "Default Vexalo", written with its space escaped. CaptureMode 1 is the
# capture folder; the program starts with a detection of the capture mode in ImageFolder.
mkdir -p "$settings/Nurvant"
cat >"$settings/Nurvant/Vexalo.conf" <<CONF
[Default%20Vexalo]
ImageFolder=$capture
CaptureMode=1
CONF

echo "demo.sh: the simulator writes a $style series into $capture every $(awk "BEGIN { print 1 / $cadence }") s" >&2
"$cli" simulate --out "$capture" --style "$style" --count 0 --cadence "$cadence" --quiet \
  "${extra[@]}" &
simulator=$!

run=("$vexalo")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  if ! command -v xvfb-run >/dev/null; then
    echo "demo.sh: no display and no xvfb-run: run scripts/install-deps.sh" >&2
    exit 1
  fi
  echo "demo.sh: no display: Vexalo runs on a virtual one (stop it with Ctrl+C)" >&2
  run=(xvfb-run -a -s "-screen 0 1280x1024x24" "$vexalo")
fi
status=0
XDG_CONFIG_HOME="$settings" XDG_RUNTIME_DIR="$runtime" "${run[@]}" || status=$?
exit "$status"
