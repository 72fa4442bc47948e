#!/usr/bin/env bash
# Builds and runs the whole test suite in the debug build and in the sanitizer (ASan + UBSan) build,
# then the threaded tests (label "threading") under ThreadSanitizer, then every benchmark program
# once for a very short time (so that what breaks ./bench.sh fails here; no timing is judged), then
# short runs of the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
zelm_require_packages "${ZELM_BUILD_PACKAGES[@]}" "${ZELM_TEST_PACKAGES[@]}"
status=0
for preset in debug asan; do
    echo "=== $preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset" || status=1
done
echo "=== tsan"
cmake --preset tsan
cmake --build --preset tsan --target zelm_threading_tests
ctest --preset tsan -L threading || status=1
echo "=== bench (each program once, briefly: ./bench.sh for figures)"
ZELM_BENCH_SMOKE=1 ./bench.sh || status=1
echo "=== fuzz (short runs; FUZZ_SECONDS=3600 fuzz/run-smoke.sh for a long one)"
fuzz/run-smoke.sh || status=1
exit $status
