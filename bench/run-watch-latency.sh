#!/usr/bin/env bash
# Capture-to-advice latency of `vexalo-cli watch` against `vexalo-cli analyse` of the same image,
# in an optimised build folder; prints the median of each and their ratio (watch / analyse).
#   bench/run-watch-latency.sh [RUNS]
# RUNS (default 7) passes of each. The image is a 24 MP (6000 x 4000) 16-bit FITS star image
# made by `vexalo-cli simulate --width 6000 --height 4000 --format fits` (48 MB).
#
# analyse: wall-clock time of the whole `vexalo-cli analyse --json IMAGE` process.
# watch:   the capture folder is written in the sequence style (a new name per image), where an
#          image counts as complete when the next file is created. The script creates the next
#          file (empty, filled afterwards) and times from just before that creation to the
#          moment watch's JSON line of the completed image arrives. Each run starts a fresh
#          watch and times its first pass, which searches the whole frame for the star as
#          analyse does (the ratio compares these), then, after watch's "ready for the next
#          image", a later pass, which follows the star from the previous image (shown too).
# Both get the analysis options of ANALYSIS_OPTIONS (default --no-auto-align, so that every
# pass does the same work: a first pass would otherwise also align to the mask, which analyse
# does on each run but watch only once). The build folder is build-bench unless
# VEXALO_BENCH_BUILD names another.
#
# Another contender (for example the program's window) is one more measure_* function that
# fills an array of milliseconds, and one more report line.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
build=${VEXALO_BENCH_BUILD:-build-bench}
read -r -a options <<<"${ANALYSIS_OPTIONS---no-auto-align}"

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXALO_BUILD_TESTS=OFF -DVEXALO_BUILD_BENCHMARKS=ON -DVEXALO_BUILD_FUZZERS=OFF \
  -DVEXALO_SANITIZE=OFF >/dev/null
cmake --build "$build" --target vexalo-cli >/dev/null
cli=$(realpath "$build/src/cli/vexalo-cli")

work=$(mktemp -d)
watcher=
cleanup() {
  if [[ -n "$watcher" ]]; then
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "making the 24 MP 16-bit FITS image ..." >&2
"$cli" simulate --width 6000 --height 4000 --format fits --count 1 --quiet --out "$work/source"
image="$work/source/img0001.fits"

now_ns() { date +%s%N; }
elapsed_ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 1e6 }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Waits until the file holds the text at least `times` times.
wait_for() {
  local file=$1 text=$2 times=${3:-1} tries=0
  until [[ $(grep -cF -- "$text" "$file" 2>/dev/null || true) -ge $times ]]; do
    if ((++tries > 6000)); then
      echo "no '$text' in $file after 120 s:" >&2
      cat "$file" >&2
      exit 1
    fi
    sleep 0.02
  done
}

analyse_ms=()
measure_analyse() {
  local i t0 t1
  for ((i = 0; i < runs; ++i)); do
    t0=$(now_ns)
    "$cli" analyse --json "${options[@]}" "$image" >/dev/null 2>&1 || true
    t1=$(now_ns)
    analyse_ms+=("$(elapsed_ms "$t0" "$t1")")
  done
}

watch_first_ms=()
watch_tracked_ms=()
# Times from just before the creation of file $2 in folder $1 to watch's next JSON line.
time_completion() {
  local t0 t1 line
  t0=$(now_ns)
  : >"$1/$2"
  IFS= read -r line <&"${WATCH[0]}"
  t1=$(now_ns)
  elapsed_ms "$t0" "$t1"
}
measure_watch() {
  local i n folder err
  for ((i = 1; i <= runs; ++i)); do
    folder="$work/capture$i"
    err="$work/watch$i.err"
    mkdir "$folder"
    coproc WATCH { exec "$cli" watch "$folder" --json "${options[@]}" 2>"$err"; }
    watcher=$WATCH_PID
    wait_for "$err" "detecting the capture mode (0 of 4"
    # Hard links: each name appears complete, with one record.
    for n in 1 2 3 4; do
      ln "$image" "$folder/img000$n.fits"
    done
    wait_for "$err" "watching $folder"
    # The first image completed after the start is only recorded, never reported.
    ln "$image" "$folder/img0005.fits"
    ln "$image" "$folder/img0006.fits"
    # The first pass: the star is searched in the whole frame, as analyse does.
    watch_first_ms+=("$(time_completion "$folder" img0007.fits)")
    cat "$image" >"$folder/img0007.fits"
    wait_for "$err" "ready for the next image"
    # A later pass: the star is followed from the previous image.
    watch_tracked_ms+=("$(time_completion "$folder" img0008.fits)")
    kill -TERM "$watcher"
    wait "$watcher" || true
    watcher=
    rm -rf "$folder"
  done
}

measure_analyse
measure_watch

analyse_median=$(median "${analyse_ms[@]}")
first_median=$(median "${watch_first_ms[@]}")
tracked_median=$(median "${watch_tracked_ms[@]}")
printf '%-50s %12s   %s\n' "24 MP 16-bit FITS, $runs runs" "median (ms)" "runs (ms)"
printf '%-50s %12s   %s\n' "vexalo-cli analyse (whole process)" "$analyse_median" "${analyse_ms[*]}"
printf '%-50s %12s   %s\n' "vexalo-cli watch, first pass (next file -> line)" "$first_median" "${watch_first_ms[*]}"
printf '%-50s %12s   %s\n' "vexalo-cli watch, later pass (star followed)" "$tracked_median" "${watch_tracked_ms[*]}"
awk -v w="$first_median" -v a="$analyse_median" \
  'BEGIN { printf "ratio watch first pass / analyse: %.2f (goal <= 1.2)\n", w / a }'
