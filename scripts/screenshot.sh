#!/bin/sh
# screenshot.sh -- build the client and the world server, and take the README's screenshot on a private X server
#
# Usage: ./scripts/screenshot.sh [OUTPUT.png]   (default docs/screenshot.png)
# The picture is always taken on a fresh Xvfb of 1024x768x24, never on the
# current display, so that it comes out alike wherever it is made.
# ORMEL_BUILD_DIR names another build folder than build/.
set -eu

output=""
if [ $# -ge 1 ]; then
    case "$1" in
        /*) output="$1" ;;
        *) output="$PWD/$1" ;;
    esac
fi
cd "$(dirname "$0")/.."
[ -n "$output" ] || output=docs/screenshot.png
build="${ORMEL_BUILD_DIR:-build}"

./scripts/setup.sh test
cmake -S . -B "$build"
cmake --build "$build" -j "$(nproc)" --target ormel ormel-server ormel_gfx ormel_data

# -ac: the input helpers that tools/screenshot.py shares with the end-to-end
# tests talk to their private X server without a cookie.
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -ac" \
    python3 tools/screenshot.py "$build" "$output"
