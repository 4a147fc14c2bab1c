"""test_churn.py -- objects and speech labels made, drawn, changed and removed for hundreds of rounds while the player moves over seen ground: flat memory, no warning, the client still answering."""
import unittest

import screen
from harness import START_TIMEOUT, ClientTestCase, sanitized
from watch import StderrFollower
from world import HILLTOP, LABEL_BOX, LABEL_PIXELS_MIN, PLAYER_ID, WorldSession, is_white

MODELS = ["tree.ac", "rock.ac", "bee.ac", "house.ac", "player.ac"]
OBJECTS_PER_ROUND = 24
FIRST_ID = 1000
# Speech of every length that matters: short, a wrapped line or two, many lines.
SAYINGS = ["hi", "a label of one line only",
           "a label long enough to wrap onto a second line in a window this narrow, and on",
           " ".join(["a very long speech of many words"] * 10)]
# The player steps between four places of the tile it entered on: the rings of
# detail stay where they are, so no map data is asked for.
PLAYER_PLACES = [(0, 0), (30, 0), (30, 30), (0, 30)]
# Each round makes and frees 24 objects with their transforms, label widgets
# and label texts, and the models no other object holds; each new text is
# wrapped into a new one. Left to itself the C library's allocator keeps up to
# a few MB of freed memory (its trim threshold follows the largest block it last unmapped),
# and resident memory read right after a round swings by 2.5 MB; with both
# thresholds fixed at 128 kB freed memory goes back at once, and after a few
# empty frames the buffers of the frames that drew the objects are gone too.
# So the reading is the lowest value after the rounds of a window of 50, each
# followed by empty frames, after a warm-up and again 950 rounds later.
# Measured here with 900 rounds between the windows: the second reading from
# 8 kB below to 1.7 MB above the first (10 runs, four to six side by side,
# fuzzers running beside them), and 7.7 to 9.4 MB above it with a leak of 256
# bytes an object put in on purpose. At 300 rounds they came close (2.5 MB
# seen once without the leak on a loaded machine, 2.8 MB with it): the
# allocator's swing does not grow with the rounds, a leak does. The bound of 4 MB lies
# between them with room on both sides.
ALLOCATOR_TUNING = "glibc.malloc.trim_threshold=131072:glibc.malloc.mmap_threshold=131072"
WARM_ROUNDS = 20
WINDOW_ROUNDS = 50
BETWEEN_ROUNDS = 900
# Sanitized, memory is not bounded (freed memory waits in quarantine) and the
# client is slower: fewer rounds still take the sanitizer down every path.
SANITIZED_BETWEEN_ROUNDS = 50
SETTLE_FRAMES = 3
GROWTH_LIMIT_KB = 4096
SYNC_TIMEOUT = 120
PROBE_ID = 9001
PROBE_ANSWER = "50 100.000000 200.000000 0.000000"


def object_id(round_number, index):
    return FIRST_ID + round_number * OBJECTS_PER_ROUND + index


def round_lines(round_number, player_x, player_y):
    """The two blocks of one round: the objects made, drawn in a frame of their
    own, then changed and removed."""
    made, removed = ["50 %d %r %r 0.0" % (PLAYER_ID, player_x, player_y)], []
    for index in range(OBJECTS_PER_ROUND):
        number = object_id(round_number, index)
        # In front of the camera behind the player, which looks north.
        x = player_x + (index % 6) * 12 - 30
        y = player_y + 20 + (index // 6) * 15
        made.append("55 %d %r %r %d.0 %s" % (number, x, y, index * 15, MODELS[index % len(MODELS)]))
        made.append("54 %d Speaker%d %s" % (number, index, SAYINGS[index % len(SAYINGS)]))
        if index % 2:
            made.append("50 %d %r %r 90.0" % (number, x + 1, y + 1))
        if index % 3 == 0:
            made.append("223 %d" % number)
            removed.append("54 %d Speaker%d %s" % (number, index, SAYINGS[(index + 1) % len(SAYINGS)]))
        removed.append("53 %d" % number)
    return made, removed


class ChurnTest(ClientTestCase):

    def start_connected(self, files=None, env=None, **options):
        return super().start_connected(files, dict(env or {}, GLIBC_TUNABLES=ALLOCATOR_TUNING),
                                       **options)

    def send_block(self, session, lines, mark):
        """Sends the lines at once and a mark after them; returns once the client has carried them out."""
        # Object 0 does not exist: the speech gives only its debug line.
        lines = lines + ["54 0 churn %s" % mark]
        session.server.send_raw(("\r\n".join(lines) + "\r\n").encode())
        self.follower.wait_for("DEBUG: id=0 name=churn str=%s" % mark, SYNC_TIMEOUT,
                               session.client.running)

    def churn(self, session, first, count):
        """Churns `count` rounds from number `first`."""
        for round_number in range(first, first + count):
            dx, dy = PLAYER_PLACES[round_number % len(PLAYER_PLACES)]
            made, removed = round_lines(round_number, HILLTOP[0] + dx, HILLTOP[1] + dy)
            self.send_block(session, made, "made %d" % round_number)
            self.send_block(session, removed, "removed %d" % round_number)

    def lowest_resident_kb(self, session, first, count):
        """Churns `count` rounds from number `first`, each followed by empty
        frames; returns the lowest resident memory read after one."""
        lowest = None
        for round_number in range(first, first + count):
            self.churn(session, round_number, 1)
            for frame in range(SETTLE_FRAMES):
                self.send_block(session, [], "settled %d %d" % (round_number, frame))
            resident = session.client.resident_kb()
            lowest = resident if lowest is None else min(lowest, resident)
        return lowest

    def test_objects_and_labels_churn_in_flat_memory(self):
        session = WorldSession(self)
        session.enter()
        self.follower = StderrFollower(session.client.stderr_path)

        # The control: the churned labels are drawn, so their frames' work is measured too.
        made, removed = round_lines(0, *HILLTOP)
        self.send_block(session, made, "shown")
        shown, shot = screen.wait_picture(
            self.xvfb.display, session.window,
            lambda s: s.count(is_white, LABEL_BOX) >= LABEL_PIXELS_MIN, START_TIMEOUT,
            session.client.running)
        self.assertTrue(shown, "no label drawn: %s" % (shot and shot.count(is_white, LABEL_BOX)))
        self.send_block(session, removed, "hidden")

        self.churn(session, 1, WARM_ROUNDS)
        rounds = 1 + WARM_ROUNDS
        warm_kb = self.lowest_resident_kb(session, rounds, WINDOW_ROUNDS)
        between = SANITIZED_BETWEEN_ROUNDS if sanitized() else BETWEEN_ROUNDS
        self.churn(session, rounds + WINDOW_ROUNDS, between)
        rounds += WINDOW_ROUNDS + between
        end_kb = self.lowest_resident_kb(session, rounds, WINDOW_ROUNDS)
        rounds += WINDOW_ROUNDS

        # The player's moves asked for nothing: the first line since is the probe's answer.
        session.send("52 %d" % PROBE_ID, "55 %d 100 200 0 player.ac" % PROBE_ID)
        self.assertEqual(session.server.read_line(), PROBE_ANSWER)
        self.follower.new_lines()
        self.assertEqual(self.follower.warnings, [], session.client.describe()[-3000:])
        lines = session.client.debug_lines()
        churned = rounds * OBJECTS_PER_ROUND
        # Every object churned was made and is gone again; the players (the
        # probe's included) are left.
        self.assertEqual((lines.count("Object constructor"), lines.count("Object destructor")),
                         (churned + 2, churned))
        if not sanitized():
            self.assertLess(end_kb - warm_kb, GROWTH_LIMIT_KB,
                            "the floor of resident memory was %d kB after the warm-up and "
                            "%d kB %d rounds later" % (warm_kb, end_kb, between + WINDOW_ROUNDS))


if __name__ == "__main__":
    unittest.main()
