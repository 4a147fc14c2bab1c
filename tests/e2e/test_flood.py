"""test_flood.py -- floods from a hostile server end to end: thousands of objects, map deliveries for one tile, a million speech lines, time, prompt and unknown lines; the client keeps up, answers the next line, and its memory stays flat."""
import os
import unittest

from harness import sanitized
from hostile import MARK_LINE, MARK_WARNING, HostileCase, not_found, unknown

PLAYER_ID = 7
# The player stands on the tile at (1024, 512), whose own map data makes the
# scene drawn: the map and speech floods meet a client that draws the world.
PLAYER_AT = (1100.5, 600.5)
PLAYER_ANSWER = "50 1100.500000 600.500000 0.000000"
PLAYER_TILE_MAP = "189 12 1024 512 "
PLAYER_TILE_FILE = "cache/c0040000200.map"
# A flood goes in one block and is waited for as a whole.
FLOOD_TIMEOUT = 300

OBJECT_COUNT = 10000
MAP_COUNT = 10000
MAP_BLOCK = 1000
SAY_COUNT = 1000000
# Small enough that the line queue of one block stays small (see the bound).
SAY_BLOCK = 50000
SMALL_FLOOD_COUNT = 20000

# The bounds, in kilobytes of resident memory (plain build only).
#
# Objects: malloc keeps what 10,000 removed objects freed for the next ones
# (measured: 93.6 MB before the first round, 215 MB after it; calling
# malloc_trim in the client through gdb then gave 93.8 MB back, so nothing was
# left alive). Hence the bound compares a second round with the first: it
# changed by -0.6 to +0.3 MB. One object holds about 12 KB (its model and
# transform), its label widget alone 0.5 KB: a leak of that, 10,000 times, is 5 MB.
OBJECT_ROUND_GROWTH_KB = 3 * 1024
# One tile, delivered again and again: each delivery replaces the tile's mesh
# (measured growth 0.3 MB over 10,000); kept meshes would be far above this.
MAP_GROWTH_KB = 10 * 1024
# Speech: measured +0.04 to +0.3 MB from the first block of 50,000 lines to the
# million. A block's queue (50,000 lines of about 30 bytes, each with a node,
# some 3 MB) may be waiting at once; a leak of 8 bytes a line is 8 MB.
SAY_GROWTH_KB = 6 * 1024
# Time, prompt and unknown lines keep nothing: a second round of 20,000 each
# after a first was measured flat (0 KB). Were the 60,000 lines' texts or
# queue nodes kept (48 bytes or more each, with malloc's headers), it would be 2.8 MB.
SMALL_FLOOD_GROWTH_KB = 1024


def encode(lines):
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


class FloodTest(HostileCase):

    # A debug line per object or speech line would only slow the floods down.
    RC = {"debug": 0}

    def flood(self, lines):
        """Sends the lines in one block and waits until the client has
        dispatched them all; returns the warnings they gave."""
        offset = len(self.stderr_bytes())
        self.server.send_raw(encode(lines + [MARK_LINE]))
        self.wait_marks(offset, 1, FLOOD_TIMEOUT)
        return [line for line in self.stderr_lines_since(offset) if line != MARK_WARNING]

    def resident_after_frames(self):
        """Resident memory once the frames after the last flood are drawn too."""
        for _ in range(2):
            self.sync()
        return self.client.resident_kb()

    def assert_growth(self, before, after, bound, what):
        if sanitized():
            # Freed memory waits in the sanitizer's quarantine.
            return
        self.assertLessEqual(after - before, bound, "%s: resident memory %d KB, then %d KB"
                             % (what, before, after))

    def enter_world(self):
        """The player placed on its tile, whose map data has come: the scene is drawn."""
        self.server.send_line("52 %d" % PLAYER_ID)
        self.server.send_line("55 %d %r %r 0 player.ac" % (PLAYER_ID, *PLAYER_AT))
        self.read_answer(PLAYER_ANSWER)
        # The client asks for the tiles around; only the one under the player is answered.
        self.assertEqual(self.flood(["50 %d %r %r 0" % (PLAYER_ID, *PLAYER_AT),
                                     PLAYER_TILE_MAP + "p" * 256]), [])

    def test_ten_thousand_objects_come_and_go(self):
        # No ground: with terrain, every move's height lookup also walks all
        # the objects under the scene root, and the moves take twice as long.
        def one_round(first):
            ids = range(first, first + OBJECT_COUNT)
            places = [(i, i % 100 * 10, i // 100 % 100 * 10) for i in ids]
            self.assertEqual(self.flood(["55 %d %d %d %d rock.ac" % (i, x, y, i % 360)
                                         for i, x, y in places]), [])
            self.assertEqual(self.flood(["50 %d %d %d %d" % (i, x + 5, y - 5, i % 90)
                                         for i, x, y in places]), [])
            self.assertEqual(self.flood(["53 %d" % i for i in ids]), [])
            # They are gone: moves find neither the first nor the last.
            self.assertEqual(self.flood(["50 %d 1 2 3" % ids[0], "50 %d 1 2 3" % ids[-1]]),
                             [not_found(ids[0]), not_found(ids[-1])])
            return self.resident_after_frames()

        after_first = one_round(100000)
        after_second = one_round(200000)
        self.assert_growth(after_first, after_second, OBJECT_ROUND_GROWTH_KB,
                           "the second round of %d objects" % OBJECT_COUNT)
        self.probe()

    def test_one_tile_delivered_ten_thousand_times(self):
        self.enter_world()
        first = self.resident_after_frames()
        last_token = None
        for block in range(MAP_COUNT // MAP_BLOCK):
            # A token of its own for every delivery: the file must end with the last.
            tokens = [("%06d" % (block * MAP_BLOCK + n)) * 42 + "last" for n in range(MAP_BLOCK)]
            self.assertEqual(self.flood([PLAYER_TILE_MAP + token for token in tokens]), [])
            last_token = tokens[-1]
        after = self.resident_after_frames()
        self.assert_growth(first, after, MAP_GROWTH_KB, "%d deliveries of one tile" % MAP_COUNT)
        with open(self.client.path(PLAYER_TILE_FILE), "rb") as cached:
            self.assertEqual(cached.read(), last_token.encode())
        self.assertEqual(os.listdir(self.client.path("cache")),
                         [os.path.basename(PLAYER_TILE_FILE)])
        self.probe()

    def test_a_million_speech_lines_for_one_label(self):
        self.enter_world()
        # In front of the player: its label is placed and drawn in every frame.
        x, y = PLAYER_AT
        self.assertEqual(self.flood(["55 5 %r %r 0 rock.ac" % (x, y + 40)]), [])
        first = None
        for block in range(SAY_COUNT // SAY_BLOCK):
            start = block * SAY_BLOCK
            self.assertEqual(self.flood(["54 5 Ann line %d of the flood" % n
                                         for n in range(start, start + SAY_BLOCK)]), [])
            if first is None:
                first = self.resident_after_frames()
        after = self.resident_after_frames()
        self.assert_growth(first, after, SAY_GROWTH_KB, "%d speech lines" % SAY_COUNT)
        self.assertEqual(self.flood(["223 5", "53 5", "50 5 1 2 3"]), [not_found(5)])
        self.probe()

    def test_time_prompt_and_unknown_lines(self):
        def floods(count):
            # Every time of day, both ways round the fold, and numbers far outside.
            times = [(n % 97 - 48) * (1 if n % 5 else 44444444) for n in range(count)]
            self.assertEqual(self.flood(["56 %d" % t for t in times]), [])
            # The name question among them, and numbers that no prompt has.
            self.assertEqual(self.flood(["220 %d" % (51 if n % 3 == 0 else n - 5000)
                                         for n in range(count)]), [])
            numbers = [4096 + n for n in range(count)]
            self.assertEqual(self.flood(["%d flood" % number for number in numbers]),
                             [unknown(number) for number in numbers])
            return self.resident_after_frames()

        # The first round still takes memory (the first frames, the widgets' first drawing).
        before = floods(SMALL_FLOOD_COUNT)
        after = floods(SMALL_FLOOD_COUNT)
        self.assert_growth(before, after, SMALL_FLOOD_GROWTH_KB,
                           "a second round of %d time, prompt and unknown lines each"
                           % SMALL_FLOOD_COUNT)
        self.probe()


if __name__ == "__main__":
    unittest.main()
