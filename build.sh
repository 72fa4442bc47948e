#!/usr/bin/env bash
# Builds the library (release, with the benchmarks) and installs it into a prefix:
# ./build.sh [PREFIX]   (default: ./_install)
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
zelm_require_packages "${ZELM_BUILD_PACKAGES[@]}" "${ZELM_BENCH_PACKAGES[@]}"
prefix="${1:-$PWD/_install}"
cmake --preset release -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build --preset release
cmake --install build/release --prefix "$prefix"
echo "installed into $prefix"
