#!/usr/bin/env bash
# Accuracy of the focus analysis against the sky simulator's ground truth, for both of its
# estimates: the zone fit (the standard reading, `focus_error` of `vexalo-cli analyse --json`)
# and the fitted estimate (`fit_error`). For each mask, Plus layout, exposure and rotation, a
# sweep of true focus errors from -15 to +15 pixels with photon and read noise; each image is
# analysed on its own (as the first image of a session), once with auto-align on (the analysis
# finds the rotation and sizes the annulus) and once with the true rotation given and the default
# annulus (32, width 8). Each row shows truth -> zone estimate -> fitted estimate: per estimate
# the bias (mean of measured - true), the scatter (standard deviation of measured - true), the
# slope of measured against true (1 = the right scale), the worst deviation and how many images
# gave a measurement; and the goal check of the fitted estimate, PASS or FAIL:
#   every image measured, |fit - true| <= 0.3 + 0.03 |true| on every image, slope 0.97..1.03,
#   and the right sign wherever |true| > 0.3 pixels.
# Then a near-focus section: the standard mask (and the Plus mask, each layout) at true errors 0
# and +-2 pixels, NEAR_DRAWS noise draws each (different seeds), with the rms deviation of both
# estimates.
#
#   bench/simulator-accuracy.sh [VEXALO_CLI] [POINTS]
#     VEXALO_CLI  the program [build/src/cli/vexalo-cli]
#     POINTS      true errors per sweep, evenly from -RANGE to +RANGE [11]
# Environment:
#   RANGE=3                 sweeps from -RANGE to +RANGE pixels instead [15]
#   MASKS="standard"        the masks [standard plus]
#   LAYOUTS="wedge"         the Plus mask's layouts (simulate --plus-layout) [wedge split]
#   EXPOSURES="bright"      default (the simulator's star), bright (simulate --bright) or a
#                           flux in electrons per frame (simulate --flux) [default bright]
#   FLUXES="1e4 3e6 3e8"    as before: the exposures are these fluxes (EXPOSURES wins)
#   ROTATIONS_STANDARD="0"  the standard mask's rotations [0 -35]
#   ROTATIONS_PLUS="0"      the Plus mask's rotations [0 20]
#   ALIGN_MODES="auto"      auto (auto-align), true (the true rotation given) [auto true]
#   FIXED_ANNULUS=1         as before: only the true rotation (ALIGN_MODES=true)
#   NEAR_DRAWS=10           noise draws per true error of the near-focus section; 0 = none [10]
#   SHORT=1                 a smoke run: 3 points over +-3 pixels, rotation 0 only, 2 near-focus
#                           draws, a 256-sample grid with 3 wavelengths (numbers not meaningful)
#
# A build whose simulator lacks --plus-layout or --bright skips the rows that need them and
# says so. Needs python3 for the tables. Takes about two seconds per image and analysis.
#
# Sweep mode: the advice at the default settings, end to end (bench/simulator-sweep.py does it).
#   bench/simulator-accuracy.sh sweep [VEXALO_CLI]     (or SWEEP=1 bench/simulator-accuracy.sh)
# Three-frame sessions (simulate --count 3, a seed per session) of both masks (the Plus mask in
# the split layout), the default and the bright exposure, rotations over the whole period in
# steps of 7.5 degrees with the ends of the period in one-degree steps (standard -89..90, Plus
# 0..60), true errors of +-1, +-4, +-10 and +-15 px, frame sizes from 640x480 to 6000x4000 in
# turn; each session is one `analyse --json` call at the default settings (auto-align on, the
# default estimate, --mask plus for the Plus mask) and every pass is a reading, the first
# included. Directions are judged against the truth on the side the session holds: a session
# whose first pass found the twin rotation (Plus f +- 60, standard f +- 180: the same spikes,
# the opposite sign) expects the opposite sign. Frames without a pattern: m13.fits,
# colorchart.dng and stars.fits (each mask), the 3-spike photos as Plus frames, simulated faint
# stars, blank skies and hot pixels, and every sweep session analysed with the other mask.
# The standard mask near focus: 10 seeds at 0 and +-2 px, 1280x960, five frames each analysed
# alone and the five as one session with --stack 5 (its last pass). The 9-spike photos as Plus
# frames. Prints tables by mask and exposure, rotation, frame size, |truth| and pass (n,
# refused, wrong direction, rms, worst, within tolerance; advice and fitted estimate) and the
# goal lines:
#   GOAL 1  the right direction in >= 99 % of the measured readings with |truth| >= 1 px
#           (refusals counted apart);
#   GOAL 2  advice within 0.5 px + 10 % of |truth|, fitted estimate within 0.3 px + 3 %, on
#           every reading (fractions and worst cases);
#   GOAL 3  >= 95 % of the frames without a pattern refused (focus_error null / "No focus
#           analysis"), per kind of frame;
#   GOAL 4  no wrong-sign reading with confidence >= 0.5 (the `confidence` field, else the
#           fitted estimate's fit_confidence);
#   GOAL 5  near focus: the rms of single frames and of --stack 5 against today's 0.17 and
#           0.10 px;
#   PHOTO   the 9-spike photos' advice against |error| 1.8 and 3.4 px.
# The results folder (build-sweep/DATE-TIME unless KEEP names one) keeps the simulated
# frames (frames/), a CSV of every reading and the report of each run (runs/STAMP/, copied to
# readings.csv and report.txt); a later run with KEEP=that folder simulates only what is
# missing and analyses everything again. A full run: about 740 sessions, 26 GB of frames and
# 5 minutes on 15 cores; an analysis-only rerun about 1.5 minutes.
# Environment of the sweep:
#   KEEP=DIR                the results folder, its frames reused [a new one]
#   QUICK=1                 6 standard and 5 Plus rotations, 4 true errors, 3 sizes, 3 seeds
#                           near focus: a check that it works
#   JOBS=N                  simulations and analyses at a time [nproc]
#   MASKS, LAYOUTS="split wedge", EXPOSURES, ROTATIONS_STANDARD, ROTATIONS_PLUS
#                           as above; the sweep's defaults: both masks, split, default bright,
#                           the whole period
#   SIZES="640x480 ..."     the frame sizes taken in turn
#   TRUTHS="-15 ... 15"     the true errors, px
#   NEAR_SEEDS=10           seeds per true error near focus; 0 = none
#   ANALYSE_ARGS="..."      more options for every analyse call (e.g. --estimate fit)
#   TABLE=DIR|CSV           only print the tables of a CSV (a folder: its readings.csv)
#   TABLE_ONLY=1            with KEEP: only print the tables of its latest readings
#   VEXALO_TESTDATA=DIR     the test images [../shared/testdata]
set -euo pipefail

if [[ "${1:-}" == sweep || "${SWEEP:-0}" == 1 ]]; then
  [[ "${1:-}" == sweep ]] && shift
  exec python3 "$(dirname "$0")/simulator-sweep.py" "${1:-build/src/cli/vexalo-cli}"
fi

cli=${1:-build/src/cli/vexalo-cli}
short=${SHORT:-0}
if [[ "$short" == 1 ]]; then
  points=${2:-3}
  range=${RANGE:-3}
  near_draws=${NEAR_DRAWS:-2}
  default_rotations_standard="0"
  default_rotations_plus="0"
  sim_quality=(--grid 256 --wavelengths 3)
else
  points=${2:-11}
  range=${RANGE:-15}
  near_draws=${NEAR_DRAWS:-10}
  default_rotations_standard="0 -35"
  default_rotations_plus="0 20"
  sim_quality=()
fi
[[ -x "$cli" ]] || { echo "no program at $cli (build first, or pass its path)" >&2; exit 2; }

masks=${MASKS:-standard plus}
layouts=${LAYOUTS:-wedge split}
exposures=${EXPOSURES:-${FLUXES:-default bright}}
declare -A rotations=([standard]="${ROTATIONS_STANDARD:-$default_rotations_standard}"
                      [plus]="${ROTATIONS_PLUS:-$default_rotations_plus}")
if [[ "${FIXED_ANNULUS:-0}" == 1 ]]; then
  align_modes=${ALIGN_MODES:-true}
else
  align_modes=${ALIGN_MODES:-auto true}
fi

simulate_help=$("$cli" simulate --help 2>&1 || true)
has_layout=0
has_bright=0
grep -q -- '--plus-layout' <<<"$simulate_help" && has_layout=1
grep -q -- '--bright' <<<"$simulate_help" && has_bright=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
manifest="$work/manifest.txt"
notes="$work/notes.txt"
: > "$manifest"
: > "$notes"

# The simulator options of a layout ("-" for the standard mask); fails when the build lacks them.
layout_options() {
  local mask=$1 layout=$2
  if [[ "$mask" != plus ]]; then
    return 0
  fi
  if [[ "$has_layout" == 1 ]]; then
    echo "--plus-layout $layout"
  elif [[ "$layout" != wedge ]]; then
    return 1
  fi
}

# The simulator options of an exposure; fails when the build lacks them.
exposure_options() {
  local exposure=$1
  case "$exposure" in
    default) ;;
    bright)
      [[ "$has_bright" == 1 ]] || return 1
      echo "--bright"
      ;;
    *) echo "--flux $exposure" ;;
  esac
}

# Pixels of true error per wave of defocus, from the truth of one image at one wave.
per_wave() {
  local mask=$1 rotation=$2 layout_opts=$3
  # shellcheck disable=SC2086
  "$cli" simulate --mask "$mask" --rotation "$rotation" $layout_opts "${sim_quality[@]}" \
    --defocus 1 --count 1 --quiet --out "$work/probe" --truth "$work/probe.jsonl"
  python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readlines()[-1])["focus_error"])' \
    "$work/probe.jsonl"
}

seed=1
image=0
# Simulates one image at a true error and analyses it in every align mode; one manifest line
# per analysis: section mask layout exposure rotation mode truth-file analysis-file.
run_image() {
  local section=$1 mask=$2 layout=$3 exposure=$4 rotation=$5 target=$6 pw=$7 layout_opts=$8
  local exposure_opts=$9
  local defocus out
  defocus=$(python3 -c "print($target / $pw)")
  image=$((image + 1))
  out="$work/img/$image"
  # shellcheck disable=SC2086
  "$cli" simulate --mask "$mask" --rotation "$rotation" $layout_opts $exposure_opts \
    "${sim_quality[@]}" --defocus "$defocus" --count 1 --seed $((seed++)) --quiet \
    --out "$out" --truth "$out.truth.jsonl"
  for mode in $align_modes; do
    local align=()
    if [[ "$mode" == true ]]; then
      align=(--no-auto-align --rotation "$rotation")
    fi
    "$cli" analyse --json --mask "$mask" "${align[@]}" "$out/img0001.fits" \
      > "$out.$mode.jsonl" 2>/dev/null || true
    echo "$section $mask $layout $exposure $rotation $mode $out.truth.jsonl $out.$mode.jsonl" \
      >> "$manifest"
  done
}

for exposure in $exposures; do
  if ! exposure_opts=$(exposure_options "$exposure"); then
    echo "exposure $exposure skipped: this simulator has no --bright" >> "$notes"
    continue
  fi
  for mask in $masks; do
    mask_layouts=$layouts
    [[ "$mask" == plus ]] || mask_layouts=-
    for layout in $mask_layouts; do
      if ! layout_opts=$(layout_options "$mask" "$layout"); then
        echo "plus layout $layout skipped: this simulator has no --plus-layout" >> "$notes"
        continue
      fi
      for rotation in ${rotations[$mask]}; do
        pw=$(per_wave "$mask" "$rotation" "$layout_opts")
        for ((i = 0; i < points; i++)); do
          target=$(python3 -c "print(-$range + 2 * $range * $i / max(1, $points - 1))")
          run_image sweep "$mask" "$layout" "$exposure" "$rotation" "$target" "$pw" \
            "$layout_opts" "$exposure_opts"
        done
      done
    done
  done
done

# Near focus: rotation 0, the default exposure, NEAR_DRAWS seeds per true error.
if ((near_draws > 0)); then
  for mask in $masks; do
    mask_layouts=$layouts
    [[ "$mask" == plus ]] || mask_layouts=-
    for layout in $mask_layouts; do
      layout_opts=$(layout_options "$mask" "$layout") || continue
      pw=$(per_wave "$mask" 0 "$layout_opts")
      for target in -2 0 2; do
        for ((draw = 0; draw < near_draws; draw++)); do
          run_image near "$mask" "$layout" default 0 "$target" "$pw" "$layout_opts" ""
        done
      done
    done
  done
fi

sort -u "$notes"
python3 - "$manifest" "$range" "$points" <<'PY'
import json, math, sys

manifest, span, points = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])

def last_json(path):
    try:
        lines = [l for l in open(path) if l.strip()]
    except OSError:
        return None
    return json.loads(lines[-1]) if lines else None

rows = {}
for line in open(manifest):
    section, mask, layout, exposure, rotation, mode, truth_file, analysis_file = line.split()
    truth = last_json(truth_file)
    if truth is None:
        continue
    analysis = last_json(analysis_file) or {}
    zone = analysis.get("focus_error")
    fit = analysis.get("fit_error")
    key = (section, mask, layout, exposure, rotation, mode)
    rows.setdefault(key, []).append((truth["focus_error"], zone, fit))

nan = float("nan")

def stats(pairs):
    known = [(t, e) for t, e in pairs if e is not None]
    if not known:
        return dict(n=0, bias=nan, sd=nan, worst=nan, slope=nan)
    d = [e - t for t, e in known]
    mean = sum(d) / len(d)
    sd = math.sqrt(sum((x - mean) ** 2 for x in d) / (len(d) - 1)) if len(d) > 1 else 0.0
    worst = max(d, key=abs)
    mt = sum(t for t, _ in known) / len(known)
    me = sum(e for _, e in known) / len(known)
    stt = sum((t - mt) ** 2 for t, _ in known)
    slope = sum((t - mt) * (e - me) for t, e in known) / stt if stt > 0 else nan
    return dict(n=len(known), bias=mean, sd=sd, worst=worst, slope=slope)

def goal(pairs, s):
    if s["n"] != len(pairs) or not pairs:
        return "FAIL"
    for t, e in pairs:
        if abs(e - t) > 0.3 + 0.03 * abs(t):
            return "FAIL"
        if abs(t) > 0.3 and (e > 0) != (t > 0):
            return "FAIL"
    if not (0.97 <= s["slope"] <= 1.03):
        return "FAIL"
    return "PASS"

def cells(s, count):
    return (f"{s['n']:3d}/{count:<3d} {s['bias']:+7.2f} {s['sd']:7.2f} {s['slope']:6.3f} "
            f"{s['worst']:+8.2f}")

modes = {"auto": "auto-align (rotation and annulus found by the analysis)",
         "true": "true rotation given (--no-auto-align --rotation R, annulus 32/8)"}
print(f"Sweep: {points} true errors from {-span:+g} to {span:+g} px per row; pixels throughout.")
used = sorted({k[5] for k in rows})
print("Analysis modes run: " + "; ".join(f"{k} = {modes[k]}" for k in used if k in modes))
print("Goal of the fitted estimate: every image measured, |fit - true| <= 0.3 + 0.03 |true|,")
print("slope 0.97..1.03, right sign beyond 0.3 px.")
print()
head = "  n/N     bias   scatter  slope    worst"
print(f"{'mask':8s} {'layout':6s} {'exposure':8s} {'rot':>4s} {'mode':4s} | zone:{head} | fitted:{head} | goal")
sweep = [(k, v) for k, v in rows.items() if k[0] == "sweep"]
results = []
for (section, mask, layout, exposure, rotation, mode), pairs in sweep:
    zone = [(t, z) for t, z, _ in pairs]
    fit = [(t, f) for t, _, f in pairs]
    zs, fs = stats(zone), stats(fit)
    verdict = goal(fit, fs)
    results.append(verdict)
    print(f"{mask:8s} {layout:6s} {exposure:8s} {rotation:>4s} {mode:4s} | zone: "
          f"{cells(zs, len(pairs))} | fitted: {cells(fs, len(pairs))} | {verdict}")
if results:
    print(f"fitted estimate goal: {results.count('PASS')} of {len(results)} rows PASS")
print()

near = [(k, v) for k, v in rows.items() if k[0] == "near"]
if near:
    print("Near focus: rotation 0, default exposure; rms of measured - true (px) over the draws")
    print(f"{'mask':8s} {'layout':6s} {'mode':4s} {'true':>5s}  {'draws':>5s}  {'zone rms':>8s} "
          f"{'measured':>8s}  {'fit rms':>8s} {'measured':>8s}")
    for (section, mask, layout, exposure, rotation, mode), pairs in near:
        by_truth = {}
        for t, z, f in pairs:
            by_truth.setdefault(round(t, 1), []).append((t, z, f))
        for target in sorted(by_truth):
            group = by_truth[target]
            def rms(values):
                d = [(e - t) ** 2 for t, e in values if e is not None]
                return (math.sqrt(sum(d) / len(d)) if d else nan), len(d)
            zr, zn = rms([(t, z) for t, z, _ in group])
            fr, fn = rms([(t, f) for t, _, f in group])
            print(f"{mask:8s} {layout:6s} {mode:4s} {target:+5.1f}  {len(group):5d}  {zr:8.3f} "
                  f"{zn:5d}/{len(group):<2d}  {fr:8.3f} {fn:5d}/{len(group):<2d}")
    print()

print("per image: mask layout exposure rotation mode  true -> zone -> fitted (px; - = none)")
def show(v):
    return "-" if v is None else format(v, "+.2f")
for (section, mask, layout, exposure, rotation, mode), pairs in sweep:
    print(f"{mask} {layout} {exposure} {rotation} {mode}: " + "  ".join(
        f"{t:+.1f}->{show(z)}->{show(f)}" for t, z, f in pairs))
PY
