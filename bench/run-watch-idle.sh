#!/usr/bin/env bash
# Processor time that `vexalo-cli watch` takes while its folder stays quiet: the watch starts on
# an empty folder, and once its capture-mode detection has started, the user plus system time
# of the process (utime + stime of /proc/PID/stat, in clock ticks) is read before and after
# SECONDS_IDLE seconds (default 60).
#   bench/run-watch-idle.sh [SECONDS_IDLE]
# The build folder is build-bench unless VEXALO_BENCH_BUILD names another.
set -euo pipefail
cd "$(dirname "$0")/.."
idle=${1:-60}
build=${VEXALO_BENCH_BUILD:-build-bench}

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXALO_BUILD_TESTS=OFF -DVEXALO_BUILD_BENCHMARKS=ON -DVEXALO_BUILD_FUZZERS=OFF \
  -DVEXALO_SANITIZE=OFF >/dev/null
cmake --build "$build" --target vexalo-cli >/dev/null
cli="$build/src/cli/vexalo-cli"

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

mkdir "$work/capture"
"$cli" watch "$work/capture" >/dev/null 2>"$work/watch.err" &
watcher=$!
tries=0
until grep -qF "detecting the capture mode (0 of 4" "$work/watch.err"; do
  if ((++tries > 6000)); then
    echo "the watch did not start:" >&2
    cat "$work/watch.err" >&2
    exit 1
  fi
  sleep 0.02
done

# utime and stime are fields 14 and 15; the name in parentheses (field 2) may hold spaces, so
# the fields are counted after its closing parenthesis.
cpu_ticks() { sed 's/.*) //' "/proc/$watcher/stat" | awk '{ print $12 + $13 }'; }
before=$(cpu_ticks)
sleep "$idle"
after=$(cpu_ticks)
hz=$(getconf CLK_TCK)
kill -TERM "$watcher"
wait "$watcher" || true
watcher=
ticks=$((after - before))
awk -v t="$ticks" -v hz="$hz" -v s="$idle" 'BEGIN {
  printf "vexalo-cli watch, idle folder, detecting: %d clock ticks (%d per second) of CPU in %d s = %.1f ms, %.3f %% of one core\n",
    t, hz, s, t * 1000 / hz, t * 100 / hz / s }'
