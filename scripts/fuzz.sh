#!/bin/sh
# fuzz.sh -- the long fuzz run: builds the sanitized tree and runs every harness at once for SECONDS (default 600)
#
# Usage: scripts/fuzz.sh [SECONDS]
# Each harness grows its own corpus in <build>/fuzz/<harness>/corpus, seeded
# from tests/fuzz/corpus/<harness> or the seeds cmake generated in the build
# (only read), and keeps its log and crash files beside it. ORMEL_FUZZ_BUILD names another build folder
# than build-sanitize. Delete <build>/fuzz to start from the seeds again.
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-600}"
build="${ORMEL_FUZZ_BUILD:-build-sanitize}"
./scripts/setup.sh test

# The same tree scripts/test.sh builds.
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DORMEL_SANITIZE=ON -DORMEL_FUZZ=ON -DORMEL_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target fuzz_config fuzz_linecutter fuzz_dispatch fuzz_model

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

fuzz fuzz_config "$plain_asan"
fuzz fuzz_linecutter "$plain_asan"
fuzz fuzz_dispatch "$gl_asan" python3 tests/e2e/run_in_xvfb.py
fuzz fuzz_model "$gl_asan" python3 tests/e2e/run_in_xvfb.py
status=0
wait || status=1
for name in fuzz_config fuzz_linecutter fuzz_dispatch fuzz_model; do
    cat "$build/fuzz/$name/summary"
    grep -q "status 0,.*crash none" "$build/fuzz/$name/summary" || status=1
done
exit "$status"
