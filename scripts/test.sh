#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DVEXALO_BUILD_TESTS=ON -DVEXALO_BUILD_BENCHMARKS=ON
ctest --test-dir build --output-on-failure --parallel 2 --timeout 600
