"""test_flood.py -- floods from a hostile server end to end: thousands of objects, tens of thousands in good time and past their limit, map deliveries for one tile, for distinct nodes all over the world and for points of one far tile, a million speech lines, time, prompt and unknown lines, seconds of bare CRs and silent lines, a burst past the queue's bound; the client keeps up, answers the next line, and its memory and warnings stay bounded."""
import os
import time
import unittest

from harness import gl_asan_options, resident_kb, sanitized, wait_until
from hostile import (FORBIDDEN, LEFT_OUT, MARK_LINE, MARK_WARNING, RECEIVE_FATAL, HostileCase, not_found,
                     unknown)
from world import cache_name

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
# Adding objects took time that grew with the square of their number (121 s
# for 20,000 here); now each add, move and removal takes about the same time:
# 0.22 s for the 20,000 adds, 0.05 s for the moves, 0.13 s for the removals
# (plain build, a loaded machine). The bound leaves room for the sanitized
# build on a machine loaded far more.
CROWD_COUNT = 20000
CROWD_SECONDS = 30
# The client's limit of objects alive at once.
OBJECT_LIMIT = 50000
# Objects of one model file, each under a name of its own ("./rock.ac",
# ".//rock.ac", "././rock.ac" ...): shared by the file, they cost what objects
# of one name cost (measured: 0.73 KB each, 0.66 KB under one name). Shared
# by the name, each loaded a model of its own: 8 KB an object here (400 MB
# and 6.4 s for 49,000).
SPELLING_COUNT = 49000
SPELLING_OBJECT_KB = 2
# Sixteen "./" or ".//" before the name: a distinct spelling for each number below 2 ** 16.
SPELLING_BITS = 16
MAP_COUNT = 10000
MAP_BLOCK = 1000
SAY_COUNT = 1000000
# Small enough that the line queue of one block stays small (see the bound).
SAY_BLOCK = 50000
SMALL_FLOOD_COUNT = 20000
# Map data for distinct nodes all over the world, more than the cache's
# default budget of files; and for points of one far tile, some of them
# outside the world.
DISTINCT_NODE_COUNT = 25000
DISTINCT_BLOCK = 5000
CACHE_BUDGET = 20000
ONE_TILE_COUNT = 20000
FAR_TILE = (1536000, 1024000)

# The bounds, in kilobytes of resident memory (plain build only).
#
# Objects: malloc keeps what 10,000 removed objects freed for the next ones
# (measured: 93.6 MB before the first round, 215 MB after it; calling
# malloc_trim in the client through gdb then gave 93.8 MB back, so nothing was
# left alive). Hence the bound compares a second round with the first: it
# changed by -0.6 to +0.3 MB. One object of a model others share holds less
# than 1 KB (its transform, its place in the id index and the object itself):
# a leak of that, 10,000 times, is 7 MB.
OBJECT_ROUND_GROWTH_KB = 3 * 1024
# One tile, delivered again and again: each delivery replaces the tile's mesh
# (measured growth 0.3 MB over 10,000); kept meshes would be far above this.
MAP_GROWTH_KB = 10 * 1024
# Speech: measured +0.04 to +0.3 MB from the first block of 50,000 lines to the
# million. A block's queue (50,000 lines of about 30 bytes, each with a node,
# some 3 MB) may be waiting at once; a leak of 8 bytes a line is 8 MB.
SAY_GROWTH_KB = 6 * 1024
# Distinct nodes far from the player are written to the cache and not built
# (measured growth 3.0 MB: the line queue of a block and the listing of the
# folder each time it passes its budget); built, each level-8 node's 256 tiles
# would take about 0.9 MB, so the first thousand lines alone would pass 800 MB.
DISTINCT_NODE_GROWTH_KB = 8 * 1024
# Time, prompt and unknown lines keep nothing: a second round of 20,000 each
# after a first was measured flat (0 KB). Were the 60,000 lines' texts or
# queue nodes kept (48 bytes or more each, with malloc's headers), it would be 2.8 MB.
SMALL_FLOOD_GROWTH_KB = 1024

# Floods for a time: the server sends as fast as the client takes.
FLOOD_SECONDS = 5
# Long enough that the client is behind, its sockets' buffers full, when the
# server leaves.
CLOSING_FLOOD_SECONDS = 2
# After the flood, what the sockets' buffers still hold (tens of megabytes of
# one-byte lines) is carried out before the probe's lines.
CATCH_UP_TIMEOUT = 15
# The bounded queue holds some 6.4 MB of empty lines at most; before it, the
# bare CRs took 2.7 GB.
FLOOD_GROWTH_KB = 150 * 1024
# 100 of one warning a second and a count line (about 5 KB a second), for
# the flood and the catch-up; before the limits, 2.35 GB.
FLOOD_STDERR_BYTES = 100 * 1024
FLOOD_ASAN_QUARANTINE = "quarantine_size_mb=16"
BARE_CRS = b"\r" * 65536
SILENT_LINES = b"52 1\r\n" * 10000
# Twice the queue's bound, at a pace no frame loop keeps up with.
HONEST_BURST = 200000
HONEST_ID = 9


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

    def flood_counted(self, lines, expected):
        """Sends the lines in one block: more warnings than the limits let
        through. Waits until the warnings written and the counts of those left
        out add up to the expected ones; those written must come in order."""
        offset = len(self.stderr_bytes())
        self.server.send_raw(encode(lines))

        def split():
            written = self.stderr_lines_since(offset)
            counts = [LEFT_OUT.fullmatch(line) for line in written]
            left_out = sum(int(count.group(1)) for count in counts if count)
            return [line for line, count in zip(written, counts) if not count], left_out

        def accounted():
            written, left_out = split()
            return len(written) + left_out >= len(expected)

        if wait_until(accounted, FLOOD_TIMEOUT) is None:
            self.fail("the warnings did not add up to %d\n%s" % (len(expected), self.client.describe()))
        written, left_out = split()
        self.assertEqual(len(written) + left_out, len(expected))
        self.assertGreater(left_out, 0, "the limits left nothing out")
        remaining = iter(expected)
        self.assertTrue(all(line in remaining for line in written),
                        "the warnings written are not the expected ones in order")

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

    def test_twenty_thousand_objects_are_added_moved_and_removed_in_good_time(self):
        ids = range(300000, 300000 + CROWD_COUNT)
        places = [(i, i % 100 * 10, i // 100 % 200 * 10) for i in ids]
        floods = [("added", ["55 %d %d %d %d tree.ac" % (i, x, y, i % 360) for i, x, y in places]),
                  ("moved", ["50 %d %d %d %d" % (i, x + 5, y - 5, i % 90) for i, x, y in places]),
                  ("removed", ["53 %d" % i for i in ids])]
        for what, lines in floods:
            start = time.monotonic()
            self.assertEqual(self.flood(lines), [])
            elapsed = time.monotonic() - start
            self.assertLess(elapsed, CROWD_SECONDS, "%d objects %s in %.1f s" % (CROWD_COUNT, what, elapsed))
        self.assertEqual(self.flood(["50 %d 1 2 3" % ids[-1]]), [not_found(ids[-1])])
        self.probe()

    def test_one_file_under_many_names_is_one_model(self):
        def spelling(number):
            return "".join(".//" if number >> bit & 1 else "./" for bit in range(SPELLING_BITS)) + "rock.ac"

        ids = range(500000, 500000 + SPELLING_COUNT)
        self.assertEqual(self.flood(["55 %d 1 1 0 rock.ac" % ids[0]]), [])
        first = self.resident_after_frames()
        start = time.monotonic()
        self.assertEqual(self.flood(["55 %d %d %d 0 %s" % (i, i % 100 * 10, i // 100 % 100 * 10, spelling(i))
                                     for i in ids[1:]]), [])
        elapsed = time.monotonic() - start
        self.assert_growth(first, self.resident_after_frames(), SPELLING_COUNT * SPELLING_OBJECT_KB,
                           "%d objects of one file under as many names" % SPELLING_COUNT)
        self.assertLess(elapsed, CROWD_SECONDS, "%d objects added in %.1f s" % (SPELLING_COUNT, elapsed))
        self.assertEqual(self.flood(["53 %d" % i for i in ids]), [])
        self.probe()

    def test_adds_past_the_limit_are_refused_and_the_client_goes_on(self):
        first = 400000
        self.assertEqual(self.flood(["55 %d %d 0 0 rock.ac" % (i, i % 1000) for i in
                                     range(first, first + OBJECT_LIMIT)]), [])
        refused = "WARNING: Too many objects (at most %d); CMD_ADD_OBJECT for %d refused."
        self.assertEqual(self.flood(["55 1 5 5 0 rock.ac", "50 1 6 6 0"]),
                         [refused % (OBJECT_LIMIT, 1), not_found(1)])
        # Everything else goes on; once one is gone, the next add is taken.
        self.assertEqual(self.flood(["50 %d 7 7 0" % first, "53 %d" % first, "55 1 5 5 0 rock.ac",
                                     "50 1 6 6 0"]), [])
        self.assertEqual(self.flood(["53 1"]), [])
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

    def test_map_data_for_distinct_nodes_all_over_the_world(self):
        self.enter_world()
        first = self.resident_after_frames()
        last = None
        for block in range(DISTINCT_NODE_COUNT // DISTINCT_BLOCK):
            lines = []
            for n in range(block * DISTINCT_BLOCK, (block + 1) * DISTINCT_BLOCK):
                level, m = 8 + n % 5, n // 5
                size = 1 << (21 - level)
                # A node of its own for every line, all in the half of the world away from the player.
                x = m * 37 % (1 << level) * size
                y = (1 << 20) + (m >> level) * size
                lines.append("189 %d %d %d %s" % (level, x, y, "d" * 256))
                last = (level, x, y)
            self.assertEqual(self.flood(lines), [])
        after = self.resident_after_frames()
        self.assert_growth(first, after, DISTINCT_NODE_GROWTH_KB,
                           "map data for %d distinct nodes" % DISTINCT_NODE_COUNT)
        names = os.listdir(self.client.path("cache"))
        self.assertLessEqual(len(names), CACHE_BUDGET)
        self.assertGreaterEqual(len(names), CACHE_BUDGET - CACHE_BUDGET // 10)
        self.assertIn(os.path.basename(cache_name(*last)), names)
        self.probe()

    def test_map_data_for_points_of_one_far_tile(self):
        self.enter_world()
        first = self.resident_after_frames()
        x, y = FAR_TILE
        # Any point inside the tile; others left of or below the world, whose data goes nowhere.
        places = [(x + n % 512, y + n * 7 % 512) if n % 4 else (-1 - n, y - n * 3)
                  for n in range(ONE_TILE_COUNT)]
        lines = ["189 12 %d %d %06d%s" % (px, py, n, "t" * 250) for n, (px, py) in enumerate(places)]
        for start in range(0, ONE_TILE_COUNT, MAP_BLOCK):
            self.assertEqual(self.flood(lines[start:start + MAP_BLOCK]), [])
        self.assert_growth(first, self.resident_after_frames(), MAP_GROWTH_KB,
                           "%d deliveries for one far tile" % ONE_TILE_COUNT)
        # Each point inside the world has its file, within the budget; the last line's holds its token.
        names = os.listdir(self.client.path("cache"))
        self.assertLessEqual(len(names), CACHE_BUDGET)
        self.assertIn(os.path.basename(PLAYER_TILE_FILE), names)
        last = [line for line, (px, py) in zip(lines, places) if px >= 0 and py >= 0][-1]
        _, level, px, py, token = last.split(" ")
        with open(self.client.path(cache_name(int(level), int(px), int(py)))) as cached:
            self.assertEqual(cached.read(), token)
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
            self.flood_counted(["%d flood" % number for number in numbers],
                               [unknown(number) for number in numbers])
            return self.resident_after_frames()

        # The first round still takes memory (the first frames, the widgets' first drawing).
        before = floods(SMALL_FLOOD_COUNT)
        after = floods(SMALL_FLOOD_COUNT)
        self.assert_growth(before, after, SMALL_FLOOD_GROWTH_KB,
                           "a second round of %d time, prompt and unknown lines each"
                           % SMALL_FLOOD_COUNT)
        self.probe()


class FloodForSecondsTest(HostileCase):
    """The server floods for seconds, as fast as the client takes: the
    receive queue's bound keeps the memory, the warning limits the output,
    and the client answers soon after."""

    RC = {"debug": 0}

    def extra_env(self):
        # The sanitizer's quarantine of freed memory, held small, leaves the
        # bound meaningful in the sanitized build too (measured: 16 MB of it
        # cost some 90 MB there during these floods, 64 MB some 280 MB).
        return {"ASAN_OPTIONS": gl_asan_options() + ":" + FLOOD_ASAN_QUARANTINE} if sanitized() else {}

    def assert_flood_bounded(self, block, allowed):
        """Floods with the block for FLOOD_SECONDS; `allowed` matches every
        line the client may write meanwhile."""
        start_kb = self.client.resident_kb()
        offset = len(self.stderr_bytes())
        sent = self.server.flood(block, FLOOD_SECONDS)
        ended = time.monotonic()
        self.probe(timeout=CATCH_UP_TIMEOUT)
        caught_up = time.monotonic() - ended
        peak_kb = resident_kb(self.client.process.pid, "VmHWM")
        written = self.stderr_bytes()[offset:]
        what = "%d bytes of flood, answered %.1f s after it" % (sent, caught_up)
        self.assertGreater(sent, 0)
        self.assertLessEqual(len(written), FLOOD_STDERR_BYTES, what)
        lines = written.decode("latin-1").splitlines()
        self.assertEqual([line for line in lines if not allowed(line)], [], what)
        self.assertLessEqual(peak_kb - start_kb, FLOOD_GROWTH_KB,
                             "%s: resident %d KB at the start, at most %d KB" % (what, start_kb, peak_kb))

    def test_bare_crs_warn_within_the_limits(self):
        empty = unknown(0)
        self.assert_flood_bounded(BARE_CRS, lambda line: line == empty or LEFT_OUT.fullmatch(line))

    def test_silent_lines_write_nothing(self):
        self.assert_flood_bounded(SILENT_LINES, lambda line: False)

    def test_the_server_leaving_during_a_flood_is_fatal(self):
        self.server.flood(SILENT_LINES, CLOSING_FLOOD_SECONDS)
        self.server.close()
        # What the sockets still held is carried out first.
        self.assertEqual(self.client.wait_exit(FLOOD_TIMEOUT), 1, self.client.describe())
        stderr = self.stderr_bytes().decode("latin-1")
        self.assertEqual(stderr.splitlines()[-1], RECEIVE_FATAL)
        self.assertEqual(FORBIDDEN.findall(stderr), ["FATAL"], stderr[-2000:])


class BurstPastTheBoundTest(HostileCase):
    """A burst of honest lines larger than the receive queue holds arrives
    whole and in order, over as many frames as it takes."""

    RC = {"debug": 1}

    def test_every_line_of_the_burst_is_carried_out_in_order(self):
        texts = [str(n) for n in range(HONEST_BURST)]
        self.server.send_raw(encode(["54 %d Ann %s" % (HONEST_ID, text) for text in texts]))
        head = "id=%d name=Ann str=" % HONEST_ID
        self.client.wait_stderr("DEBUG: %s%s\n" % (head, texts[-1]), FLOOD_TIMEOUT)
        said = [line[len(head):] for line in self.client.debug_lines() if line.startswith(head)]
        self.assertEqual(len(said), HONEST_BURST)
        self.assertTrue(said == texts, "the lines came out of order")
        self.probe()


if __name__ == "__main__":
    unittest.main()
