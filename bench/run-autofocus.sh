#!/usr/bin/env bash
# Auto-focus of a real INDI focuser from simulated images, end to end: indiserver runs
# indi_simulator_focus on a free loopback port, `vexalo-cli simulate --indi` writes images whose
# defocus follows the focuser's position (defocus = (position - BEST) * WAVES_PER_STEP) into a
# folder, and `vexalo-cli focuser autofocus --calibrate` watches that folder and drives the
# focuser. Five runs, each with its own noise seed (simulate --seed), each starting the focuser
# 10 px of true focus error below BEST. Prints one line per run: the outcome, the focuser moves
# (calibration and auto-focus), the images analysed, the final position and its distance from
# BEST in steps and in pixels of true focus error; then the median of each column.
#
#   bench/run-autofocus.sh [VEXALO_CLI]
#     VEXALO_CLI  the program [build/src/cli/vexalo-cli]; nothing is built
#
# Pixels of true error per step come from the simulator's truth of one image at one wave of
# defocus. Frames are small (320 x 240, FFT grid 256) so that a run takes about a minute, with
# seven wavelengths: a single wavelength gives monochromatic rings that the annulus found by the
# alignment misreads far from focus. The analysis runs with its defaults and the auto-focus
# tolerance is 0.5 px. Needs indiserver, indi_simulator_focus (indi-bin) and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build/src/cli/vexalo-cli}
[[ -x "$cli" ]] || { echo "no program at $cli (build first, or pass its path)" >&2; exit 2; }
command -v indiserver >/dev/null || { echo "indiserver is not installed (indi-bin)" >&2; exit 2; }

best=50000
waves_per_step=0.0001
start_px=10
frame=(--width 320 --height 240 --grid 256 --wavelengths 7)
analysis=()

work=$(mktemp -d)
server=0
camera=0
cleanup() {
  [[ $camera != 0 ]] && kill "$camera" 2>/dev/null || true
  [[ $server != 0 ]] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
indiserver -p "$port" -u "$work/indi.socket" indi_simulator_focus >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null && break
  sleep 0.1
done
device="127.0.0.1:$port/Focuser Simulator"
id="indi://$device"

"$cli" simulate --defocus 1 --count 1 --quiet "${frame[@]}" --out "$work/probe" --truth "$work/probe.jsonl"
px_per_step=$(python3 -c "import json; print(abs(json.loads(open('$work/probe.jsonl').readline())['focus_error']) * $waves_per_step)")
start=$(python3 -c "print(round($best - $start_px / $px_per_step))")

for seed in 1 2 3 4 5; do
  folder="$work/run$seed"
  mkdir -p "$folder"
  "$cli" focuser move "$id" "$start" --absolute >/dev/null
  "$cli" focuser autofocus "$id" --folder "$folder" --calibrate --rate 100 --tolerance 0.5 \
    --max-images 300 --json ${analysis[@]+"${analysis[@]}"} >"$work/out$seed.jsonl" 2>"$work/err$seed.log" &
  focuser=$!
  until grep -q "detecting the capture mode" "$work/err$seed.log" 2>/dev/null; do sleep 0.1; done
  "$cli" simulate --indi "$device" --focus-model "$best,$waves_per_step" --count 0 --cadence 4 \
    --seed "$seed" --quiet --out "$folder" "${frame[@]}" >/dev/null 2>&1 &
  camera=$!
  wait "$focuser" || true
  kill "$camera" 2>/dev/null || true
  wait "$camera" 2>/dev/null || true
  camera=0
done

python3 - "$work" "$best" "$px_per_step" "$start" <<'PY'
import json, statistics, sys
work, best, px_per_step, start = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print(f"start position {start} ({best - start} steps, {(best - start) * px_per_step:.1f} px below BEST {best}); "
      f"{px_per_step:.5f} px of true error per step")
print(f"{'run':>3} {'outcome':>12} {'moves':>5} {'images':>6} {'position':>8} {'steps':>6} {'px':>5}")
rows = []
for run in range(1, 6):
    outcome = [json.loads(l) for l in open(f"{work}/out{run}.jsonl") if '"event":"outcome"' in l][-1]
    position = outcome["position"]
    steps = abs(position - best)
    rows.append((outcome["moves"], outcome["images"], position, steps, steps * px_per_step))
    print(f"{run:>3} {outcome['outcome']:>12} {outcome['moves']:>5} {outcome['images']:>6} "
          f"{position:>8} {steps:>6} {steps * px_per_step:>5.2f}")
m = [statistics.median(c) for c in zip(*rows)]
print(f"{'median':>16} {m[0]:>5g} {m[1]:>6g} {m[2]:>8g} {m[3]:>6g} {m[4]:>5.2f}")
PY
