#!/usr/bin/env bash
# Builds the focus-view benchmark in an optimised build folder, runs it, and prints the median
# wall-clock and CPU times of one paint of the analysis view and of the star-selection view of a
# 6000 x 4000 frame (view 1000 x 700) against one LoadImageFile of the same frame, with their
# ratios (goal: a paint takes at most a tenth of a load).
#   bench/run-focus-view-bench.sh [--benchmark_...=VALUE]...
# Extra arguments go to the benchmark program. Each benchmark runs 9 repetitions (change it with
# --benchmark_repetitions). The CPU time is that of the calling thread only; a paint also runs
# on one more thread per further core. The build folder is build-bench unless VEXALO_BENCH_BUILD
# names another; the JSON output is kept there as focus-view-bench.json.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VEXALO_BENCH_BUILD:-build-bench}

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXALO_BUILD_TESTS=OFF -DVEXALO_BUILD_BENCHMARKS=ON -DVEXALO_BUILD_FUZZERS=OFF \
  -DVEXALO_SANITIZE=OFF >/dev/null
cmake --build "$build" --target vexalo_focus_view_bench >/dev/null

json="$build/focus-view-bench.json"
"$build/bench/vexalo_focus_view_bench" --benchmark_repetitions=9 \
  --benchmark_report_aggregates_only=true --benchmark_format=json "$@" >"$json"

# Google Benchmark writes one "key": value pair per line; the median aggregates are kept.
awk '
  function clean(s) { gsub(/^[^:]*: *"?|"?,?$/, "", s); return s }
  /"run_name":/       { run = clean($0); sub(/^BM_/, "", run); sub(/\/real_time$/, "", run) }
  /"aggregate_name":/ { aggregate = clean($0) }
  /"real_time":/      { real = clean($0) + 0 }
  /"cpu_time":/       { cpu = clean($0) + 0 }
  /"time_unit":/ {
    if (aggregate == "median") { order[++n] = run; reals[run] = real; cpus[run] = cpu; unit[run] = clean($0) }
    aggregate = ""
  }
  END {
    printf "%-26s %16s %16s\n", "benchmark", "median real", "median cpu"
    for (i = 1; i <= n; ++i) {
      r = order[i]
      printf "%-26s %13.2f %s %13.2f %s\n", r, reals[r], unit[r], cpus[r], unit[r]
    }
    load = "LoadImageFile"
    if (load in reals) {
      printf "\n"
      split("PaintAnalysisView PaintStarSelectionView PaintStarSelectionNewImage", paints, " ")
      for (k = 1; k <= 3; ++k) {
        p = paints[k]
        if (p in reals) {
          ratio = reals[p] / reals[load]
          printf "%s / LoadImageFile: %.4f (goal <= 0.1: %s)\n", p, ratio, ratio <= 0.1 ? "met" : "NOT met"
        }
      }
    }
  }
' "$json"
