#!/bin/sh
# run.sh -- build the client and the local world server, and walk around in a world of our own
#
# Installs what building and running need, builds, prepares build/run (gfx/,
# data/ and cache/) and hands over to the build's ormel-world, which starts
# ormel-server on 127.0.0.1 port 4000 unless something already answers there
# (a second run.sh joins the first one's world), runs the client in build/run
# and stops the server it started when the client ends. ORMEL_BUILD_DIR names
# another build folder than build/. The client still reads an rc file
# (~/.ormelrc, /etc/ormelrc, ormelrc or ormel3d.ini) if there is one, but the
# launcher's --server keeps it in the local world; the arguments given here
# go to the client after that (ormel --help).
set -eu
cd "$(dirname "$0")/.."

BUILD="${ORMEL_BUILD_DIR:-build}"
# First: on a fresh machine the hint below needs xvfb-run.
./scripts/setup.sh run
if [ -z "${DISPLAY:-}" ]; then
    echo "run.sh: no display to open the window on." >&2
    echo "run.sh: on a machine without one, run it under a virtual X server:" >&2
    echo "    xvfb-run -a -s '-screen 0 1024x768x24' $0" >&2
    echo "run.sh: (./scripts/screenshot.sh takes a picture of it that way)" >&2
    exit 1
fi

if [ -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD"
else
    # A new tree builds only what running needs; test.sh turns the rest on.
    cmake -S . -B "$BUILD" -DORMEL_BUILD_TESTS=OFF -DORMEL_BUILD_BENCH=OFF
fi
cmake --build "$BUILD" -j "$(nproc)" --target ormel ormel-server ormel_gfx ormel_data
RUN="$BUILD/run"
mkdir -p "$RUN/gfx" "$RUN/data"
cp "$BUILD/gfx/bumpnoise.rgb" "$RUN/gfx/"
cp "$BUILD"/data/*.ac "$RUN/data/"

ORMEL_WORLD_DIR="$RUN" exec "$BUILD/ormel-world" "$@"
