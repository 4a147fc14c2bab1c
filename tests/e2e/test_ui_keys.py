"""test_ui_keys.py -- keys, mouse and the console's entry line end to end: movement asked of the server, the key table, the name prompt and speech, the status line, mouse look and clicks."""
import re
import unittest

from prompt import QUESTION_WIDTH_MIN
from uisession import INSIDE, START, UiSession, UiTestCase

# A frame rate such as "1234.5" in PUI's 8-pixel font is under 60 pixels wide.
RATE_WIDTH_MAX = 80


class MovementTest(UiTestCase):

    def test_movement_keys_ask_the_server_and_wait_for_its_answer(self):
        session = self.placed_session()
        session.input.key("8")
        self.assertEqual(session.read_reply(), "50 100.000000 210.000000 0.000000")
        # Not answered yet: the second step sends nothing, so the next line is the speech.
        session.input.key("8")
        session.say("mark")
        self.assertEqual(session.read_reply(), "54 mark")

        # (case, where the server puts the player, key, the line it sends)
        cases = [
            ("backward", (100, 200, 0), "2", "50 100.000000 190.000000 0.000000"),
            ("forward facing west", (100, 200, 90), "8", "50 90.000000 200.000000 90.000000"),
            ("backward facing west", (100, 200, 90), "2", "50 110.000000 200.000000 90.000000"),
            ("left turn", (100, 200, 0), "4", "50 100.000000 200.000000 10.000000"),
            ("left turn to 355 stays", (100, 200, 345), "4",
             "50 100.000000 200.000000 355.000000"),
            ("left turn past 355 gives 0", (100, 200, 346), "4",
             "50 100.000000 200.000000 0.000000"),
            ("right turn below 0 wraps", (100, 200, 0), "6",
             "50 100.000000 200.000000 350.000000"),
            ("right turn to 355", (100, 200, 5), "6", "50 100.000000 200.000000 355.000000"),
        ]
        for name, position, key, line in cases:
            with self.subTest(name):
                session.move_player(*position)
                session.input.key(key)
                self.assertEqual(session.read_reply(), line)


class KeyTableTest(UiTestCase):

    def test_keys_outside_the_table_warn_with_the_pointer_position(self):
        session = self.placed_session()
        # (key, its code, where the pointer is)
        for key, code, (x, y) in [("X", 88, (123, 234)), ("W", 87, (401, 77))]:
            with self.subTest(key):
                session.input.move(x, y)
                session.input.key(key)
                found = session.client.wait_stderr(re.compile(
                    r"WARNING: Unsupported key received: %d at \(-?\d+,-?\d+\)" % code))
                self.assertEqual(found.group(0),
                                 "WARNING: Unsupported key received: %d at (%d,%d)" % (code, x, y))

    def test_x_and_ctrl_c_end_the_client_once_the_player_exists(self):
        click = (250, 300)
        for key in ["x", "ctrl+c"]:
            with self.subTest(key):
                session = UiSession(self)
                try:
                    session.input.key(key)
                    # The click comes after the key: once it is reported the key was handled.
                    session.input.click(*click)
                    session.client.wait_stderr("mouseDown: 0 1 %d %d" % click)
                    self.assertTrue(session.client.running(), session.client.describe())
                    self.assertEqual(session.place_player(*START),
                                     "50 100.000000 200.000000 0.000000")
                    session.input.key(key)
                    self.assertEqual(session.client.wait_exit(), 0, session.client.describe())
                finally:
                    session.close()


class ConsoleTest(UiTestCase):

    def test_the_name_prompt_then_speech(self):
        session = self.session()
        session.handled("220 51")
        # Before the player exists, keys reach only the entry line that the
        # prompt showed. An Enter on the empty line sends nothing and leaves
        # it ready: the name typed after it goes out.
        session.input.key("Return")
        session.input.type("traveller")
        session.input.key("Return")
        self.assertEqual(session.read_reply(), "51 traveller")

        session.place_player(*START)
        session.say("hello")
        self.assertEqual(session.read_reply(), "54 hello")
        # The same for speech.
        session.input.key("Tab", "Return")
        session.input.type("again")
        session.input.key("Return")
        self.assertEqual(session.read_reply(), "54 again")
        # TAB on an empty line closes it, the next TAB opens a fresh one, and
        # its text is the next line sent.
        session.input.key("Tab", "Tab")
        session.say("after")
        self.assertEqual(session.read_reply(), "54 after")

    def test_the_status_line_shows_the_question_until_the_name_is_sent(self):
        session = self.session()
        session.wait_status(lambda width: 0 < width <= RATE_WIDTH_MAX, "the frame rate")
        session.send("220 51")
        session.wait_status(lambda width: width >= QUESTION_WIDTH_MIN, "the name question")
        session.input.type("traveller")
        session.input.key("Return")
        session.wait_status(lambda width: 0 < width <= RATE_WIDTH_MAX,
                            "the frame rate after the name")


class MouseTest(UiTestCase):

    def test_mouse_look_turns_only_in_eye_mode_and_the_next_step_starts_there(self):
        session = self.placed_session()
        # Behind mode: moving the pointer 80 to the right turns nothing.
        session.input.move(INSIDE[0] + 80, INSIDE[1])
        session.input.key("8")
        self.assertEqual(session.read_reply(), "50 100.000000 210.000000 0.000000")

        session.move_player(*START)
        session.input.key("F2")
        # 90 to the left turns the player's object to 90 locally; nothing is
        # sent until the step, which starts from the new heading.
        session.input.move(INSIDE[0] - 10, INSIDE[1])
        session.input.key("8")
        self.assertEqual(session.read_reply(), "50 90.000000 200.000000 90.000000")

    def test_clicks_report_button_state_and_position(self):
        session = self.session()
        # (xdotool's button, GLUT's, where)
        for button, glut_button, (x, y) in [(1, 0, (200, 300)), (3, 2, (450, 120))]:
            with self.subTest(button=button):
                session.input.click(x, y, button)
                down = "mouseDown: %d 0 %d %d" % (glut_button, x, y)
                up = "mouseDown: %d 1 %d %d" % (glut_button, x, y)
                session.client.wait_stderr(up)
                lines = session.client.debug_lines()
                self.assertLess(lines.index(down), lines.index(up))


if __name__ == "__main__":
    unittest.main()
