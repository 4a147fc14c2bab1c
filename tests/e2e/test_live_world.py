"""test_live_world.py -- the real client in the world of the real ormel-server: log in with a two-word name, the world drawn, walking, talking, quitting; the wire watched in between."""
import re
import unittest

import screen
from harness import EXIT_TIMEOUT, START_TIMEOUT, ClientTestCase, rc_text
from prompt import answer_name_question
from watch import WireTap
from world import DEFAULT_LOD, MapModel, is_terrain
from worldserver import Peer, WorldServer

WINDOW_SIZE = (640, 480)
LIVE_RC = {"nomouse": 1, "nomenu": 1, "screen_width": WINDOW_SIZE[0],
           "screen_height": WINDOW_SIZE[1], "bpp": 24}
# Two words: the server keeps the whole name, and sends it as one word in speech lines.
NAME = "wren walker"
SPOKEN_NAME = "wren_walker"
# The ground ahead of the camera, below the horizon and above the status text.
GROUND_BOX = (0, 300, 640, 440)
# Trees, rocks, bees and the other figures may stand in front of the ground.
GROUND_FRACTION_MIN = 0.5
PICTURE_TIMEOUT = 60


def map_requests(lines):
    return [line for line in lines if line.startswith("189 ")]


class LiveWorldTest(ClientTestCase):

    def test_log_in_see_the_world_walk_talk_and_quit(self):
        self.wait_no_windows()
        world = WorldServer()
        self.addCleanup(world.kill)
        tap = WireTap(world.port)
        self.addCleanup(tap.stop)
        listener = Peer(world.port)
        self.addCleanup(listener.close)
        listener.login("listener")

        client = self.start_client(rc=rc_text(server="127.0.0.1", port=tap.port, **LIVE_RC))
        window = self.wait_window(client, WINDOW_SIZE)
        self.assertEqual(tap.wait_line(tap.DOWN, lambda line: True), "220 51")
        keys = answer_name_question(self.xvfb.display, window, WINDOW_SIZE, NAME, client.running)
        self.assertEqual(tap.wait_line(tap.UP, lambda line: True), "51 " + NAME)
        world.wait_log(re.compile(r"client \d+ logged in as %s, object \d+" % NAME), START_TIMEOUT)

        player_id = int(tap.wait_line(tap.DOWN, lambda line: line.startswith("52 ")).split()[1])
        added = tap.wait_line(tap.DOWN, lambda line: line.startswith("55 %d " % player_id))
        _, _, x, y, heading, model = added.split()
        self.assertEqual(model, "player.ac")
        position = "%s %s %s" % (x, y, heading)
        # The client repeats its place, the server confirms it, and the rings ask for their data.
        self.assertEqual(tap.wait_line(tap.UP, lambda line: True), "50 " + position)
        tap.wait_line(tap.DOWN, lambda line: line == "50 %d %s" % (player_id, position))
        rings = MapModel(DEFAULT_LOD)
        first = rings.update_lods(float(x), float(y))
        self.assertEqual(tap.lines_until(tap.UP, first[-1]), first)
        for request in first:
            tap.wait_line(tap.DOWN, lambda line, asked=request: line.startswith(asked + " "))

        drawn, shot = screen.wait_picture(
            self.xvfb.display, window,
            lambda s: s.fraction(is_terrain, GROUND_BOX) >= GROUND_FRACTION_MIN,
            PICTURE_TIMEOUT, client.running)
        self.assertTrue(drawn, "the ground is not drawn: %s" % (
            shot and shot.fraction(is_terrain, GROUND_BOX)))
        listener.wait_for("55 %d" % player_id, START_TIMEOUT)

        # One step forward crosses the line where the rings move on.
        keys.key("8")
        step = "%s %.6f %s" % (x, float(y) + 10, heading)
        self.assertEqual(tap.wait_line(tap.UP, lambda line: not line.startswith("189 ")), "50 " + step)
        tap.wait_line(tap.DOWN, lambda line: line == "50 %d %s" % (player_id, step))
        listener.wait_for("50 %d %s" % (player_id, step), START_TIMEOUT)
        after = rings.update_lods(float(x), float(y) + 10)
        self.assertTrue(after, "the step should need new map data")
        self.assertEqual(map_requests(tap.lines_until(tap.UP, after[-1])), after)

        # TAB sends a line with text (Enter would too, and then warn of its own key) and
        # opens the next; TAB on that empty line closes it.
        keys.key("Tab")
        keys.type("hello there")
        keys.key("Tab", "Tab")
        self.assertEqual(tap.wait_line(tap.UP, lambda line: not line.startswith("189 ")),
                         "54 hello there")
        listener.wait_for("54 %d %s hello there" % (player_id, SPOKEN_NAME), START_TIMEOUT)
        tap.wait_line(tap.DOWN, lambda line: line == "54 %d %s hello there" % (player_id, SPOKEN_NAME))

        keys.key("x")
        self.assertEqual(client.wait_exit(EXIT_TIMEOUT), 0, client.describe())
        listener.wait_for("53 %d" % player_id, START_TIMEOUT)
        world.wait_log(re.compile(r"client \d+ disconnected"), START_TIMEOUT)
        # Enter ends the name and then, as the line is hidden by then, warns of its own key.
        warnings = [line for line in client.stderr().splitlines()
                    if "WARNING" in line and "Unsupported key received: 13 " not in line]
        self.assertEqual(warnings, [])
        self.assertEqual(world.stop(), 0)


if __name__ == "__main__":
    unittest.main()
