#!/usr/bin/env bash
# Builds the libraries and programs as a packager does (Release, which is -O3 with GCC) in
# build-release/, with warnings as errors, so that a warning only the optimiser raises is seen
# before it reaches a user's build. Tests and benchmarks are not built here.
#   scripts/release-check.sh [BUILD_TYPE]   (default Release)
set -euo pipefail
cd "$(dirname "$0")/.."
type=${1:-Release}
dir=build-$(tr '[:upper:]' '[:lower:]' <<<"$type")
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DVEXALO_WERROR=ON \
  -DVEXALO_BUILD_TESTS=OFF -DVEXALO_BUILD_BENCHMARKS=OFF
cmake --build "$dir" --parallel
