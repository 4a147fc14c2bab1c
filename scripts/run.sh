#!/bin/sh
# run.sh -- build the client and the local world server, and walk around in a world of our own
#
# Starts build/ormel-server on 127.0.0.1 port 4000 unless something already
# answers there (a second run.sh joins the first one's world), runs the
# client in build/run (which holds gfx/, data/ and cache/) and stops the
# server it started when the client ends. ORMEL_BUILD_DIR names another
# build folder than build/. The client still reads an rc file
# (~/.ormelrc, /etc/ormelrc, ormelrc or ormel3d.ini) if there is one: a
# "server" or "port" there takes it elsewhere.
set -eu
cd "$(dirname "$0")/.."

PORT=4000
BUILD="${ORMEL_BUILD_DIR:-build}"
if [ -z "${DISPLAY:-}" ]; then
    echo "run.sh: no display to open the window on." >&2
    echo "run.sh: on a machine without one, run it under a virtual X server:" >&2
    echo "    xvfb-run -a -s '-screen 0 1024x768x24' $0" >&2
    echo "run.sh: (./scripts/screenshot.sh takes a picture of it that way)" >&2
    exit 1
fi

./scripts/setup.sh
cmake -S . -B "$BUILD"
cmake --build "$BUILD" -j "$(nproc)" --target ormel ormel-server ormel_gfx ormel_data
RUN="$BUILD/run"
mkdir -p "$RUN/cache" "$RUN/gfx" "$RUN/data"
cp "$BUILD/gfx/bumpnoise.rgb" "$RUN/gfx/"
cp "$BUILD"/data/*.ac "$RUN/data/"

server=""
stop_server() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
        server=""
    fi
}
trap stop_server EXIT INT TERM

# The server itself finds out whether the port is taken: probing it with a
# connection would be one more client for whoever listens there.
# The attempt logs to a file of its own: a server already running keeps its log.
attempt="$RUN/server-$$.log"
"$BUILD/ormel-server" --port "$PORT" > "$attempt" 2>&1 &
server=$!
tries=0
until grep -q "listening on" "$attempt"; do
    if ! kill -0 "$server" 2>/dev/null; then
        wait "$server" || true
        server=""
        if grep -q "Address already in use" "$attempt"; then
            rm -f "$attempt"
            echo "run.sh: a server already listens on port $PORT; joining it"
            break
        fi
        echo "run.sh: the world server did not start:" >&2
        cat "$attempt" >&2
        exit 1
    fi
    tries=$((tries + 1))
    if [ "$tries" -ge 300 ]; then
        echo "run.sh: the world server did not start listening" >&2
        exit 1
    fi
    sleep 0.1
done
if [ -n "$server" ]; then
    mv "$attempt" "$RUN/server.log"
    echo "run.sh: world server started (log in $RUN/server.log)"
fi

status=0
(cd "$RUN" && ../ormel "$@") || status=$?
stop_server
exit "$status"
