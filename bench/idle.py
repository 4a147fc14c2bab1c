#!/usr/bin/env python3
"""idle.py -- what an idle client costs: CPU time a second and frames a second with its window focused, without the focus, not drawn at all, and focused without a cap.

Usage: idle.py BUILD_DIR [--seconds N] [--rounds N]

Starts a private Xvfb, a scripted server that places the player on the
hilltop (its map data in the cache, so nothing is asked for) with 20 objects
in view and then sends nothing, and two clients of BUILD_DIR at 640 x 480
(debug=2, so each counts its own frames): one with the default caps
(fps_max 60, fps_max_unfocused 20), one with fps_max=0. Each round measures
the first client focused (the pointer over it), unfocused (the pointer
elsewhere) and unmapped, then the second focused, each for N seconds of the
client's own summaries, while the client not measured is unmapped. Prints one
line per figure, "name median (least..most)" over the rounds, with the
machine's load before and after. Every process started here is ended before
it returns.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from faults import hilltop_cache  # noqa: E402
from framesummary import FRAMES_DEBUG, summaries, wait_summary  # noqa: E402
from harness import WINDOW_TITLE, Client, ScriptedServer, cpu_seconds, rc_text, use_build  # noqa: E402
from hostile import MARK_LINE, MARK_WARNING  # noqa: E402
from waiting import wait_until  # noqa: E402
from world import HILLTOP, NORTH, PLAYER_ID  # noqa: E402
from xinput import XInput  # noqa: E402
from xserver import Xvfb, set_mapped  # noqa: E402

WINDOW_SIZE = (640, 480)
RC = {"debug": FRAMES_DEBUG, "nomouse": 1, "nomousetrap": 1, "screen_width": WINDOW_SIZE[0],
      "screen_height": WINDOW_SIZE[1], "bpp": 24}
# Rows of objects ahead of the player (heading 0 looks along +y).
OBJECT_MODELS = ["tree.ac", "rock.ac", "house.ac", "player.ac"]
OBJECTS = 20
OBJECTS_PER_ROW = 5
OBJECT_SPACING = 12
FIRST_OBJECT_ID = 100
START_TIMEOUT = 120
INSIDE = (WINDOW_SIZE[0] // 2, WINDOW_SIZE[1] // 2)
OUTSIDE = (WINDOW_SIZE[0] + 100, WINDOW_SIZE[1] + 100)


def load():
    with open("/proc/loadavg") as stream:
        return " ".join(stream.read().split()[:3])


class IdleClient:
    """A client in the idle world, its scripted server, and its window."""

    def __init__(self, display, **rc):
        self.server = ScriptedServer()
        self.client = Client(display, rc=rc_text(server="127.0.0.1", port=self.server.port, **dict(RC, **rc)),
                             files=hilltop_cache())
        self.window = None

    def start(self, xvfb):
        self.client.start()
        self.server.accept(client=self.client)
        self.window = xvfb.wait_window_viewable(WINDOW_TITLE, START_TIMEOUT, self.client.process, WINDOW_SIZE)
        if self.window is None:
            raise RuntimeError("no window\n%s" % self.client.describe())
        send = self.server.send_line
        send("52 %d" % PLAYER_ID)
        send("55 %d %r %r %r player.ac" % (PLAYER_ID, HILLTOP[0], HILLTOP[1], NORTH))
        send("50 %d %r %r %r" % (PLAYER_ID, HILLTOP[0], HILLTOP[1], NORTH))
        for k in range(OBJECTS):
            x = HILLTOP[0] + (k % OBJECTS_PER_ROW - OBJECTS_PER_ROW // 2) * OBJECT_SPACING
            y = HILLTOP[1] + 20 + (k // OBJECTS_PER_ROW) * OBJECT_SPACING
            send("55 %d %r %r %d %s" % (FIRST_OBJECT_ID + k, x, y, k * 17 % 360, OBJECT_MODELS[k % 4]))
        send(MARK_LINE)
        if not wait_until(lambda: MARK_WARNING in self.client.stderr(), START_TIMEOUT, self.client.running):
            raise RuntimeError("the world was not set up\n%s" % self.client.describe())

    def measure(self, seconds):
        """(CPU seconds a second, frames a second) over the next `seconds` whole summaries."""
        first = wait_summary(self.client, lambda summary: True, len(summaries(self.client))) + 1
        cpu, started = cpu_seconds(self.client.process.pid), time.monotonic()
        wait_summary(self.client, lambda summary: True, first + seconds - 1)
        spent = (cpu_seconds(self.client.process.pid) - cpu) / (time.monotonic() - started)
        taken = summaries(self.client)[first:first + seconds]
        return spent, sum(s.frames for s in taken) / sum(s.seconds for s in taken)

    def close(self):
        self.client.cleanup()
        self.server.stop()


def spread(values, form="%.3f"):
    return ("%s (%s..%s)" % (form, form, form)) % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    use_build(options.build)
    print("idle: load %s, %d rounds of %d s a state, %dx%d" % (load(), options.rounds, options.seconds,
                                                              *WINDOW_SIZE))
    figures = {}
    with Xvfb() as xvfb:
        pointer = XInput(xvfb.display)
        capped = IdleClient(xvfb.display)
        uncapped = IdleClient(xvfb.display, fps_max=0, fps_max_unfocused=0)
        try:
            capped.start(xvfb)
            set_mapped(xvfb.display, capped.window, False)
            uncapped.start(xvfb)
            set_mapped(xvfb.display, uncapped.window, False)
            states = [("focused", capped, INSIDE, True), ("unfocused", capped, OUTSIDE, True),
                      ("unseen", capped, OUTSIDE, False), ("uncapped", uncapped, INSIDE, True)]
            for _ in range(options.rounds):
                for name, idle, where, mapped in states:
                    set_mapped(xvfb.display, idle.window, mapped)
                    pointer.move(*where)
                    cpu, fps = idle.measure(options.seconds)
                    set_mapped(xvfb.display, idle.window, False)
                    figures.setdefault(name, []).append((cpu, fps))
        finally:
            capped.close()
            uncapped.close()
    for name, values in figures.items():
        cpu = [c for c, _ in values]
        fps = [f for _, f in values]
        print("idle_%s_cpu_s_per_s %s" % (name, spread(cpu)))
        print("idle_%s_frames_per_s %s" % (name, spread(fps, "%.1f")))
        if min(fps) > 0:
            print("idle_%s_cpu_ms_per_frame %s" % (name, spread([1000 * c / f for c, f in values], "%.2f")))
    focused = [c for c, _ in figures["focused"]]
    for name in ("unfocused", "unseen"):
        ratios = [c / f for (c, _), f in zip(figures[name], focused)]
        print("idle_%s_over_focused %s" % (name, spread(ratios)))
    print("idle: load %s at the end" % load())
    return 0


if __name__ == "__main__":
    sys.exit(main())
