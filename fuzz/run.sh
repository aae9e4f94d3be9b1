#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every target side by side for a bounded
# time on its committed seed corpus (fuzz/corpus/TARGET) and on the corpus its
# earlier runs grew (BUILD/runs/TARGET/corpus). Prints one line per target
# and exits non-zero when any target finds a fault; the failing input is kept
# in BUILD/runs/TARGET/artifacts, and can be replayed with
#   BUILD/fuzz_TARGET FILE
#
# Usage: fuzz/run.sh [--seconds N] [--parallel N] [--build DIR] [--jobs N]
#                    [TARGET...]
#   --seconds N   how long each target runs (default 20)
#   --parallel N  how many targets run at once (default 4)
#   --build DIR   build directory (default build-fuzz at the top of the tree)
#   --jobs N      parallel compile jobs (default 4)
#   TARGET        reader, reader_scalar (the reader's portable scan), text,
#                 list, script_path (default: all five)
# The compiler is clang++ (or clang++-14); QUILLET_FUZZ_CXX names another.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=20
build="$root/build-fuzz"
jobs=4
parallel=4
targets=()

usage() {
    sed -n '/^# Usage:/,/^# The compiler/p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 2
}

while [[ $# -gt 0 ]]; do
    case "$1" in
        --seconds) seconds=${2:?}; shift 2 ;;
        --build) build=${2:?}; shift 2 ;;
        --jobs) jobs=${2:?}; shift 2 ;;
        --parallel) parallel=${2:?}; shift 2 ;;
        -h|--help) usage ;;
        -*) echo "fuzz/run.sh: unknown option $1" >&2; usage ;;
        *) targets+=("$1"); shift ;;
    esac
done
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]] || { echo "fuzz/run.sh: --seconds needs a positive number" >&2; exit 2; }

cxx=${QUILLET_FUZZ_CXX:-$(command -v clang++ || command -v clang++-14 || true)}
if [[ -z "$cxx" ]]; then
    echo "fuzz/run.sh: clang++ not found (Debian: clang-14 and libclang-rt-14-dev)" >&2
    exit 1
fi

mkdir -p "$build"
build=$(cd "$build" && pwd)
if ! cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >"$build/configure.log" 2>&1 ||
   ! cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1; then
    cat "$build/configure.log" "$build/build.log" 2>/dev/null >&2
    echo "fuzz/run.sh: the build failed" >&2
    exit 1
fi

# Longest input per target: the reader wants lines of several pieces and
# files that cross a block boundary; the others need little.
max_len() {
    case "$1" in
        reader*) echo 16384 ;;
        *) echo 4096 ;;
    esac
}

# The seed corpus: both builds of the reader share one.
seeds() {
    case "$1" in
        reader*) echo "$root/fuzz/corpus/reader" ;;
        *) echo "$root/fuzz/corpus/$1" ;;
    esac
}

[[ ${#targets[@]} -gt 0 ]] || targets=(reader reader_scalar text list script_path)
for t in "${targets[@]}"; do
    if [[ ! -x "$build/fuzz_$t" ]]; then
        echo "fuzz/run.sh: no target $t in $build" >&2
        exit 2
    fi
done

# The reader target writes its files here; memory is quicker than disk.
scratch_parent=${TMPDIR:-/tmp}
[[ -d /dev/shm && -w /dev/shm ]] && scratch_parent=/dev/shm
scratch=$(mktemp -d "$scratch_parent/quillet-fuzz.XXXXXX")
cleanup() {
    local pidfile
    for pidfile in "$scratch"/*.pid; do
        [[ -f "$pidfile" ]] && kill "$(cat "$pidfile")" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs one target in the background; its exit status lands in its rc file.
start() {
    local t=$1 work="$build/runs/$1"
    rm -rf "$work/artifacts" "$work/log" "$work/rc"
    mkdir -p "$work/corpus" "$work/artifacts" "$scratch/$t"
    (
        # The outer timeout only guards against a run that never stops.
        TMPDIR="$scratch/$t" timeout --kill-after=10 $((seconds + 120)) \
            "$build/fuzz_$t" -max_total_time="$seconds" \
            -max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
            "$work/corpus" "$(seeds "$t")" >"$work/log" 2>&1 &
        echo $! >"$scratch/$t.pid"
        rc=0
        wait $! || rc=$?
        rm -f "$scratch/$t.pid"
        echo $rc >"$work/rc"
    ) &
}

# At most $parallel targets at a time.
running=0
for t in "${targets[@]}"; do
    if [[ $running -ge $parallel ]]; then
        wait -n || true
        running=$((running - 1))
    fi
    start "$t"
    running=$((running + 1))
done
wait

failed=0
for t in "${targets[@]}"; do
    work="$build/runs/$t"
    rc=$(cat "$work/rc" 2>/dev/null || echo '?')
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$work/log" | tail -n 1 || true)
    units=$(find "$work/corpus" "$(seeds "$t")" -type f | wc -l)
    found=$(find "$work/artifacts" -type f | head -n 1)
    if [[ $rc == 0 && -z "$found" ]]; then
        printf '%-14s ok      %s s, %s runs, %s, %s corpus units\n' \
            "$t:" "$seconds" "${runs:-?}" "${cov:-cov: ?}" "$units"
    else
        failed=1
        printf '%-14s FAILED  exit %s, input %s, log %s\n' \
            "$t:" "$rc" "${found:-none}" "$work/log"
        grep -E 'check failed|ERROR:|SUMMARY:|runtime error' "$work/log" |
            head -n 5 | sed 's/^/    /'
    fi
done
exit $failed
