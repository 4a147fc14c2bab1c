#!/bin/sh
# soak.sh -- build the client and the world server, and walk the client round a loop in a busy world for minutes
#
# Usage: ./scripts/soak.sh [--minutes N] [--peers N] [--speed N] [--no-memory-check] [--record FILE]
# (default 10 minutes). tools/soak.py runs the world, its scripted players and
# the client on a private Xvfb, prints resident memory over time, the moves and
# the warnings, and ends with status 1 if a check fails.
# ORMEL_BUILD_DIR names another build folder than build/.
set -eu
cd "$(dirname "$0")/.."
build="${ORMEL_BUILD_DIR:-build}"

./scripts/setup.sh test
cmake -S . -B "$build"
cmake --build "$build" -j "$(nproc)" --target ormel ormel-server ormel_gfx ormel_data
exec python3 tools/soak.py "$build" "$@"
