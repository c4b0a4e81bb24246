#!/usr/bin/env bash
# Fills BUILD/seeds/<reader>/ with the seed corpora of the fuzz targets: the real test files of
# that kind from the shared test data, plus small files written by vexalo_fuzz_seeds with the
# test image writers. BUILD must hold a built vexalo_fuzz_seeds (fuzz/run-fuzz.sh does both).
#   fuzz/make-seeds.sh [BUILD] [TESTDATA]    (defaults: build-fuzz, ../shared/testdata)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
testdata=${2:-../shared/testdata}
seeds="$build/seeds"

rm -rf "$seeds"
mkdir -p "$seeds"/{fits,jpeg,tiff,raw}

copy() {  # copy KIND FILE...: every existing file into the KIND seeds
  local kind=$1
  shift
  for f in "$@"; do
    [[ -f "$f" ]] && cp "$f" "$seeds/$kind/"
  done
  return 0
}
if [[ -d "$testdata" ]]; then
  copy fits "$testdata"/fits/* "$testdata"/fits-bad/*
  copy jpeg "$testdata"/jpeg/*
  copy raw "$testdata"/raw/* "$testdata"/raw-bad/*
  # Camera files built on TIFF structures are real-world TIFF directories for the TIFF reader.
  copy tiff "$testdata"/raw-bad/*.{cr2,dng,nef}
  # A complete camera file cut in half, as a copy still in progress leaves it.
  for f in "$testdata"/raw/*; do
    [[ -f "$f" ]] && head -c $(($(stat -c %s "$f") / 2)) "$f" >"$seeds/raw/half_$(basename "$f")"
  done
else
  echo "make-seeds: no test data at $testdata; only written seeds" >&2
fi
# The seed writer's own leak report is of no interest here.
ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/vexalo_fuzz_seeds" "$seeds"
chmod -R u+w "$seeds"

for kind in fits jpeg tiff raw; do
  echo "seeds/$kind: $(find "$seeds/$kind" -type f | wc -l) files"
done
