#!/usr/bin/env python3
"""run_in_xvfb.py -- run one command on a private Xvfb server, never the user's display.

Usage: run_in_xvfb.py COMMAND [ARG...]; exits with the command's status.
"""
import os
import subprocess
import sys

from xserver import Xvfb


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    with Xvfb() as server:
        env = dict(os.environ, DISPLAY=server.display)
        env.setdefault("LP_NUM_THREADS", "2")
        return subprocess.call(sys.argv[1:], env=env)


if __name__ == "__main__":
    sys.exit(main())
