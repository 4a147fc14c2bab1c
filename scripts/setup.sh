#!/bin/sh
# setup.sh -- install the Debian packages ormel needs, by purpose
#
# Usage: scripts/setup.sh [run | bench | test]
#   run    build the client and the local world server and run them (run.sh)
#   bench  that and the benchmarks (bench.sh)
#   test   everything: that, the tests, the fuzzers and the package checks (test.sh; the default)
# Installs what is missing with apt-get, through sudo when not run as root.
# One package a line: add a new one to the list of the purpose that needs it.
set -eu

# Building and running (libx11-dev: the client asks X whether its window has
# the focus); xvfb and xauth so that run.sh's hint for a machine without a
# display (xvfb-run) works; file for the README's packaging step after run.sh
# (cpack's dependency scan runs it; dpkg-dev comes with build-essential).
# Model textures are decoded by libpng and libjpeg-turbo (TGA and BMP by
# stb_image).
RUN_PACKAGES="
build-essential
cmake
file
pkg-config
libplib-dev
freeglut3-dev
libx11-dev
libglu1-mesa-dev
libgl1-mesa-dri
libpng-dev
libjpeg62-turbo-dev
libstb-dev
xvfb
xauth
"

# The idle harness (bench/idle.py) moves the pointer and lists windows.
BENCH_PACKAGES="
libbenchmark-dev
libnoise-dev
valgrind
x11-utils
xdotool
"

# The unit, GL and end-to-end tests, the sanitized build with its fuzzers,
# and the checks of the Debian package (lintian, and hardening-check from
# devscripts).
TEST_PACKAGES="
python3
libgtest-dev
googletest
x11-apps
strace
clang
libclang-rt-14-dev
lintian
devscripts
"

case "${1:-test}" in
run) PACKAGES="$RUN_PACKAGES" ;;
bench) PACKAGES="$RUN_PACKAGES $BENCH_PACKAGES" ;;
# test.sh builds the benchmarks too, in the plain tree.
test) PACKAGES="$RUN_PACKAGES $BENCH_PACKAGES $TEST_PACKAGES" ;;
*) sed -n '4,7s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
esac

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
echo "setup: installing$missing"
$SUDO apt-get update -q
# shellcheck disable=SC2086 # one package a word
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
