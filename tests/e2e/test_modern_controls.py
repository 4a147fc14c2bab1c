"""test_modern_controls.py -- controls=modern end to end with real X input: the arrows, WASD and Q/E asked of the server, held keys streaming one request per answer, the grabbed pointer looking by the sensitivity, Esc and a click, no warnings."""
import re
import unittest

from harness import wait_until
from uisession import INSIDE, START, WINDOW_SIZE, UiTestCase

CENTRE = (WINDOW_SIZE[0] // 2, WINDOW_SIZE[1] // 2)
SENSITIVITY = 0.5
MODERN_RC = {"controls": "modern", "mouse_sensitivity": SENSITIVITY}
# A request must wait for the answer to the one before: nothing comes meanwhile.
QUIET = 0.5
POINTER_TIMEOUT = 30
# A spot of the screen outside the window, which sits at (0, 0).
OUTSIDE = (WINDOW_SIZE[0] + 200, WINDOW_SIZE[1] + 100)
# A key bound to nothing: its debug line shows that the keys before it were handled.
PROBE_KEY, PROBE_CODE = "z", 122
MARKER_WARNING = re.compile(r"WARNING: Object \d+ not found!$")


class ModernTestCase(UiTestCase):
    rc = MODERN_RC

    def grabbed_session(self):
        """A session whose player stands at START, once the pointer is held."""
        session = self.placed_session()
        session.client.wait_stderr("DEBUG: Pointer grabbed")
        return session

    def probe(self, session):
        """Presses the probe key and waits for its debug line: every key and
        motion before it has been handled (a key let go is no longer held)."""
        line = "DEBUG: Unsupported key received: %d" % PROBE_CODE
        seen = session.client.stderr().count(line)
        session.input.key(PROBE_KEY)
        if not wait_until(lambda: session.client.stderr().count(line) > seen, POINTER_TIMEOUT,
                          session.client.running):
            self.fail("the probe key was not handled\n" + session.client.describe())

    def tap(self, session, key):
        """Presses and lets go of the key; returns the request it sent, once the
        key-up is handled, so that the answer finds the key no longer held."""
        session.input.key(key)
        request = session.read_reply()
        self.probe(session)
        return request

    def assertNoWarnings(self, session):
        """No warning but the markers' (UiSession.handled)."""
        warnings = [line for line in session.client.stderr().splitlines()
                    if line.startswith("WARNING") and not MARKER_WARNING.match(line)]
        self.assertEqual(warnings, [])


class ModernKeysTest(ModernTestCase):

    def test_arrows_wasd_and_q_e_ask_for_steps_turns_and_side_steps(self):
        session = self.grabbed_session()
        # (case, where the server puts the player, key, the line it sends)
        cases = [
            ("w forward", (100, 200, 0), "w", "50 100.000000 210.000000 0.000000"),
            ("up forward", (100, 200, 0), "Up", "50 100.000000 210.000000 0.000000"),
            ("shifted W forward facing west", (100, 200, 90), "W", "50 90.000000 200.000000 90.000000"),
            ("s back", (100, 200, 0), "s", "50 100.000000 190.000000 0.000000"),
            ("down back facing west", (100, 200, 90), "Down", "50 110.000000 200.000000 90.000000"),
            ("a turns left", (100, 200, 0), "a", "50 100.000000 200.000000 10.000000"),
            ("left turns left past 355", (100, 200, 346), "Left", "50 100.000000 200.000000 356.000000"),
            ("d turns right below 0", (100, 200, 0), "d", "50 100.000000 200.000000 350.000000"),
            ("right turns right", (100, 200, 90), "Right", "50 100.000000 200.000000 80.000000"),
            ("q steps left", (100, 200, 0), "q", "50 90.000000 200.000000 0.000000"),
            ("e steps right", (100, 200, 0), "e", "50 110.000000 200.000000 0.000000"),
            ("q facing west steps south", (100, 200, 90), "q", "50 100.000000 190.000000 90.000000"),
            ("the keypad's 8 still walks", (100, 200, 0), "8", "50 100.000000 210.000000 0.000000"),
        ]
        for name, position, key, line in cases:
            with self.subTest(name):
                session.move_player(*position)
                self.assertEqual(self.tap(session, key), line)
        self.assertNoWarnings(session)

    def test_a_held_key_sends_one_request_per_answer_and_stops_at_key_up(self):
        session = self.grabbed_session()
        session.input.key_down("w")
        try:
            y = START[1]
            for _ in range(4):
                y += 10
                self.assertEqual(session.read_reply(), "50 100.000000 %d.000000 0.000000" % y)
                # Held, but the next request waits for this one's answer.
                session.server.expect_no_line(QUIET)
                session.move_player(100, y, 0)
        finally:
            session.input.key_up("w")
        # The request after the last answer is out; the key-up is handled
        # before its answer comes, so nothing follows it.
        self.assertEqual(session.read_reply(), "50 100.000000 %d.000000 0.000000" % (y + 10))
        self.probe(session)
        session.move_player(100, y + 10, 0)
        session.say("stopped")
        self.assertEqual(session.read_reply(), "54 stopped")
        self.assertNoWarnings(session)

    def test_unbound_and_modifier_keys_and_the_enter_that_sends_give_no_warning(self):
        session = self.grabbed_session()
        session.input.key("shift", "ctrl", "alt", "F5", "X", "1")
        session.say("hello")
        self.assertEqual(session.read_reply(), "54 hello")
        self.probe(session)
        lines = session.client.debug_lines()
        for expected in ("Unsupported special key received: 112",   # Shift
                         "Unsupported special key received: 114",   # Ctrl
                         "Unsupported special key received: 5",     # F5
                         "Unsupported key received: 88",            # X
                         "Unsupported key received: 13"):           # the Enter that sent
            with self.subTest(expected):
                self.assertTrue(any(line.startswith(expected + " ") for line in lines), lines)
        self.assertNoWarnings(session)


class ModernPointerTest(ModernTestCase):

    def look_lines(self, session):
        return re.findall(r"DEBUG: Looking at heading ([\d.]+), pitch (-?[\d.]+)", session.client.stderr())

    def wait_look(self, session, heading, pitch):
        """Waits until the last look the client reports is (heading, pitch)."""
        expected = ("%.2f" % heading, "%.2f" % pitch)
        if not wait_until(lambda: self.look_lines(session)[-1:] == [expected], POINTER_TIMEOUT,
                          session.client.running):
            self.fail("the view never looked at %s; looks: %s\n%s" % (
                expected, self.look_lines(session)[-5:], session.client.describe()))

    def wait_pointer(self, session, where):
        if not wait_until(lambda: session.input.location() == where, POINTER_TIMEOUT):
            self.fail("the pointer stayed at %s, not %s\n%s" % (
                session.input.location(), where, session.client.describe()))

    def test_the_grabbed_pointer_looks_by_the_sensitivity_and_esc_frees_it(self):
        session = self.grabbed_session()
        # The grab put the pointer in the window's centre. The session's own
        # move may have looked before: the server's move sets the heading
        # again, and the pitch counts from where it is.
        self.wait_pointer(session, CENTRE)
        self.probe(session)
        session.move_player(*START)
        pitch = float(self.look_lines(session)[-1][1]) if self.look_lines(session) else 0
        # 180 pixels to the left at 0.5 degrees a pixel turns 90 degrees to the
        # left; the pointer goes back to the centre for the next motion.
        session.input.move(CENTRE[0] - 180, CENTRE[1])
        self.wait_look(session, 90, pitch)
        self.wait_pointer(session, CENTRE)
        # 30 up looks 15 up; the step starts from the turned heading.
        session.input.move(CENTRE[0], CENTRE[1] - 30)
        self.wait_look(session, 90, pitch + 15)
        self.wait_pointer(session, CENTRE)
        self.assertEqual(self.tap(session, "w"), "50 90.000000 200.000000 90.000000")
        session.move_player(100, 200, 90)

        # Held: a move out of the window stops at its edge and comes back.
        session.input.move(*OUTSIDE)
        self.wait_pointer(session, CENTRE)
        looks = len(self.look_lines(session))

        session.input.key("Escape")
        session.client.wait_stderr("DEBUG: Pointer freed")
        session.input.move(*OUTSIDE)
        self.wait_pointer(session, OUTSIDE)
        # Free, the pointer looks at nothing: the next step keeps the heading.
        session.input.move(*INSIDE)
        self.wait_pointer(session, INSIDE)
        session.move_player(100, 200, 90)
        self.assertEqual(self.tap(session, "w"), "50 90.000000 200.000000 90.000000")
        self.assertEqual(len(self.look_lines(session)), looks)

        # A click into the window takes the pointer again.
        session.input.click(*INSIDE)
        if not wait_until(lambda: session.client.stderr().count("DEBUG: Pointer grabbed") == 2,
                          POINTER_TIMEOUT, session.client.running):
            self.fail("the click did not take the pointer again\n" + session.client.describe())
        self.wait_pointer(session, CENTRE)
        pitch = float(self.look_lines(session)[-1][1])
        session.input.move(CENTRE[0] + 20, CENTRE[1])
        self.wait_look(session, 80, pitch)
        self.assertNoWarnings(session)


if __name__ == "__main__":
    unittest.main()
