#!/bin/sh
# run.sh -- install what is missing, build, and run the client in build/run
#
# The client connects to the server named in the rc file (~/.ormelrc,
# /etc/ormelrc, ormelrc or ormel3d.ini), or to 127.0.0.1 port 4000.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build
cmake --build build -j "$(nproc)" --target ormel ormel_gfx ormel_data
mkdir -p build/run/cache build/run/gfx build/run/data
cp build/gfx/bumpnoise.rgb build/run/gfx/
cp build/data/*.ac build/run/data/
cd build/run
if [ -z "${DISPLAY:-}" ]; then
    echo "run.sh: no display; to try it headless: xvfb-run -a $0" >&2
    exit 1
fi
exec ../ormel "$@"
