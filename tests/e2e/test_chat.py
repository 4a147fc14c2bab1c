"""test_chat.py -- the chat history end to end: the last lines of speech in yellow above the entry line, the newest at the bottom, each for its time; chat_lines."""
import time
import unittest

import screen
from harness import ClientTestCase, Session
from world import COLOUR_TOLERANCE, TIME_COLOURS

WINDOW_SIZE = (640, 480)
CHAT_RC = {"nomouse": 1, "screen_width": WINDOW_SIZE[0], "screen_height": WINDOW_SIZE[1], "bpp": 24}
YELLOW = (255, 255, 0)
WHITE = (255, 255, 255)
# Below the menu bar, above the entry line (which stands on rows 25 to 50 from the bottom).
CHAT_BOX = (0, 30, WINDOW_SIZE[0], WINDOW_SIZE[1] - 51)
# Rows of one line of text are never further apart than this; two lines are.
BAND_GAP = 3
LINE_SECONDS = 30
# Between the first speaker and the other two, so that the first line goes alone.
SPEAKER_GAP = 10
PICTURE_TIMEOUT = 60
# Three speakers, each line of another width; none of them is an object here:
# the history takes speech from those out of reach too.
SPEECH = ["54 1 Ann hi", "54 2 Bob hello there, a good day to you", "54 3 Cy fine thanks"]
# A pixel of the cleared background.
BACKGROUND = (320, 200)


def bands(shot):
    """The lines of the history as drawn, top first: (top row, bottom row,
    rightmost column) of each run of rows with yellow in them."""
    right = {}
    for x, y, colour in shot.pixels(CHAT_BOX):
        if colour == YELLOW:
            right[y] = max(right.get(y, 0), x)
    found = []
    for y in sorted(right):
        if found and y <= found[-1][1] + BAND_GAP:
            top, _, widest = found[-1]
            found[-1] = (top, y, max(widest, right[y]))
        else:
            found.append((y, y, right[y]))
    return found


class ChatHistoryTest(ClientTestCase):

    def wait_bands(self, session, count, what, timeout=PICTURE_TIMEOUT):
        shown, shot = screen.wait_picture(self.xvfb.display, session.window,
                                          lambda s: len(bands(s)) == count, timeout,
                                          session.client.running)
        if not shown:
            self.fail("%s: %d lines in the history, not %d\n%s" % (
                what, len(bands(shot)) if shot else -1, count, session.client.describe()))
        return shot

    def test_the_last_lines_stay_their_time_the_newest_at_the_bottom(self):
        with Session(self, WINDOW_SIZE, **CHAT_RC) as session:
            session.send(SPEECH[0])
            first_said = time.monotonic()
            [first] = bands(self.wait_bands(session, 1, "the first line"))
            # The gap the case is about, not a wait for the client.
            time.sleep(max(0.0, first_said + SPEAKER_GAP - time.monotonic()))
            session.send(*SPEECH[1:])
            others_said = time.monotonic()
            shot = self.wait_bands(session, 3, "three lines")
            top, middle, bottom = bands(shot)
            # The oldest on top, Bob's long line in the middle, the newest at the bottom.
            self.assertEqual(top[2], first[2])
            self.assertGreater(middle[2], bottom[2])
            self.assertGreater(bottom[2], top[2])
            self.assertEqual(shot.count(lambda c: c == WHITE, CHAT_BOX), 0, "the history is not white")

            shot = self.wait_bands(session, 2, "the first line gone", LINE_SECONDS + PICTURE_TIMEOUT)
            self.assertGreaterEqual(time.monotonic() - first_said, LINE_SECONDS)
            # The two others stay where they were.
            self.assertEqual(bands(shot), [middle, bottom])
            self.wait_bands(session, 0, "every line gone", LINE_SECONDS + PICTURE_TIMEOUT)
            self.assertGreaterEqual(time.monotonic() - others_said, LINE_SECONDS)

    def test_chat_lines_sets_how_many_lines_show(self):
        noon = TIME_COLOURS[20]
        for lines in (0, 2):
            with self.subTest(chat_lines=lines), Session(self, WINDOW_SIZE, chat_lines=lines,
                                                         **CHAT_RC) as session:
                # The time of day after the speech: once its colour shows, the speech is handled.
                session.send(*SPEECH, "56 20")
                handled, shot = screen.wait_picture(
                    self.xvfb.display, session.window,
                    lambda s: screen.near(s.pixel(*BACKGROUND), noon, COLOUR_TOLERANCE),
                    PICTURE_TIMEOUT, session.client.running)
                self.assertTrue(handled, session.client.describe())
                shown = bands(shot)
                self.assertEqual(len(shown), lines, shown)
                if lines == 2:
                    # The newest two: Bob's long line above Cy's.
                    self.assertGreater(shown[0][2], shown[1][2])


if __name__ == "__main__":
    unittest.main()
