#!/usr/bin/env bash
# Runs a test program, or the whole suite of a build, again and again beside busy loops, and prints
# each failure: faults that only a loaded machine shows (a thread that is late, a window that opens
# only when the scheduler takes a core away) come out here.
#
#   scripts/underload.sh [-n RUNS] [-k LOOPS] [-j JOBS] PROGRAM [ARGUMENTS...]
#   scripts/underload.sh [-n RUNS] [-k LOOPS] [-j JOBS] --suite PRESET [CTEST ARGUMENTS...]
#
# A program runs RUNS times (default 20), JOBS at once (default 8); the suite runs RUNS times (default 3)
# with `ctest --preset PRESET -j JOBS` (default 15), the build made beforehand. LOOPS busy loops (default
# 12) run the whole time. Each failed run keeps its output under the log directory it names
# (ZELM_UNDERLOAD_LOGS, default a new directory under /tmp). The exit status is 1 when any run failed.
set -uo pipefail
here=$PWD
cd "$(dirname "$0")/.."

runs=""
loops=12
jobs=""
usage() {
    sed -n '6,7p' "$0" | sed 's/^# *//' >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
    -n) runs=${2:?}; shift 2 ;;
    -k) loops=${2:?}; shift 2 ;;
    -j) jobs=${2:?}; shift 2 ;;
    -h | --help) usage ;;
    *) break ;;
    esac
done
[ $# -ge 1 ] || usage

suite=""
if [ "$1" = "--suite" ]; then
    [ $# -ge 2 ] || usage
    suite=$2
    shift 2
    runs=${runs:-3}
    jobs=${jobs:-15}
else
    runs=${runs:-20}
    jobs=${jobs:-8}
    program=$1
    # A program named relative to where the script was called from.
    case "$program" in
    /*) ;;
    */*) program="$here/$program" ;;
    *) program=$(command -v "$program" || echo "$program") ;;
    esac
    shift
    arguments=("$@")
    [ -x "$program" ] || { echo "not an executable: $program" >&2; exit 2; }
fi

logs=${ZELM_UNDERLOAD_LOGS:-$(mktemp -d /tmp/zelm-underload.XXXXXX)}
mkdir -p "$logs"

busy=()
stop_loops() {
    [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null
    wait 2>/dev/null
}
trap stop_loops EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < loops; ++i)); do
    (while :; do :; done) &
    busy+=($!)
done

failed=0
start=$SECONDS
if [ -n "$suite" ]; then
    for ((run = 1; run <= runs; ++run)); do
        log="$logs/suite-$run.log"
        if ctest --preset "$suite" -j "$jobs" "$@" >"$log" 2>&1; then
            echo "run $run: passed"
            rm -f "$log"
        else
            failed=$((failed + 1))
            echo "run $run: FAILED ($log)"
            # ctest's summary names each failed test.
            sed -n '/tests failed out of/,$p' "$log" | grep -E '^\s+[0-9]+ - ' | sed 's/^/    /'
        fi
    done
else
    # JOBS workers take run numbers in turn; a failed run leaves its output and a line in the list.
    list="$logs/failed"
    : >"$list"
    worker() {
        local run
        for ((run = $1; run <= runs; run += jobs)); do
            local log="$logs/run-$run.log"
            # In a subshell, so that the shell's note of a crash goes to the log too.
            if ("$program" "${arguments[@]}") >"$log" 2>&1; then
                rm -f "$log"
            else
                echo "$run $?" >>"$list"
            fi
        done
    }
    pids=()
    for ((w = 1; w <= jobs && w <= runs; ++w)); do
        worker "$w" &
        pids+=($!)
    done
    wait "${pids[@]}"
    failed=$(wc -l <"$list")
    sort -n "$list" | while read -r run status; do
        log="$logs/run-$run.log"
        echo "run $run: FAILED with status $status ($log)"
        # What the test program said of the failure: gtest's failed tests and the last lines.
        grep -E '^\[  FAILED  \]|Failure|pure virtual|Segmentation|ERROR: ' "$log" | sort -u | head -20 | sed 's/^/    /'
        tail -n 3 "$log" | sed 's/^/    | /'
    done
fi
echo "$failed of $runs runs failed beside $loops busy loops ($((SECONDS - start)) s; logs in $logs)"
[ "$failed" -eq 0 ]
