"""test_frame_budget.py -- the frame's time budget for the server's lines: a long burst of costly player moves between two far places is carried out whole and in order while frames keep coming."""
import unittest

from framesummary import FRAMES_DEBUG, summaries, wait_summary
from harness import ClientTestCase, sanitized, wait_until
from hostile import MARK_LINE, MARK_WARNING
from world import HILLTOP, NORTH, PLAYER_ID, MapModel, WorldSession, cache_files

# Far enough that the rings of the one place and the other share no tile:
# each move frees the terrain of one and builds the other's from the cache.
FAR_PLACE = (HILLTOP[0] + 300000.5, HILLTOP[1] + 200000.25)
# The burst's last move goes to a third place, without cache files: its map
# requests say that the player ended there.
LAST_PLACE = (HILLTOP[0] - 400000.5, HILLTOP[1] + 500000.25)
# About 10 ms each here on a loaded machine, so minutes of work; the
# sanitized client takes about six times as long for each, and the same
# path's memory safety is shown by fewer.
MOVES = 1000 if sanitized() else 20000
# A frame takes lines for 40 ms and then draws. A move in the sanitized
# client alone costs more than the budget (60 ms seen, more under load):
# there a frame is one move and the drawing.
GAP_MAX_MS = 500 if sanitized() else 100
# The whole burst, on a machine loaded by other tests (ctest gives the case 1200 s).
BURST_TIMEOUT = 1000


class FrameBudgetTest(ClientTestCase):

    def test_frames_keep_coming_through_a_burst_of_costly_moves(self):
        with WorldSession(self, files=cache_files(HILLTOP, FAR_PLACE), debug=FRAMES_DEBUG) as session:
            session.place_player(HILLTOP[0], HILLTOP[1], NORTH)
            # Once there and back first: the first look into the cache lists
            # the folder and reads the files from the disk, a cost of its own.
            moves = [FAR_PLACE, HILLTOP]
            session.send(*("50 %d %r %r %r" % (PLAYER_ID, x, y, NORTH) for x, y in moves))
            session.sync()
            # The frame of those two moves counts in the summary after it: the burst's start after that.
            before = wait_summary(session.client, lambda summary: True, len(summaries(session.client))) + 1
            marks = session.stderr_lines().count(MARK_WARNING)
            burst = [FAR_PLACE, HILLTOP] * (MOVES // 2) + [LAST_PLACE]
            session.server.send_raw("".join("50 %d %r %r %r\r\n" % (PLAYER_ID, x, y, NORTH)
                                            for x, y in burst).encode() + (MARK_LINE + "\r\n").encode())
            if wait_until(lambda: session.stderr_lines().count(MARK_WARNING) > marks, BURST_TIMEOUT,
                          session.client.running) is None:
                self.fail("the burst was not carried out within %ss\n%s"
                          % (BURST_TIMEOUT, session.client.describe()[-5000:]))
            # The summary of the second in which the burst ended.
            last = wait_summary(session.client, lambda summary: True, len(summaries(session.client)))
            during = summaries(session.client)[before:last + 1]
            self.assertGreaterEqual(sum(summary.lines for summary in during), len(burst) + 1)
            # Minutes of moves, not one frame's worth: frames came all along.
            self.assertGreater(len(during), 3, during)
            gaps = [summary.longest_gap_ms for summary in during]
            self.assertLessEqual(max(gaps), GAP_MAX_MS, "the longest gaps a second: %s" % gaps)
            # Whole and in order: the only lines the client sent are the last place's requests.
            expected = MapModel().update_lods(*LAST_PLACE)
            self.assertEqual([session.server.read_line() for _ in expected], expected)


if __name__ == "__main__":
    unittest.main()
