#!/bin/sh
# fuzz.sh -- the long fuzz run: builds the sanitized tree and runs every harness at once for SECONDS (default 600)
#
# Usage: scripts/fuzz.sh [SECONDS [HARNESS...]]
# HARNESS names the harnesses to run (all ten by default), one process and
# so one core each. The last lines give each harness's executions and exec/s.
# Each harness grows its own corpus in <build>/fuzz/<harness>/corpus, seeded
# from tests/fuzz/corpus/<harness> or the seeds cmake generated in the build
# (only read), and keeps its log and crash files beside it. ORMEL_FUZZ_BUILD names another build folder
# than build-sanitize, ORMEL_JOBS bounds the build's jobs. Delete <build>/fuzz
# to start from the seeds again.
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-600}"
[ "$#" -gt 0 ] && shift
all="fuzz_config fuzz_linecutter fuzz_dispatch fuzz_model fuzz_png fuzz_jpeg fuzz_sgi fuzz_tga fuzz_bmp fuzz_recording"
harnesses="${*:-$all}"
for name in $harnesses; do
    case " $all " in
    *" $name "*) ;;
    *) echo "fuzz.sh: no harness $name (there are: $all)" >&2; exit 2 ;;
    esac
done
build="${ORMEL_FUZZ_BUILD:-build-sanitize}"
./scripts/setup.sh test

# The same tree scripts/test.sh builds.
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DORMEL_SANITIZE=ON -DORMEL_FUZZ=ON -DORMEL_BUILD_BENCH=OFF
cmake --build "$build" -j "${ORMEL_JOBS:-$(nproc)}" --target $harnesses

# As tests/CMakeLists.txt sets them for processes without GL and with it.
asan="exitcode=86:check_initialization_order=1:detect_stack_use_after_return=1"
plain_asan="$asan:detect_leaks=1"
gl_asan="$asan:detect_leaks=0:alloc_dealloc_mismatch=0"

fuzz() {
    name="$1"
    options="$2"
    shift 2
    work="$build/fuzz/$name"
    mkdir -p "$work"
    # make_seeds.py writes some harnesses' seeds into the build at configure time.
    seeds="$build/tests/fuzz/generated/corpus/$name"
    [ -d "$seeds" ] || seeds="tests/fuzz/corpus/$name"
    echo "fuzz: $name for $seconds s, log in $work/log"
    ASAN_OPTIONS="$options" python3 tests/fuzz/run_fuzzer.py --name "$name" --seconds "$seconds" \
        --seeds "$seeds" --corpus "$work/corpus" --artifacts "$work/artifacts" --log "$work/log" \
        -- "$@" "$build/tests/fuzz/$name" > "$work/summary" &
}

for name in $harnesses; do
    case "$name" in
    fuzz_dispatch | fuzz_model) fuzz "$name" "$gl_asan" python3 tests/e2e/run_in_xvfb.py ;;
    *) fuzz "$name" "$plain_asan" ;;
    esac
done
status=0
wait || status=1
for name in $harnesses; do
    cat "$build/fuzz/$name/summary"
    grep -q "status 0,.*crash none" "$build/fuzz/$name/summary" || status=1
done
exit "$status"
