#!/usr/bin/env bash
# Builds the benchmarks (release) with the peer libraries they are measured against, runs them and
# prints each ratio of our time over the peer's (bench/peers.txt names the pairs), and beside it
# the pair's goal, where it has one, with "met" or "NOT MET".
#   ./bench.sh [PROGRAM...]    every bench/*_bench.cpp program, or only those named (xml_bench ...)
#   ZELM_BENCH_MIN_TIME=2 ./bench.sh   seconds per benchmark (default 0.2: a short run of a few
#                                      minutes; longer runs give steadier figures)
#   ZELM_BENCH_SMOKE=1 ./bench.sh      each benchmark once, as briefly as it goes, and no goal
#                                      judged: the check ./test.sh makes that every program builds
#                                      and runs
# CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs. Results stay in build/bench/results/.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
zelm_require_packages "${ZELM_BUILD_PACKAGES[@]}" "${ZELM_BENCH_PACKAGES[@]}"
cmake --preset bench
cmake --build --preset bench

smoke="${ZELM_BENCH_SMOKE:-0}"
if [ "$smoke" = 1 ]; then
    min_time=0.0001
    judge=0
else
    min_time="${ZELM_BENCH_MIN_TIME:-0.2}"
    judge=1
fi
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
if [ "$smoke" = 1 ]; then
    echo "=== ratios of a smoke run: our time / the peer's, too short a run to judge a goal by"
else
    echo "=== ratios: our time / the peer's (below 1: ours is faster), then the goal, where the pair has one, and whether it is met"
fi
goals_file="$results/goals.txt"
: >"$goals_file"
for program in "${ran[@]}"; do
    grep -v '^#' bench/peers.txt | awk -v program="$program" '$1 == program { print $2, $3, $4 }' |
        awk -v program="$program" -v file="$results/$program.json" -v goals="$goals_file" -v judge=$judge '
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
        # "met", "NOT MET", or "bad goal" for a goal that is neither <=X nor >=X (X a ratio, or a
        # time of ours such as 60ns, 1.5us, 2ms).
        function verdict(goal, ratio, ours,    op, bound, unit, value) {
            op = substr(goal, 1, 2)
            bound = substr(goal, 3)
            if ((op != "<=" && op != ">=") || bound !~ /^[0-9]*\.?[0-9]+(ns|us|ms|s)?$/) return "bad goal"
            value = ratio
            if (match(bound, /(ns|us|ms|s)$/)) {
                unit = substr(bound, RSTART)
                bound = nanoseconds(substr(bound, 1, RSTART - 1) + 0, unit)
                value = ours
            }
            if (op == "<=") return value <= bound + 0 ? "met" : "NOT MET"
            return value >= bound + 0 ? "met" : "NOT MET"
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
        # A pair names our benchmark and its peer, or one run of each (BM_X/256 beside BM_Y/256);
        # a run is listed once, with the goal of the line that names it most closely.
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
                key = n SUBSEP against
                if (!(key in named)) { rows[rowCount++] = key; named[key] = -1 }
                if (judge && $3 != "" && length(ours) > named[key]) { named[key] = length(ours); goal[key] = $3 }
            }
        }
        END {
            for (r = 0; r < rowCount; r++) {
                split(rows[r], pair, SUBSEP)
                ratio = times[pair[1]] / times[pair[2]]
                printf "%-26s %-60s %-56s %8.2f", program, pair[1], pair[2], ratio
                if (rows[r] in goal) {
                    result = verdict(goal[rows[r]], ratio, times[pair[1]])
                    printf "  %-9s %s", goal[rows[r]], result
                    print result >> goals
                }
                printf "\n"
            }
        }'
done
if [ -s "$goals_file" ]; then
    echo
    echo "=== goals: $(grep -cx 'met' "$goals_file") met, $(grep -cvx 'met' "$goals_file") not met"
fi
exit $status
