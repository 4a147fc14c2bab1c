"""prompt.py -- answering the client's name question through the real keyboard, once the question shows."""
import screen
from xinput import XInput

WHITE = (255, 255, 255)
# The bottom rows of the window, below the entry line, hold the status text.
STATUS_ROWS = 24
# The question's 37 glyphs in PUI's 8-pixel font are near 300 pixels wide; a frame rate under 60.
QUESTION_WIDTH_MIN = 250
QUESTION_TIMEOUT = 60


def status_width(shot, window_size):
    """The horizontal extent of the white status text, 0 for none."""
    box = (0, window_size[1] - STATUS_ROWS) + tuple(window_size)
    xs = [x for x, _, colour in shot.pixels(box) if colour == WHITE]
    return max(xs) - min(xs) + 1 if xs else 0


def answer_name_question(display, window_id, window_size, name, alive=None):
    """Waits until the status line asks for the name (keys typed earlier would
    be lost), then types the name and Enter with the pointer over the window."""
    shown, shot = screen.wait_picture(
        display, window_id, lambda s: status_width(s, window_size) >= QUESTION_WIDTH_MIN,
        QUESTION_TIMEOUT, alive)
    if not shown:
        raise AssertionError("the name question did not show; status text %d pixels wide"
                             % (status_width(shot, window_size) if shot else -1))
    keys = XInput(display)
    keys.move(window_size[0] // 2, window_size[1] // 3)
    keys.type(name)
    keys.key("Return")
    return keys
