#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running Vexalo
# need. The voice speaks through speech-dispatcher where a desktop runs it and through flite,
# which needs no daemon, everywhere else. Does nothing when all of them are present already.
#   scripts/install-deps.sh          build, test and run packages
#   scripts/install-deps.sh --fuzz   also clang and its sanitizer runtime
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format python3
  libcfitsio-dev libraw-dev libjpeg-dev libtiff-dev zlib1g-dev
  nlohmann-json3-dev libcpp-httplib-dev
  libfftw3-dev libindi-dev indi-bin libeigen3-dev
  qt6-base-dev xvfb xauth
  qt6-speech-dev qt6-declarative-dev
  qt6-speech-speechd-plugin qt6-speech-flite-plugin
  libgtest-dev libgmock-dev libbenchmark-dev
)
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang libclang-rt-14-dev llvm)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
