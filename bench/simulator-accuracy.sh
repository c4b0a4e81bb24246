#!/usr/bin/env bash
# Accuracy of the focus analysis against the sky simulator's ground truth: for each mask and
# three rotations, a sweep of true focus errors from -15 to +15 pixels with photon and read
# noise, each image analysed on its own by `vexalo-cli analyse --json` (auto-align on, as on
# the first image of a session). Prints per mask and rotation the bias (mean of measured -
# true), the scatter (standard deviation of measured - true), the worst deviation and the
# slope of measured against true (1 = the right scale), and how many images gave no measurement
# (the analysis found no star, or too few spike pixels in a zone).
#
#   bench/simulator-accuracy.sh [VEXALO_CLI] [POINTS]
#     VEXALO_CLI  the program [build/src/cli/vexalo-cli]
#     POINTS      true errors per sweep, evenly from -15 to +15 [11]
#   RANGE=3 bench/simulator-accuracy.sh ...
#     sweeps from -RANGE to +RANGE pixels instead [15]
#   FIXED_ANNULUS=1 bench/simulator-accuracy.sh ...
#     analyses without auto-align: the true rotation and the default annulus (32, width 8)
#     are given, so that only the focus-error measurement is judged
#   FLUXES="1e4 3e6 3e8" bench/simulator-accuracy.sh ...
#     repeats every sweep at each star flux (electrons per frame; the simulator's default is
#     3e6 and its full well 65535), from a faint star to one whose core saturates
#   ROTATIONS_STANDARD="0" ROTATIONS_PLUS="0" bench/simulator-accuracy.sh ...
#     the mask rotations swept [standard: 0 17 -35, plus: 0 20 45]
#
# Needs python3 for the table. Takes about two seconds per image.
set -euo pipefail

cli=${1:-build/src/cli/vexalo-cli}
points=${2:-11}
range=${RANGE:-15}
[[ -x "$cli" ]] || { echo "no program at $cli (build first, or pass its path)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A rotations=([standard]="${ROTATIONS_STANDARD:-0 17 -35}" [plus]="${ROTATIONS_PLUS:-0 20 45}")
fluxes=${FLUXES:-default}
seed=1
for flux in $fluxes; do
 flux_option=()
 if [[ "$flux" != default ]]; then
   flux_option=(--flux "$flux")
 fi
 for mask in standard plus; do
  for rotation in ${rotations[$mask]}; do
    # Pixels of true error per wave of defocus, from the truth of one image at one wave.
    "$cli" simulate --mask "$mask" --rotation "$rotation" --defocus 1 --count 1 --quiet \
      --out "$work/probe" --truth "$work/probe.jsonl"
    per_wave=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readlines()[-1])["focus_error"])' "$work/probe.jsonl")
    for ((i = 0; i < points; i++)); do
      target=$(python3 -c "print(-$range + 2 * $range * $i / max(1, $points - 1))")
      defocus=$(python3 -c "print($target / $per_wave)")
      out="$work/$flux/$mask/$rotation/$i"
      "$cli" simulate --mask "$mask" --rotation "$rotation" --defocus "$defocus" --count 1 \
        "${flux_option[@]}" --seed $((seed++)) --quiet --out "$out" --truth "$work/truth.jsonl"
      align=()
      if [[ "${FIXED_ANNULUS:-0}" == 1 ]]; then
        align=(--no-auto-align --rotation "$rotation")
      fi
      "$cli" analyse --json --mask "$mask" "${align[@]}" "$out/img0001.fits" \
        >> "$work/analysis.jsonl" || true
      echo "$mask $rotation $flux" >> "$work/groups.txt"
    done
  done
 done
done

python3 - "$work/truth.jsonl" "$work/analysis.jsonl" "$work/groups.txt" <<'PY'
import json, math, sys
truth = [json.loads(l) for l in open(sys.argv[1])]
measured = {}
for l in open(sys.argv[2]):
    d = json.loads(l)
    measured[d["file"]] = d
groups = [l.split() for l in open(sys.argv[3])]
rows = {}
for t, (mask, rotation, flux) in zip(truth, groups):
    m = measured.get(t["file"])
    e = m["focus_error"] if m and m["focus_error"] is not None else None
    rows.setdefault((mask, rotation, flux), []).append((t["focus_error"], e, t["defocus_waves"]))

def stats(pairs):
    d = [e - t for t, e, _ in pairs if e is not None]
    if not d:
        return float("nan"), float("nan"), float("nan"), 0, float("nan")
    mean = sum(d) / len(d)
    sd = math.sqrt(sum((x - mean) ** 2 for x in d) / (len(d) - 1)) if len(d) > 1 else 0.0
    worst = max(d, key=abs)
    known = [(t, e) for t, e, _ in pairs if e is not None]
    mt = sum(t for t, _ in known) / len(known)
    me = sum(e for _, e in known) / len(known)
    stt = sum((t - mt) ** 2 for t, _ in known)
    slope = sum((t - mt) * (e - me) for t, e in known) / stt if stt > 0 else float("nan")
    return mean, sd, worst, len(d), slope

print("mask      rotation  flux      measured  defocus (waves)   bias (px)  scatter (px)  worst (px)  slope")
for mask in ("standard", "plus"):
    all_pairs = []
    for (m, rotation, flux), pairs in rows.items():
        if m != mask:
            continue
        all_pairs += pairs
        mean, sd, worst, n, slope = stats(pairs)
        w = [p[2] for p in pairs]
        print(f"{mask:9s} {rotation:>8s}  {flux:>8s}  {n:3d}/{len(pairs):<3d}   {min(w):+6.2f}..{max(w):+6.2f}    {mean:+8.2f}  {sd:12.2f}  {worst:+10.2f}  {slope:5.2f}")
    mean, sd, worst, n, slope = stats(all_pairs)
    print(f"{mask:9s} {'all':>8s}  {'':8s}  {n:3d}/{len(all_pairs):<3d}                     {mean:+8.2f}  {sd:12.2f}  {worst:+10.2f}  {slope:5.2f}")
print()
print("per image: mask rotation flux true/measured (px; - = no measurement)")
for (mask, rotation, flux), pairs in rows.items():
    print(f"{mask} {rotation} {flux}: " + "  ".join(
        f"{t:+.1f}/{'-' if e is None else format(e, '+.1f')}" for t, e, _ in pairs))
PY
