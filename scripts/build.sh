#!/usr/bin/env bash
# Configures and builds Vexalo in build/ (Release with debug information, warnings as errors).
#   scripts/build.sh [--target NAME]... [-DOPTION=VALUE]...
set -euo pipefail
cd "$(dirname "$0")/.."
configure=()
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --target) targets+=(--target "$2"); shift 2 ;;
    *) configure+=("$1"); shift ;;
  esac
done
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXALO_WERROR=ON "${configure[@]}"
cmake --build build --parallel "${targets[@]}"
