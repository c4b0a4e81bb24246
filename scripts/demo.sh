#!/usr/bin/env bash
# A live demonstration: the simulator plays a capture program that saves one star image every
# two seconds into a fresh folder, and the program Vexalo watches that folder and analyses
# each image as it is finished.
#   scripts/demo.sh [--focuser] [--style sequence|rename|alternate|overwrite] [--cadence HZ]
#                   [-- SIMULATE-OPTIONS...]
# The style is how the simulated capture program writes (default sequence); overwrite never
# completes Vexalo's capture-mode detection, by design. Vexalo starts with a fresh temporary
# configuration whose capture folder is that folder, so your own settings stay untouched.
# Closing Vexalo's window stops the simulator and removes the temporary folders.
# VEXALO_BIN and VEXALO_CLI name the programs; without them the script installs what is
# missing and builds build/src/app/vexalo and build/src/cli/vexalo-cli (scripts/build.sh).
# Without a display the program runs on a virtual one (xvfb-run), which shows nothing: use a
# desktop session to watch it.
#
# --focuser adds a motorised focuser: an INDI server (indiserver with indi_simulator_focus,
# from indi-bin) on a free loopback port, its focuser moved 180 steps inside best focus, and the
# simulator drawing each star at the defocus of the focuser's position (best focus at 50000,
# 0.001 waves per step, about 0.028 pixels of focus error per step), two images a second
# unless --cadence says otherwise. Vexalo's Focuser setting names that focuser (and the
# QuickStart tips are off), so on the Focuser tab: Link (the chooser has it selected; OK),
# Calibrate (wait until Auto is enabled again and the rate is filled in), then Auto, and watch
# the error in the results box come down to the tolerance. The server and its driver stop with
# the window.
set -euo pipefail
cd "$(dirname "$0")/.."
style=sequence
cadence=
focuser=0
extra=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --focuser) focuser=1; shift ;;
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
if [[ -z "$cadence" ]]; then
  cadence=$([[ $focuser -eq 1 ]] && echo 2 || echo 0.5)
fi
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
server=
cleanup() {
  if [[ -n "$simulator" ]]; then
    kill "$simulator" 2>/dev/null || true
    wait "$simulator" 2>/dev/null || true
  fi
  if [[ -n "$server" ]]; then
    # The server leads a process group of its own with its driver in it.
    kill -TERM -- "-$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$capture" "$settings" "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The settings store of the program (QSettings, INI format): the group of the default
# configuration is "Default Vexalo", written with its space escaped. CaptureMode 1 is the
# capture folder; the program starts with a detection of the capture mode in ImageFolder.
# A text value is written quoted, with backslash, quote and newline escaped: unquoted, a comma
# (one in TMPDIR, say) would make QSettings read a list, and a ";" would start a comment.
ini_text() {
  local value=$1
  value=${value//\\/\\\\}
  value=${value//\"/\\\"}
  value=${value//$'\n'/\\n}
  printf '"%s"' "$value"
}
mkdir -p "$settings/Nurvant"
cat >"$settings/Nurvant/Vexalo.conf" <<CONF
[Default%20Vexalo]
ImageFolder=$(ini_text "$capture")
CaptureMode=1
CONF

simulate=("$cli" simulate --out "$capture" --style "$style" --count 0 --cadence "$cadence" --quiet)
if [[ $focuser -eq 1 ]]; then
  for program in indiserver indi_simulator_focus indi_setprop indi_getprop; do
    if ! command -v "$program" >/dev/null; then
      echo "demo.sh: $program is missing: run scripts/install-deps.sh (indi-bin)" >&2
      exit 1
    fi
  done
  device="Focuser Simulator"
  best=50000
  # A port that nothing listens on; the server leaves at once when another takes it first.
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      continue
    fi
    setsid indiserver -p "$port" -u "$runtime/indiserver" indi_simulator_focus \
      >"$runtime/indiserver.log" 2>&1 &
    server=$!
    for _ in $(seq 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || ! kill -0 "$server" 2>/dev/null; then
        break
      fi
      sleep 0.1
    done
    if kill -0 "$server" 2>/dev/null && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      break
    fi
    kill -TERM -- "-$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
  done
  if [[ -z "$server" ]]; then
    echo "demo.sh: indiserver did not start (see its log above)" >&2
    cat "$runtime/indiserver.log" >&2 || true
    exit 1
  fi
  indi=(-h 127.0.0.1 -p "$port")
  # The device defines its focuser properties once connected; then it moves out of focus.
  indi_setprop "${indi[@]}" "$device.CONNECTION.CONNECT=On"
  for _ in $(seq 50); do
    if indi_getprop "${indi[@]}" -t 1 "$device.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION" \
      >/dev/null 2>&1; then
      break
    fi
    sleep 0.2
  done
  indi_setprop "${indi[@]}" "$device.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=$((best - 180))"
  identifier="indi://127.0.0.1:$port/$device"
  # Old images are deleted as the series never ends; the QuickStart tips stay off so that no
  # tip box pauses the watcher while the focuser is calibrated.
  cat >>"$settings/Nurvant/Vexalo.conf" <<CONF
DeleteImages=1
StepsAtStartup=0
Focuser=$(ini_text "$identifier")
CONF
  # Seven wavelengths: the spikes of a single one are speckled and read poorly.
  simulate+=(--indi "127.0.0.1:$port/$device" --focus-model "$best,0.001" --width 320
    --height 240 --grid 256 --wavelengths 7)
  echo "demo.sh: the focuser $identifier stands at $((best - 180)), best focus is $best" >&2
  echo "demo.sh: on the Focuser tab click Link (OK in the chooser), Calibrate, then Auto" >&2
fi

echo "demo.sh: the simulator writes a $style series into $capture every $(awk "BEGIN { print 1 / $cadence }") s" >&2
"${simulate[@]}" "${extra[@]}" &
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
