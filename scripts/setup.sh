#!/bin/sh
# setup.sh -- install the Debian packages ormel needs to build, run and test
set -eu

PACKAGES="build-essential cmake pkg-config python3
libplib-dev freeglut3-dev libglu1-mesa-dev libgl1-mesa-dri
libstb-dev
libgtest-dev googletest
xvfb xauth x11-utils x11-apps strace xdotool
libbenchmark-dev libnoise-dev valgrind
clang libclang-rt-14-dev"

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
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
