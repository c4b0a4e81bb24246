#!/usr/bin/env bash
# Capture-to-advice latency of the program's window against `vexalo-cli analyse` of the same
# file, in the same run: a 24-megapixel 16-bit FITS star image made by the simulator, ROUNDS
# alternating rounds of each (default 7), medians and their ratio (goal: window <= 1.2 x cli).
#   bench/run-window-latency.sh [ROUNDS]
# The window's figure runs from the moment the file is known to be complete (the next file of
# the sequence appears) to the end of the pass with its report in the results box; the cli's is
# the whole command, process start included. The build folder is build-bench unless
# VEXALO_BENCH_BUILD names another.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VEXALO_BENCH_BUILD:-build-bench}
rounds=${1:-7}

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXALO_BUILD_TESTS=OFF -DVEXALO_BUILD_BENCHMARKS=ON -DVEXALO_BUILD_FUZZERS=OFF \
  -DVEXALO_SANITIZE=OFF >/dev/null
cmake --build "$build" --target vexalo_window_latency_bench vexalo-cli vexalo-fits-decode >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/src/cli/vexalo-cli" simulate --out "$work/image" --count 1 --width 6000 --height 4000 \
  --defocus 2 --quiet
image=$(ls "$work"/image/*.fits)

window=()
cli=()
for ((i = 0; i < rounds; ++i)); do
  window+=("$("$build/bench/vexalo_window_latency_bench" "$image" 1)")
  start=$(date +%s%N)
  "$build/src/cli/vexalo-cli" analyse "$image" >/dev/null
  cli+=("$(( ($(date +%s%N) - start) / 1000 ))")
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
w=$(printf '%s\n' "${window[@]}" | median)
c=$(printf '%s\n' "${cli[@]}" | awk '{ print $1 / 1000 }' | median)
echo "image: 6000 x 4000, 16-bit FITS; rounds: $rounds"
echo "window, file complete -> report in the results box: median $w ms  (${window[*]})"
echo "vexalo-cli analyse, whole command:                   median $c ms"
awk -v w="$w" -v c="$c" 'BEGIN { printf "ratio window / cli: %.3f (goal <= 1.2)\n", w / c }'
