"""test_chat_log.py -- chat_log end to end: every line of speech in the file with its date and time, kept across a restart, rotated once at its bound."""
import os
import re
import time
import unittest

from harness import ClientTestCase, Session, wait_until
from xinput import XInput

WINDOW_SIZE = (640, 480)
LOG = "chat.log"
LOG_RC = {"nomouse": 1, "chat_log": LOG, "screen_width": WINDOW_SIZE[0],
          "screen_height": WINDOW_SIZE[1], "bpp": 24}
STAMPED = re.compile(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (.*)")
# The bound the client rotates the log at (CHAT_LOG_SIZE_LIMIT).
LOG_LIMIT = 1024 * 1024
# Lines of about a kilobyte (under the 999 characters a line of speech
# keeps): a little more than one file's worth.
LONG_TEXT = "x" * 980
LONG_LINES = 1100
LOG_TIMEOUT = 60
INSIDE = (320, 200)
PLAYER_ID = 7


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as log:
        return log.read().decode("latin-1").splitlines()


class ChatLogTest(ClientTestCase):

    def wait_lines(self, client, count, files=(LOG,)):
        """The lines of the files, oldest file first, once they hold `count`."""
        paths = [client.path(name) for name in files]
        if not wait_until(lambda: sum(len(read_lines(p)) for p in paths) >= count, LOG_TIMEOUT,
                          client.running):
            self.fail("the log holds %d lines, not %d\n%s" % (
                sum(len(read_lines(p)) for p in paths), count, client.describe()))
        return [line for p in paths for line in read_lines(p)]

    def assertStamped(self, lines, texts, since, until):
        """Each line is "YYYY-MM-DD HH:MM:SS TEXT", stamped between the two times."""
        self.assertEqual(len(lines), len(texts), lines)
        for line, text in zip(lines, texts):
            stamped = STAMPED.fullmatch(line)
            self.assertIsNotNone(stamped, line)
            self.assertEqual(stamped.group(2), text)
            said = time.mktime(time.strptime(stamped.group(1), "%Y-%m-%d %H:%M:%S"))
            self.assertGreaterEqual(said, int(since))
            self.assertLessEqual(said, until)

    def test_every_line_is_kept_with_its_time_also_across_a_restart(self):
        earlier = "2020-01-02 03:04:05 Old: said in a run before\n"
        since = time.time()
        with Session(self, WINDOW_SIZE, files={LOG: earlier}, **LOG_RC) as session:
            session.send("54 1 Ann hello", "54 2 Bob \x1b[31mred\x07 and \x7f", "54 3 Cy fine")
            lines = self.wait_lines(session.client, 4)
            self.assertEqual(lines[0], earlier.rstrip("\n"))
            # No byte that a terminal would act on reaches the file.
            self.assertStamped(lines[1:], ["Ann: hello", "Bob: ?[31mred? and ?", "Cy: fine"], since, time.time())

            # The line said just before x is in the file when the client has ended.
            session.send("52 %d" % PLAYER_ID, "55 %d 100 200 0 player.ac" % PLAYER_ID, "54 1 Ann bye")
            self.assertEqual(session.server.read_line(), "50 100.000000 200.000000 0.000000")
            keys = XInput(self.xvfb.display)
            keys.move(*INSIDE)
            keys.key("x")
            self.assertEqual(session.client.wait_exit(), 0, session.client.describe())
            kept = read_lines(session.client.path(LOG))
        self.assertEqual(len(kept), 5, kept)
        self.assertStamped(kept[4:], ["Ann: bye"], since, time.time())

        # The next run appends to what the last one left.
        again = time.time()
        with Session(self, WINDOW_SIZE, files={LOG: "\n".join(kept) + "\n"}, **LOG_RC) as session:
            session.send("54 4 Di back again")
            lines = self.wait_lines(session.client, 6)
            self.assertEqual(lines[:5], kept)
            self.assertStamped(lines[5:], ["Di: back again"], again, time.time())

    def test_the_log_is_rotated_once_at_its_bound(self):
        # An older rotation goes when the log is rotated again.
        files = {LOG + ".1": "2020-01-02 03:04:05 Old: the rotation before\n"}
        with Session(self, WINDOW_SIZE, files=files, **LOG_RC) as session:
            said = ["%04d %s" % (n, LONG_TEXT) for n in range(LONG_LINES)]
            session.send(*["54 1 Ann " + text for text in said])
            lines = self.wait_lines(session.client, LONG_LINES, (LOG + ".1", LOG))
            logged = [STAMPED.fullmatch(line).group(2) for line in lines]
            # Compared whole, a difference of lines this long would take minutes to print.
            wrong = next((n for n, text in enumerate(said) if logged[n] != "Ann: " + text), None)
            self.assertIsNone(wrong, "line %s: %r" % (wrong, wrong is not None and logged[wrong][:40]))
            self.assertEqual(len(logged), LONG_LINES)
            rotated = os.path.getsize(session.client.path(LOG + ".1"))
            line_size = len(lines[0]) + 1
            # Full up to the line that would have taken it past the bound.
            self.assertLessEqual(rotated, LOG_LIMIT)
            self.assertGreater(rotated, LOG_LIMIT - line_size)
            self.assertLess(os.path.getsize(session.client.path(LOG)), LOG_LIMIT)
            # Made by the client, for its user alone.
            for name in (LOG, LOG + ".1"):
                self.assertEqual(os.stat(session.client.path(name)).st_mode & 0o777, 0o600, name)
            self.assertNotIn("WARNING", session.client.stderr())


if __name__ == "__main__":
    unittest.main()
