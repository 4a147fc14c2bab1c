"""test_recording.py -- a session recorded and played back: the same last picture, warnings and map requests; a changed server line diverges; a cut recording plays to its cut; the recorded workload at speed 0; malformed recordings and misused options refused."""
import os
import time

import screen
from harness import rc_text
from recording import DIFFERS, ENDED, HEADER, ReplayCase, records, warnings
from world import (HILLTOP, NORTH, PLAYER_ID, TIME_COLOURS, VIEW_BOX, WINDOW_SIZE, WORLD_RC,
                   MapModel, WorldSession, is_white)

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "busy-walk.rec")
# Generous: a replay at speed 1 lasts as long as the session did.
REPLAY_TIMEOUT = 120
PICTURE_TIMEOUT = 30

# Two pictures of the same world differ only where rounding does: a channel
# may be a little off in a few pixels, never more.
CHANNEL_TOLERANCE = 8
DIFFERENT_PIXELS_MAX = 0.002
COLOUR_TOLERANCE = 3

# The workload's replay at speed 0 draws a small window, so that the frames'
# drawing does not hide what is measured: the pace at which lines are handed on.
WORKLOAD_WINDOW = (160, 120)
WORKLOAD_FRACTION_MAX = 0.5


def different_fraction(one, other, box=VIEW_BOX):
    """The share of the box's pixels in which the two pictures differ by more than the tolerance."""
    different = sum(1 for (x, y, colour) in one.pixels(box)
                    if not screen.near(colour, other.pixel(x, y), CHANNEL_TOLERANCE))
    x0, y0, x1, y1 = box
    return different / ((x1 - x0) * (y1 - y0))


class RecordAndReplayTest(ReplayCase):

    def record_session(self, recording):
        """A world session recorded: the player placed and its rings answered,
        an object that speaks, two lines that warn and a new time of day.
        Returns the last picture, a picture before the last lines (which must
        differ from it), the warnings and the map requests."""
        session = WorldSession(self, args=["--record", recording])
        requests = session.enter()
        before = session.screenshot()
        x, y = HILLTOP
        session.send("55 20 %r %r 0.0 rock.ac" % (x, y + 40), "54 20 Rocky hello there",
                     "99 no such command", "50 999 1.0 2.0 3.0", "56 10")
        sky = TIME_COLOURS[10]
        last = session.wait_screen(
            lambda shot: shot.count(is_white, VIEW_BOX) > 0 and screen.near(shot.pixel(300, 40), sky, COLOUR_TOLERANCE),
            "the label under the sky of time 10")
        session.client.wait_stderr("WARNING: Object 999 not found!")
        recorded_warnings = warnings(session.client.stderr())
        # Killed, as a crash would end it: the recording is whole all the same.
        session.close()
        return last, before, recorded_warnings, requests

    def test_a_recorded_session_plays_back_to_the_same_end(self):
        recording = self.path("session.rec")
        last, before, recorded_warnings, requests = self.record_session(recording)
        self.assertEqual(recorded_warnings, ["WARNING: Unknown protocol command received: 0x63",
                                             "WARNING: Object 999 not found!"])
        # The control: the comparison tells the world before the last lines from the one after.
        self.assertGreater(different_fraction(before, last), 10 * DIFFERENT_PIXELS_MAX)
        written = records(recording)
        answers = [text for kind, _, text in written if kind == "S"]
        self.assertEqual(answers, ["50 %.6f %.6f %.6f" % (HILLTOP[0], HILLTOP[1], NORTH)] + requests)
        times = [time_ms for _, time_ms, _ in written]
        self.assertEqual(times, sorted(times))
        server_lines = sum(1 for kind, _, _ in written if kind == "R")

        with self.subTest("played at speed 1: the same last picture, and the window stays"):
            client = self.replay(recording)
            window = self.wait_window(client, WINDOW_SIZE)
            ended = client.wait_stdout(ENDED, REPLAY_TIMEOUT)
            self.assertEqual(int(ended.group(1)), server_lines)
            # The frames after the end draw the same; the X server may take a moment to show them.
            shown, shot = screen.wait_picture(
                self.xvfb.display, window, lambda s: different_fraction(s, last) <= DIFFERENT_PIXELS_MAX,
                PICTURE_TIMEOUT, client.running)
            self.assertTrue(shown, "the replay's last picture differs from the recorded one in %s of its "
                            "pixels\n%s" % ("%.1f %%" % (100 * different_fraction(shot, last)) if shot else "all",
                                            client.describe()))
            self.assertTrue(client.running(), client.describe())
            self.assertEqual(warnings(client.stderr()), recorded_warnings)
            client.cleanup()

        with self.subTest("played at speed 0 with --replay-exit: status 0, the same warnings"):
            client = self.replay(recording, "--replay-speed", "0", "--replay-exit")
            self.assertEqual(client.wait_exit(REPLAY_TIMEOUT), 0, client.describe())
            self.assertEqual(warnings(client.stderr()), recorded_warnings)
            self.assertEqual(int(ENDED.search(client.stdout()).group(1)), server_lines)

        with self.subTest("the player's move altered: the map requests differ"):
            moved = "50 %d %r %r %r" % (PLAYER_ID, HILLTOP[0], HILLTOP[1], NORTH)
            elsewhere = (HILLTOP[0] + 2048, HILLTOP[1])
            with open(recording, encoding="latin-1") as stream:
                text = stream.read()
            self.assertEqual(text.count(" %s\n" % moved), 1)
            altered = self.path("altered.rec")
            with open(altered, "w", encoding="latin-1") as stream:
                stream.write(text.replace(" %s\n" % moved, " 50 %d %r %r %r\n" % (
                    PLAYER_ID, elsewhere[0], elsewhere[1], NORTH)))
            # The first request that differs is the first difference: the player's place repeated is the same.
            sent, recorded = next((one, other) for one, other in zip(MapModel().update_lods(*elsewhere), requests)
                                  if one != other)
            client = self.replay(altered, "--replay-speed", "0", "--replay-exit")
            self.assertEqual(client.wait_exit(REPLAY_TIMEOUT), 1, client.describe())
            # Reported once, when it happens; the replay goes on to its end.
            self.assertEqual(warnings(client.stderr()), ['%s: sent "%s", recorded "%s".' % (DIFFERS, sent, recorded)]
                             + recorded_warnings)

        with self.subTest("cut in the middle of a line: played up to the cut"):
            with open(recording, "rb") as stream:
                data = stream.read()
            cut_at = data.index(b" 50 999 1.0 2.0 3.0\n") + 5
            cut = self.path("cut.rec")
            with open(cut, "wb") as stream:
                stream.write(data[:cut_at])
            client = self.replay(cut, "--replay-speed", "0", "--replay-exit")
            self.assertEqual(client.wait_exit(REPLAY_TIMEOUT), 0, client.describe())
            self.assertEqual(warnings(client.stderr()), recorded_warnings[:1])
            whole = sum(1 for kind, _, _ in records(cut) if kind == "R")
            self.assertEqual(int(ENDED.search(client.stdout()).group(1)), whole)


class WorkloadTest(ReplayCase):

    def test_the_recorded_workload_at_speed_0_ends_in_a_fraction_of_its_time(self):
        written = records(FIXTURE)
        recorded_seconds = written[-1][1] / 1000
        self.assertGreater(recorded_seconds, 50)
        server_lines = sum(1 for kind, _, _ in written if kind == "R")
        rc = rc_text(nomouse=1, nomenu=1, fps_max=0, screen_width=WORKLOAD_WINDOW[0],
                     screen_height=WORKLOAD_WINDOW[1], bpp=24)
        started = time.monotonic()
        client = self.replay(FIXTURE, "--replay-speed", "0", "--replay-exit", rc=rc)
        self.assertEqual(client.wait_exit(REPLAY_TIMEOUT), 0, client.describe())
        seconds = time.monotonic() - started
        # Every map request of the walk was sent again, as recorded.
        self.assertNotIn(DIFFERS, client.stderr())
        self.assertEqual(int(ENDED.search(client.stdout()).group(1)), server_lines)
        self.assertLess(seconds, WORKLOAD_FRACTION_MAX * recorded_seconds)


class RefusalTest(ReplayCase):

    def test_a_malformed_recording_is_refused_naming_the_line(self):
        def refused(line, what):
            return "FATAL ERROR: The recording %s cannot be replayed: line %d %s." % (
                os.path.join(self.folder, "bad.rec"), line, what)
        # (case, the file's contents, the message)
        cases = [
            ("no header", "R 0 52 7\n", refused(1, 'is not "ormel recording 1"')),
            ("another version", "ormel recording 2\nR 0 52 7\n", refused(1, 'is not "ormel recording 1"')),
            ("the header and more after a NUL", "ormel recording 1\0junk\nR 0 52 7\n",
             refused(1, 'is not "ormel recording 1"')),
            ("a time going back", HEADER + "R 10 52 7\nR 9 56 3\n", refused(3, "has a time before the line above it")),
            ("a time that is no number", HEADER + "R soon 52 7\n", refused(2, "has no time in milliseconds")),
            ("a time past 100 days", HEADER + "R 8640000001 52 7\n", refused(2, "has a time past the longest recording")),
            ("a kind of its own", HEADER + "R 0 52 7\nX 1 52 7\n", refused(3, "has no kind R, S, U, L or C")),
            ("a raw control byte", HEADER + "R 0 54 7 a\tb\n", refused(2, "has a byte that the recorder writes escaped")),
            ("a bad escape", HEADER + "R 0 54 7 \\q\n", refused(2, "has a bad escape")),
            ("a line over the limit", HEADER + "R 0 " + "5" * 300000 + "\n", refused(2, "is longer than the longest record")),
        ]
        for name, contents, message in cases:
            with self.subTest(name):
                with open(self.path("bad.rec"), "w", encoding="latin-1") as stream:
                    stream.write(contents)
                self.assert_refused(["--replay", self.path("bad.rec")], message)
        with self.subTest("no such file"):
            missing = self.path("missing.rec")
            self.assert_refused(["--replay", missing],
                                "FATAL ERROR: Could not open the recording %s: No such file or directory." % missing)

    def test_misused_options_are_refused(self):
        # (arguments, the message, the exit status: 2 for a command line the client cannot take)
        cases = [
            (["--replay"], "ormel: --replay needs a FILE after it.", 2),
            (["--replay", FIXTURE, "--replay-speed", "fast"],
             'ormel: --replay-speed takes a number of 0 or more, not "fast".', 2),
            (["--replay", FIXTURE, "--replay-speed", "-1"],
             'ormel: --replay-speed takes a number of 0 or more, not "-1".', 2),
            (["--replay", FIXTURE, "--replay-speed", "inf"],
             'ormel: --replay-speed takes a number of 0 or more, not "inf".', 2),
            (["--replay-exit"], "ormel: --replay-speed and --replay-exit go with --replay.", 2),
            (["--record", self.path("x.rec"), "--replay", FIXTURE],
             "ormel: --record and --replay do not go together: a replay has no connection to record.", 2),
            (["--record", "/nonexistent-folder/x.rec"],
             "FATAL ERROR: Could not create the recording /nonexistent-folder/x.rec: No such file or directory.", 1),
        ]
        for args, message, status in cases:
            with self.subTest(args=args):
                self.assert_refused(args, message, status=status)
