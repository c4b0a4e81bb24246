#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz/, makes the seed corpora, and fuzzes each reader in turn.
#   fuzz/run-fuzz.sh [-t SECONDS] [READER]...
# READER is fits, jpeg, tiff or raw (default: all four); SECONDS per reader defaults to 60, or
# VEXALO_FUZZ_SECONDS. VEXALO_FUZZ_TIMEOUT (default 120) is the time in seconds after which one
# input counts as a hang: under the sanitizers a few hundred bytes of JPEG claiming a picture of
# hundreds of megapixels legitimately take tens of seconds to decode (natively a few), so a
# timeout artifact is worth timing natively before it is called a hang. Other environment:
# VEXALO_FUZZ_BUILD (default build-fuzz), VEXALO_TESTDATA (default ../shared/testdata).
#
# Found inputs are kept in BUILD/corpus/<reader>/, so a later run goes on from them; crashes,
# hangs and out-of-memory inputs go to BUILD/artifacts/<reader>/ and the fuzzer's output to
# BUILD/logs/<reader>.log. Replay one input:
#   LSAN_OPTIONS=suppressions=fuzz/lsan.supp BUILD/fuzz/vexalo_<reader>_fuzz FILE
# The script exits with 1 when any reader left an artifact.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${VEXALO_FUZZ_SECONDS:-60}
timeout=${VEXALO_FUZZ_TIMEOUT:-120}
build=${VEXALO_FUZZ_BUILD:-build-fuzz}
testdata=${VEXALO_TESTDATA:-../shared/testdata}
readers=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    -t) seconds=$2; shift 2 ;;
    fits|jpeg|tiff|raw) readers+=("$1"); shift ;;
    *) echo "usage: $0 [-t SECONDS] [fits|jpeg|tiff|raw]..." >&2; exit 2 ;;
  esac
done
[[ ${#readers[@]} -gt 0 ]] || readers=(fits jpeg tiff raw)

scripts/install-deps.sh --fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVEXALO_BUILD_FUZZERS=ON -DVEXALO_BUILD_TESTS=OFF -DVEXALO_BUILD_BENCHMARKS=OFF \
  -DVEXALO_TESTDATA_DIR="$(realpath -m "$testdata")" >/dev/null
targets=(vexalo_fuzz_seeds)
for r in "${readers[@]}"; do
  targets+=("vexalo_${r}_fuzz")
done
cmake --build "$build" --target "${targets[@]}"
fuzz/make-seeds.sh "$build" "$testdata"

# A reader may allocate up to 4 GB for the pixels of a huge claimed image (the decoders' own
# memory is bounded at 1 GB), so single allocations up to 4.5 GB and 6 GB in all are allowed.
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
status=0
summary=()
mkdir -p "$build/logs"
for r in "${readers[@]}"; do
  corpus="$build/corpus/$r"
  artifacts="$build/artifacts/$r"
  log="$build/logs/$r.log"
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzzing the $r reader for $seconds s (log: $log)"
  set +e
  "$build/fuzz/vexalo_${r}_fuzz" -max_total_time="$seconds" -timeout="$timeout" \
    -rss_limit_mb=6144 -malloc_limit_mb=4500 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$build/seeds/$r" >"$log" 2>&1
  code=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  found=$(find "$artifacts" -type f | wc -l)
  line=$(printf '%-5s exit %-3s runs %-10s runs/s %-6s corpus %-5s artifacts %s' "$r" "$code" \
    "${runs:-?}" "${rate:-?}" "$(find "$corpus" -type f | wc -l)" "$found")
  summary+=("$line")
  if [[ $code -ne 0 || $found -gt 0 ]]; then
    status=1
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|ALARM|.*out-of-memory|.*Test unit written)' \
      "$log" | head -20 || true
  fi
done

echo
echo "== summary (${seconds} s per reader)"
printf '%s\n' "${summary[@]}"
exit $status
