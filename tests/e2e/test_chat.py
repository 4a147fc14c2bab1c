"""test_chat.py -- the chat history end to end: the last lines of speech in yellow above the entry line, the newest at the bottom, each for its time; chat_lines; Page Up and Down through chat_scrollback lines with the mark; drawn under the About dialog."""
import re
import time
import unittest

import screen
from harness import ClientTestCase, Session, wait_until
from menubar import HELP, MenuBar, choose_first_entry, dialog_box
from world import COLOUR_TOLERANCE, TIME_COLOURS, YELLOW, text_bands
from xinput import XInput

WINDOW_SIZE = (640, 480)
CHAT_RC = {"nomouse": 1, "screen_width": WINDOW_SIZE[0], "screen_height": WINDOW_SIZE[1], "bpp": 24}
WHITE = (255, 255, 255)
# Below the menu bar, above the entry line (which stands on rows 25 to 50 from the bottom).
CHAT_BOX = (0, 30, WINDOW_SIZE[0], WINDOW_SIZE[1] - 51)
LINE_SECONDS = 30
# Between the first speaker and the other two, so that the first line goes alone.
SPEAKER_GAP = 10
PICTURE_TIMEOUT = 60
# Three speakers, each line of another width; none of them is an object here:
# the history takes speech from those out of reach too.
SPEECH = ["54 1 Ann hi", "54 2 Bob hello there, a good day to you", "54 3 Cy fine thanks"]
# A pixel of the cleared background.
BACKGROUND = (320, 200)
# The mark above the rows while they are scrolled back: (1, 0.5, 0).
def is_orange(colour):
    return colour[0] > 200 and 100 < colour[1] < 160 and colour[2] < 50
SCROLL_RC = {"controls": "modern", "chat_scrollback": 200, "debug": 1}
SAID, KEPT, ROWS = 300, 200, 5
# Pages enough to reach the oldest line kept, and more.
PAGES_BACK = 45
# Keys reach the window under the pointer.
INSIDE = (320, 200)
SCROLL_TIMEOUT = 60
SCROLLED = re.compile(r"DEBUG: Chat history scrolled back (\d+) lines: (.*)")
NEWEST = "DEBUG: Chat history shows the newest lines"
# The most of the dialog's box left black once it is drawn (its text is black).
DIALOG_OPEN_MOST = 0.05
# Yellow, also as the dialog's grey over it would blend it.
def is_yellowish(colour):
    return colour[0] > 200 and colour[1] > 200 and colour[2] < 200


def bands(shot):
    """The lines of the history as drawn, top first."""
    return text_bands(shot, CHAT_BOX, YELLOW)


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


class ScrollbackTest(ClientTestCase):

    def scroll_lines(self, client):
        """The scrolling debug lines so far: (lines back, the top row's text), or None for the newest."""
        found = []
        for line in client.stderr().splitlines():
            scrolled = SCROLLED.match(line)
            if scrolled:
                found.append((int(scrolled.group(1)), scrolled.group(2)))
            elif line == NEWEST:
                found.append(None)
        return found

    def press(self, session, keys, key, count, what):
        """Presses the key `count` times; waits until the client has scrolled for each."""
        before = len(self.scroll_lines(session.client))
        keys.key(*[key] * count)
        if not wait_until(lambda: len(self.scroll_lines(session.client)) == before + count,
                          SCROLL_TIMEOUT, session.client.running):
            self.fail("%s: %d scrolls, not %d\n%s" % (what, len(self.scroll_lines(session.client)) - before,
                                                      count, session.client.describe()))
        return self.scroll_lines(session.client)[before:]

    def test_page_up_reaches_back_to_the_oldest_line_kept_and_page_down_returns(self):
        with Session(self, WINDOW_SIZE, **SCROLL_RC, **CHAT_RC) as session:
            keys = XInput(self.xvfb.display)
            keys.move(*INSIDE)
            session.send(*["54 1 Ann line %d" % n for n in range(1, SAID + 1)], "50 9001 1.0 2.0 3.0")
            session.client.wait_stderr("WARNING: Object 9001 not found!")
            shot = screen.capture(self.xvfb.display, session.window)
            self.assertEqual(shot.count(is_orange, CHAT_BOX), 0, "a mark before any scrolling")

            # A page of rows each, from the newest five up to line 101, the
            # oldest of the 200 kept, and no further.
            oldest = SAID - KEPT + 1
            expected = []
            for page in range(1, PAGES_BACK + 1):
                back = min(page * ROWS, KEPT - ROWS)
                expected.append((back, "Ann: line %d" % (SAID - back - ROWS + 1)))
            self.assertEqual(self.press(session, keys, "Prior", PAGES_BACK, "Page Up"), expected)
            self.assertEqual(expected[-1], (KEPT - ROWS, "Ann: line %d" % oldest))
            shot = self.wait_bands_and_mark(session, True)

            # Page Down comes back the same way, and past the first page to the newest.
            pages = (KEPT - ROWS) // ROWS
            forward = [(back, "Ann: line %d" % (SAID - back - ROWS + 1))
                       for back in range(KEPT - 2 * ROWS, 0, -ROWS)] + [None]
            self.assertEqual(self.press(session, keys, "Next", pages, "Page Down"), forward)
            self.wait_bands_and_mark(session, False)

    def wait_bands_and_mark(self, session, marked):
        """Waits for the five rows, and the mark above them or none."""
        def drawn(shot):
            return len(bands(shot)) == ROWS and (shot.count(is_orange, CHAT_BOX) > 0) == marked
        found, shot = screen.wait_picture(self.xvfb.display, session.window, drawn, PICTURE_TIMEOUT,
                                          session.client.running)
        self.assertTrue(found, "%d rows, %s orange pixels; the mark %s\n%s" % (
            len(bands(shot)) if shot else -1, shot and shot.count(is_orange, CHAT_BOX),
            "wanted" if marked else "unwanted", session.client.describe()))
        return shot


class UnderDialogTest(ClientTestCase):

    def test_the_history_is_drawn_under_the_about_dialog(self):
        dialog = dialog_box(WINDOW_SIZE[1])
        # Left of the dialog, where the rows start.
        beside = (0, dialog[1], dialog[0], dialog[3])
        with Session(self, WINDOW_SIZE, **CHAT_RC) as session:
            session.send(*["54 1 Ann %d: a line long enough to reach across the whole dialog" % n
                           for n in range(5)])
            shot = screen.wait_picture(self.xvfb.display, session.window, lambda s: len(bands(s)) == 5,
                                       PICTURE_TIMEOUT, session.client.running)[1]
            # The lines run where the dialog will be: the check below can fail.
            self.assertGreater(shot.count(is_yellowish, dialog), 0)
            bar = MenuBar.find(shot)
            self.assertIsNotNone(bar, "no menu bar")
            choose_first_entry(XInput(self.xvfb.display), bar, HELP)
            found, shot = screen.wait_picture(
                self.xvfb.display, session.window,
                lambda s: s.fraction(lambda c: c == (0, 0, 0), dialog) <= DIALOG_OPEN_MOST, PICTURE_TIMEOUT,
                session.client.running)
            self.assertTrue(found, "no dialog\n" + session.client.describe())
            self.assertEqual(shot.count(is_yellowish, dialog), 0, "the history shows through the dialog")
            self.assertGreater(shot.count(lambda c: c == YELLOW, beside), 0, "the history beside it is gone")


if __name__ == "__main__":
    unittest.main()
