"""test_walk.py -- the long walk end to end: the player crosses 30 level-8 squares with every map request answered and comes back; memory stays near the start's, and coming back asks for nothing."""
import os
import unittest

from harness import ClientTestCase, sanitized
from world import (GROUND_BOX, HILLTOP, PLAYER_ID, MapModel, WorldSession, is_terrain,
                   request_key)

# East from the hilltop, a tile a step; heading 270 faces +x.
EAST = 270.0
TILE_SIZE = 512
SQUARES = 30
LEVEL_8_SIZE = 8192
# Resident memory after the walk, at its far end and back at the start,
# against the start's (plain build only: the sanitizer's quarantine keeps
# freed memory). Measured 3.4 % above the start's at the far end and 1.6 %
# back at the start; a client that kept every tile of the walk held 60 %
# (58 MB) more at the far end.
RESIDENT_GROWTH = 0.10


class WalkTest(ClientTestCase):

    def assert_resident_near(self, session, start, where):
        if sanitized():
            return
        now = session.client.resident_kb()
        self.assertLessEqual(now, start * (1 + RESIDENT_GROWTH),
                             "%s: resident memory %d KB, at the start %d KB" % (where, now, start))

    def test_thirty_squares_out_and_back(self):
        session = WorldSession(self)
        self.addCleanup(session.close)
        x, y = HILLTOP
        session.place_player(x, y, EAST)
        model = MapModel()
        requests = session.move_player(x, y, EAST, len(model.update_lods(x, y)))
        session.answer(requests)
        session.wait_screen(lambda shot: shot.fraction(is_terrain, GROUND_BOX) == 1, "the ground at the start")
        session.sync()
        start = session.client.resident_kb()

        asked = set(request_key(line) for line in requests)
        for step in range(1, SQUARES * LEVEL_8_SIZE // TILE_SIZE + 1):
            here = x + TILE_SIZE * step
            expected = model.update_lods(here, y)
            requests = session.move_player(here, y, EAST, len(expected))
            self.assertEqual(requests, expected, "step %d" % step)
            session.answer(requests)
            asked.update(request_key(line) for line in requests)
        session.wait_screen(lambda shot: shot.fraction(is_terrain, GROUND_BOX) == 1, "the ground at the far end")
        session.sync()
        self.assert_resident_near(session, start, "at the far end")
        # Every answer was kept, one file per node.
        self.assertEqual(len(os.listdir(session.client.path("cache"))), len(asked))

        # Back at the start everything comes from the cache: the answer to a
        # new player object is the next line the client sends.
        session.send("50 %d %r %r %r" % (PLAYER_ID, x, y, EAST))
        self.assertEqual(session.place_player(x, y, EAST), "50 %f %f %f" % (x, y, EAST))
        session.wait_screen(lambda shot: shot.fraction(is_terrain, GROUND_BOX) == 1, "the ground back at the start")
        session.sync()
        self.assert_resident_near(session, start, "back at the start")


if __name__ == "__main__":
    unittest.main()
