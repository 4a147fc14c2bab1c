#!/usr/bin/env python3
"""screenshot.py -- the README's picture: the client walking in a world of ormel-server, captured as a PNG.

Usage: screenshot.py BUILD_DIR OUTPUT.png

Runs on the X display in DISPLAY, which should be a private one (a desktop
would put its own windows in the way); scripts/screenshot.sh runs it under
xvfb-run. BUILD_DIR holds ormel, ormel-server, gfx/ and data/ as the build
leaves them. Every process started here is ended before it returns.
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import prompt  # noqa: E402
import screen  # noqa: E402
from harness import Client, rc_text, use_build  # noqa: E402
from worldserver import WorldServer  # noqa: E402
from xserver import Xvfb  # noqa: E402

WINDOW_TITLE = "ormel"
WINDOW_SIZE = (800, 600)
PLAYER_NAME = "Wren"
SPEECH = "What a fine day for a walk"
# Turn a little left, towards the houses north of the start point, and walk a
# few steps; each key waits for the server's answer to the one before.
WALK = ["4"] * 2 + ["8"] * 3

# Generous: software rendering on a loaded machine.
WINDOW_TIMEOUT = 60
WORLD_TIMEOUT = 90
STEP_TIMEOUT = 30
LABEL_TIMEOUT = 30
EXIT_TIMEOUT = 30

# The rows between the menu bar and the console, where the world shows.
WORLD_BOX = (0, 30, WINDOW_SIZE[0], WINDOW_SIZE[1] - 60)
# Before the terrain comes the box holds the clear colour alone; drawn terrain has far more.
WORLD_MIN_COLOURS = 64
WHITE = (255, 255, 255)
# A speech label of a few words adds this many white glyph pixels at least.
LABEL_MIN_PIXELS = 60
# How much of the world box must change for a move to count as drawn.
STEP_MIN_CHANGE = 0.05


class Failure(Exception):
    pass


# What the helpers shared with the end-to-end tests raise when a wait or a tool fails.
PROBLEMS = (Failure, AssertionError, RuntimeError, OSError)


def world_drawn(shot):
    return len(shot.colours(WORLD_BOX)) >= WORLD_MIN_COLOURS


def white_pixels(shot):
    return shot.count(lambda colour: colour == WHITE, WORLD_BOX)


def changed_fraction(before, after):
    x0, y0, x1, y1 = WORLD_BOX
    changed = sum(1 for (_, _, a), (_, _, b) in zip(before.pixels(WORLD_BOX), after.pixels(WORLD_BOX))
                  if a != b)
    return changed / ((x1 - x0) * (y1 - y0))


def write_png(shot, path):
    """An 8-bit RGB PNG of the screenshot, written with zlib and struct alone."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)
    raw = bytearray()
    for y in range(shot.height):
        raw.append(0)  # filter type: none
        for x in range(shot.width):
            raw.extend(shot.pixel(x, y))
    header = struct.pack(">IIBBBBB", shot.width, shot.height, 8, 2, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        out.write(chunk(b"IEND", b""))


def picture(display, window, condition, timeout, what, client):
    shown, shot = screen.wait_picture(display, window, condition, timeout, client.running)
    if not shown:
        raise Failure("%s: not within %ss" % (what, timeout))
    return shot


def capture(client, output, display):
    """Logs the running client in, walks, speaks, writes the picture and quits with x."""
    view = Xvfb()  # only its window queries, on the display given
    view.display = display
    window = view.wait_window_viewable(WINDOW_TITLE, WINDOW_TIMEOUT, client.process, WINDOW_SIZE)
    if window is None:
        raise Failure("no %dx%d client window" % WINDOW_SIZE)
    keys = prompt.answer_name_question(display, window, WINDOW_SIZE, PLAYER_NAME, client.running)
    shot = picture(display, window, world_drawn, WORLD_TIMEOUT, "the world drawn", client)
    for key in WALK:
        before = shot
        keys.key(key)
        # The camera follows the player: an answered move redraws most of the world.
        shot = picture(display, window, lambda s: changed_fraction(before, s) >= STEP_MIN_CHANGE,
                       STEP_TIMEOUT, "the move of key %s drawn" % key, client)
    baseline = white_pixels(shot)
    keys.key("Tab")
    keys.type(SPEECH)
    keys.key("Return")
    shot = picture(display, window, lambda s: white_pixels(s) >= baseline + LABEL_MIN_PIXELS,
                   LABEL_TIMEOUT, "the speech label", client)
    write_png(shot, output)
    keys.key("x")
    status = client.wait_exit(EXIT_TIMEOUT)
    if status != 0:
        raise Failure("the client quit with status %d" % status)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    build, output = argv[1], argv[2]
    display = os.environ.get("DISPLAY")
    if not display:
        sys.stderr.write("screenshot: no DISPLAY; run it under xvfb-run (scripts/screenshot.sh does)\n")
        return 2
    # The shared helpers find the programs, the texture and the models through these.
    use_build(build)
    server = client = None
    try:
        server = WorldServer()
        # nomouse: the widget pointer would sit in the middle of the picture.
        client = Client(display, rc=rc_text(server="127.0.0.1", port=server.port,
                                            screen_width=WINDOW_SIZE[0],
                                            screen_height=WINDOW_SIZE[1], bpp=24, nomouse=1))
        capture(client.start(), output, display)
    except PROBLEMS as problem:
        sys.stderr.write("screenshot: %s\n" % problem)
        for one in (client, server):
            if one is not None:
                sys.stderr.write(one.describe() + "\n")
        return 1
    finally:
        if client is not None:
            client.cleanup()
        if server is not None:
            server.kill()
    print("screenshot: wrote %s (%dx%d)" % (output, WINDOW_SIZE[0], WINDOW_SIZE[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
