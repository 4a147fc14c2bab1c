#!/bin/sh
# bench.sh -- install what is missing, build the benchmarks in Release, and run them (under Xvfb when there is no display)
#
# scripts/bench.sh [NAME...] [FLAG...]
#   NAME   terrain, intake, world, frametime, floor, walk, pacing (the
#          frame-time harness replaying the recorded workload) or idle (the idle
#          client's CPU time, focused and not); several may be given.
#          Without names: all seven, or only the three Google benchmarks when flags are given.
#   FLAG   everything from the first argument that starts with "-" on, handed
#          to every executable named, after the defaults below, e.g.
#          scripts/bench.sh world --benchmark_filter=Move
#          scripts/bench.sh frametime --frames 1000
#          scripts/bench.sh walk --squares 10
#          scripts/bench.sh pacing --fps-max 60
#          scripts/bench.sh idle --rounds 9
# The Google benchmarks run with 5 repetitions and print only their aggregates
# (mean, median, stddev, cv). LP_NUM_THREADS (llvmpipe's thread count) is 2
# unless set: the frame figures then do not depend on the machine's core count.
set -eu
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$self")/.."

BUILD=build-bench
GOOGLE_BENCHMARKS="terrain intake world"
REPEAT_FLAGS="--benchmark_repetitions=5 --benchmark_report_aggregates_only=true"
WORKLOAD=tests/fixtures/busy-walk.rec

usage() {
    sed -n '4,18s/^# \{0,1\}//p' "$self"
}

names=""
while [ $# -gt 0 ]; do
    case "$1" in
    terrain | intake | world | frametime | floor | walk | pacing | idle) names="$names $1" ;;
    -h | --help) usage; exit 0 ;;
    -*) break ;;
    *) echo "bench.sh: no benchmark named '$1'" >&2; usage >&2; exit 2 ;;
    esac
    shift
done
if [ -z "$names" ]; then
    if [ $# -gt 0 ]; then names="$GOOGLE_BENCHMARKS"; else names="$GOOGLE_BENCHMARKS frametime floor walk pacing idle"; fi
fi

# The build runs once, outside the X server; the runs below under one display.
if [ -z "${ORMEL_BENCH_BUILT:-}" ]; then
    ./scripts/setup.sh bench
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DORMEL_BUILD_TESTS=OFF -DORMEL_BUILD_BENCH=ON
    cmake --build "$BUILD" -j "$(nproc)" \
        --target ormel_bench_terrain ormel_bench_intake ormel_bench_world ormel_frametime ormel_floor ormel_walk ormel
    export ORMEL_BENCH_BUILT=1
    if [ -z "${DISPLAY:-}" ]; then
        # shellcheck disable=SC2086 # the names are single words
        exec xvfb-run -a "$self" $names "$@"
    fi
fi

export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"
echo "bench: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, LP_NUM_THREADS=$LP_NUM_THREADS"
# One failing executable does not keep the others from running.
failed=""
for name in $names; do
    echo
    echo "== $name"
    # shellcheck disable=SC2086 # one flag per word
    case "$name" in
    frametime) "$BUILD/bench/ormel_frametime" "$@" || failed="$failed $name" ;;
    floor) "$BUILD/bench/ormel_floor" "$@" || failed="$failed $name" ;;
    walk) "$BUILD/bench/ormel_walk" "$@" || failed="$failed $name" ;;
    pacing) "$BUILD/bench/ormel_frametime" --replay "$WORKLOAD" "$@" || failed="$failed $name" ;;
    idle) python3 bench/idle.py "$BUILD" "$@" || failed="$failed $name" ;;
    *) "$BUILD/bench/ormel_bench_$name" $REPEAT_FLAGS "$@" || failed="$failed $name" ;;
    esac
done
if [ -n "$failed" ]; then
    echo "bench: failed:$failed" >&2
    exit 1
fi
