#!/usr/bin/env bash
# Installs what is missing, checks the arrows between the libraries and the formatting, builds,
# and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# Every include points down the layers of ARCHITECTURE.md.
scripts/check-arrows.sh

# Every tracked C++ source is formatted as .clang-format says.
if ! command -v clang-format >/dev/null; then
  echo "test.sh: clang-format is missing, so the formatting cannot be checked;" \
       "install it (apt-get install clang-format) and run again" >&2
  exit 1
fi
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "test.sh: every tracked C++ source is formatted ($(clang-format --version))"

scripts/build.sh -DVEXALO_BUILD_TESTS=ON -DVEXALO_BUILD_BENCHMARKS=ON
ctest --test-dir build --output-on-failure --parallel 2 --timeout 600
