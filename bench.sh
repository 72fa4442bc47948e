#!/usr/bin/env bash
# Builds the benchmarks (release) with the peer libraries they are measured against, runs them and
# prints each ratio of our time over the peer's (bench/peers.txt names the pairs).
#   ./bench.sh [PROGRAM...]    every bench/*_bench.cpp program, or only those named (xml_bench ...)
#   ZELM_BENCH_MIN_TIME=2 ./bench.sh   seconds per benchmark (default 0.2: a short run of a few
#                                      minutes; longer runs give steadier figures)
# CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs. Results stay in build/bench/results/.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
zelm_require_packages "${ZELM_BUILD_PACKAGES[@]}" "${ZELM_BENCH_PACKAGES[@]}"
cmake --preset bench
cmake --build --preset bench

min_time="${ZELM_BENCH_MIN_TIME:-0.2}"
# The debugging server's soak runs each of its three loads this many seconds.
export ZELM_SOAK_SECONDS="${ZELM_SOAK_SECONDS:-1}"
results=build/bench/results
mkdir -p "$results"
if [ $# -gt 0 ]; then
    programs=("$@")
else
    programs=()
    for source in bench/*_bench.cpp; do
        programs+=("$(basename "$source" .cpp)")
    done
fi

status=0
ran=()
for program in "${programs[@]}"; do
    if [ ! -x "build/bench/bench/$program" ]; then
        echo "no benchmark program build/bench/bench/$program (the programs are bench/*_bench.cpp)" >&2
        status=1
        continue
    fi
    echo "=== $program"
    rm -f "$results/$program.json"
    if "build/bench/bench/$program" --benchmark_min_time="$min_time" \
        --benchmark_out="$results/$program.json" --benchmark_out_format=json; then
        ran+=("$program")
    else
        echo "$program failed" >&2
        status=1
    fi
done

echo
echo "=== ratios: our time / the peer's (below 1: ours is faster)"
for program in "${ran[@]}"; do
    grep -v '^#' bench/peers.txt | awk -v program="$program" '$1 == program { print $2, $3 }' |
        awk -v program="$program" -v file="$results/$program.json" '
        function nanoseconds(value, unit) {
            if (unit == "us") return value * 1e3
            if (unit == "ms") return value * 1e6
            if (unit == "s") return value * 1e9
            return value
        }
        # One JSON field per line, as the benchmark library writes it.
        function field(line) {
            sub(/^[^:]*: */, "", line)
            sub(/,$/, "", line)
            gsub(/"/, "", line)
            return line
        }
        BEGIN {
            while ((getline line < file) > 0) {
                if (line ~ /^ *"name":/) { name = field(line); failed = 0; time = "" }
                else if (line ~ /^ *"error_occurred": true/) failed = 1
                else if (line ~ /^ *"real_time":/) time = field(line)
                else if (line ~ /^ *"time_unit":/ && !failed && time + 0 > 0) {
                    if (!(name in times)) order[count++] = name
                    times[name] = nanoseconds(time + 0, field(line))
                }
            }
            close(file)
        }
        {
            ours = $1; peer = $2
            peerRuns = 0
            for (n in times)
                if (n == peer || index(n, peer "/") == 1) { peerRuns++; onlyPeer = n }
            for (i = 0; i < count; i++) {
                n = order[i]
                if (n != ours && index(n, ours "/") != 1) continue
                suffix = substr(n, length(ours) + 1)
                if ((peer suffix) in times) against = peer suffix
                else if (peerRuns == 1) against = onlyPeer
                else continue
                printf "%-26s %-60s %-56s %8.2f\n", program, n, against, times[n] / times[against]
            }
        }'
done
exit $status
