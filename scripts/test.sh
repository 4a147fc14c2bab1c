#!/bin/sh
# test.sh -- install what is missing, build, and run every test (under Xvfb when there is no display)
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build
cmake --build build -j "$(nproc)"
jobs="$(nproc)"
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a ctest --test-dir build --output-on-failure -j "$jobs"
fi
exec ctest --test-dir build --output-on-failure -j "$jobs"
