"""xinput.py -- X input for end-to-end tests: pointer moves, clicks, keys and typed text as XTEST events through xdotool."""
import os
import subprocess

XDOTOOL_TIMEOUT = 30
LEFT_BUTTON = 1


class XInput:
    """The pointer and the keyboard of one X display.

    Positions are screen pixels; the client opens its window at (0, 0), so
    they are its window pixels too. Without a window manager, key events go to
    the window under the pointer: move the pointer into the window first.
    These are real device events: --window (synthetic events, which freeglut
    takes at (1, 1)) and --sync (which can hang) are never used."""

    def __init__(self, display):
        self.display = display
        # The private Xvfb takes no cookie: an outer session's file stays unread.
        self.env = dict(os.environ, DISPLAY=display)
        self.env.pop("XAUTHORITY", None)

    def _xdotool(self, *args):
        done = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                              timeout=XDOTOOL_TIMEOUT, env=self.env)
        if done.returncode != 0:
            raise RuntimeError("xdotool %s failed on %s: %s" % (" ".join(map(str, args)),
                                                              self.display, done.stderr))
        return done.stdout

    def move(self, x, y):
        self._xdotool("mousemove", x, y)

    def click(self, x, y, button=LEFT_BUTTON):
        """Moves the pointer to (x, y), then presses and releases the button there."""
        self._xdotool("mousemove", x, y, "click", button)

    def key(self, *names):
        """Presses and releases each key in turn: keysym names such as "8",
        "X", "Tab", "Return", "F2", "Insert", or chords such as "ctrl+c"."""
        self._xdotool("key", *names)

    def key_down(self, name):
        """Presses a key and holds it until key_up."""
        self._xdotool("keydown", name)

    def key_up(self, name):
        self._xdotool("keyup", name)

    def type(self, text):
        self._xdotool("type", text)

    def location(self):
        """(x, y) of the pointer on the screen now."""
        fields = dict(item.split(":", 1) for item in self._xdotool("getmouselocation").split())
        return int(fields["x"]), int(fields["y"])

    def screen_size(self):
        """(width, height) of the display's screen."""
        width, height = self._xdotool("getdisplaygeometry").split()
        return int(width), int(height)
