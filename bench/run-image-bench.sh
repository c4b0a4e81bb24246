#!/usr/bin/env bash
# Builds the image-read benchmark in an optimised build folder, runs it, and prints the median
# wall-clock times and the ratio of Vexalo's FITS read to the plain CFITSIO read.
#   bench/run-image-bench.sh [--benchmark_...=VALUE]...
# Extra arguments go to the benchmark program (e.g. --benchmark_filter=Fits). The JPEG and TIFF
# reads run 9 repetitions of at least 1 s (--benchmark_repetitions and --benchmark_min_time
# change that); the two FITS reads take turns in 25 rounds of at least 0.25 s each. The build
# folder is build-bench unless VEXALO_BENCH_BUILD names another; the JSON output is kept there
# as image-bench.json.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VEXALO_BENCH_BUILD:-build-bench}

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXALO_BUILD_TESTS=OFF -DVEXALO_BUILD_BENCHMARKS=ON -DVEXALO_BUILD_FUZZERS=OFF \
  -DVEXALO_SANITIZE=OFF >/dev/null
cmake --build "$build" --target vexalo_image_bench >/dev/null

json="$build/image-bench.json"
"$build/bench/vexalo_image_bench" --benchmark_format=json "$@" >"$json"

# Google Benchmark writes one "key": value pair per line; each result ends with time_unit.
# A benchmark with repetitions is summarised by its median aggregate; one registered as several
# single runs (the FITS pair takes turns) by the median of those runs.
awk '
  function clean(s) { gsub(/^[^:]*: *"?|"?,?$/, "", s); return s }
  function median(list, n,    i, j, t, v) {
    for (i = 2; i <= n; ++i) {
      t = list[i]
      for (j = i - 1; j >= 1 && list[j] > t; --j) list[j + 1] = list[j]
      list[j + 1] = t
    }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
  }
  /"run_name":/       { run = clean($0); sub(/^BM_/, "", run); sub(/\/min_time:[0-9.]+/, "", run)
                        sub(/\/repeats:[0-9]+/, "", run); sub(/\/real_time$/, "", run) }
  /"run_type":/       { type = clean($0); aggregate = "" }
  /"aggregate_name":/ { aggregate = clean($0) }
  /"repetitions":/    { repetitions = clean($0) }
  /"real_time":/      { time = clean($0) + 0 }
  /"time_unit":/ {
    if (!(run in units)) order[++n] = run
    units[run] = clean($0)
    if (type == "iteration") { count[run]++; runs[run, count[run]] = time }
    if (type == "aggregate" && aggregate == "median") { aggregated[run] = time; reps[run] = repetitions }
    if (type == "aggregate" && aggregate == "cv") cv[run] = time * 100
  }
  END {
    printf "%-22s %14s %8s %6s\n", "benchmark", "median (real)", "cv", "runs"
    for (i = 1; i <= n; ++i) {
      r = order[i]
      if (r in aggregated) {
        value[r] = aggregated[r]
        spread = (r in cv) ? sprintf("%.1f %%", cv[r]) : "-"
        number = reps[r]
      } else {
        delete list
        sum = 0; squares = 0
        for (k = 1; k <= count[r]; ++k) { list[k] = runs[r, k]; sum += list[k] }
        mean = sum / count[r]
        for (k = 1; k <= count[r]; ++k) squares += (list[k] - mean) ^ 2
        spread = count[r] > 1 ? sprintf("%.1f %%", 100 * sqrt(squares / (count[r] - 1)) / mean) : "-"
        value[r] = median(list, count[r])
        number = count[r]
      }
      printf "%-22s %11.1f %s %8s %6s\n", r, value[r], units[r], spread, number
    }
    ours = "FitsLoadImageFile"; plain = "FitsPlainCfitsio"
    if ((ours in value) && (plain in value) && value[plain] > 0) {
      ratio = value[ours] / value[plain]
      printf "\nFITS read, LoadImageFile / plain CFITSIO: %.3f (goal <= 1.10: %s)\n", ratio,
             ratio <= 1.10 ? "met" : "NOT met"
      # The two take turns, so the k-th runs of each ran side by side.
      pairs = count[ours] < count[plain] ? count[ours] : count[plain]
      if (pairs > 1) {
        delete list
        for (k = 1; k <= pairs; ++k) list[k] = runs[ours, k] / runs[plain, k]
        printf "median of the %d side-by-side ratios: %.3f\n", pairs, median(list, pairs)
      }
    }
  }
' "$json"
