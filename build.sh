#!/usr/bin/env bash
# Builds the library (release) and installs it into a prefix, installing first only the Debian
# packages that building needs: ./build.sh [PREFIX]   (default: ./_install)
# CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs, as for any CMake build.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
zelm_require_packages "${ZELM_BUILD_PACKAGES[@]}"
prefix="${1:-$PWD/_install}"
cmake --preset release -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build --preset release
cmake --install build/release --prefix "$prefix"
echo "installed into $prefix"
