#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz and runs each one for a bounded time
# on a copy of its seed corpus. A crash, a sanitizer report, a leak, a slow input or an input
# that needs too much memory fails the run; the input that did it is left in build/fuzz/artifacts.
# Every fuzz/<reader>_fuzz.cpp is a target; its seeds are fuzz/corpus/<reader>. The XML target
# parses each input twice within its share of the time, with the one-pass reading of ordinary tags
# and with the general reading, and fails on any difference in tree, buffer, error or position.
#   fuzz/run-smoke.sh                       about 180 s shared by the targets (at least 20 s each)
#   FUZZ_SECONDS=3600 fuzz/run-smoke.sh     a longer run: that many seconds per target
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
zelm_require_packages "${ZELM_BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DZELM_BUILD_FUZZ=ON -DZELM_BUILD_TESTS=OFF -DZELM_BUILD_BENCHMARKS=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitizers -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers"
readers=()
for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    readers+=("${name%_fuzz}")
done
cmake --build build/fuzz -j8 --target "${readers[@]/%/_fuzz}"

seconds="${FUZZ_SECONDS:-$(( 180 / ${#readers[@]} > 20 ? 180 / ${#readers[@]} : 20 ))}"

mkdir -p build/fuzz/artifacts
status=0
for reader in "${readers[@]}"; do
    echo "=== fuzz $reader for ${seconds}s"
    # New inputs go to a scratch copy; the committed seeds stay as the library wrote them.
    work="build/fuzz/corpus/$reader"
    rm -rf "$work"
    mkdir -p "$work"
    if [ -d fuzz/corpus/"$reader" ]; then cp fuzz/corpus/"$reader"/* "$work"/; fi
    ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "build/fuzz/fuzz/${reader}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/${reader}-" "$work" ||
        status=1
done
exit $status
