#!/bin/sh
# test.sh -- install what is missing, build, and run every test twice: in the plain
# build and in the sanitized one (AddressSanitizer and UBSan, with the fuzzers),
# under Xvfb when there is no display
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh test
# ORMEL_JOBS bounds the build and test jobs (several runs sharing one machine).
jobs="${ORMEL_JOBS:-$(nproc)}"

# run.sh makes a new tree without the tests and benchmarks.
cmake -S . -B build -DORMEL_BUILD_TESTS=ON -DORMEL_BUILD_BENCH=ON
cmake --build build -j "$jobs"
# clang, because libFuzzer comes with it; the benchmarks mean nothing sanitized.
cmake -S . -B build-sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DORMEL_SANITIZE=ON -DORMEL_FUZZ=ON -DORMEL_BUILD_BENCH=OFF
cmake --build build-sanitize -j "$jobs"

run_tests() {
    if [ -z "${DISPLAY:-}" ]; then
        xvfb-run -a ctest --test-dir "$1" --output-on-failure -j "$jobs"
    else
        ctest --test-dir "$1" --output-on-failure -j "$jobs"
    fi
}
# One after the other: both trees have cases that need port 4000.
status=0
run_tests build || status=1
run_tests build-sanitize || status=1
exit "$status"
