"""uisession.py -- a client whose window is drawn and under the pointer, driven by real keys and its scripted server: the player placed and moved, lines said, the status line watched."""
import screen
from harness import ClientTestCase, Session
from prompt import status_width
from xinput import XInput

PLAYER_ID = 7
START = (100, 200, 0)
WINDOW_SIZE = (640, 480)
KEYS_RC = {"debug": 1, "nomouse": 1, "screen_width": WINDOW_SIZE[0],
           "screen_height": WINDOW_SIZE[1], "bpp": 24}
# Keys reach the window under the pointer; this spot is clear of the menu
# bar, the dialog and the console.
INSIDE = (320, 200)
# A CMD_MOVE of the player makes the client ask for map tiles: not what these cases look at.
MAP_REQUEST = "189 "
# Ids of no object: a CMD_MOVE for one gives a warning once the lines before it are handled.
MARKER_IDS = 9000

PICTURE_TIMEOUT = 60


class UiSession(Session):
    """One client with its window drawn, the pointer over it."""

    def __init__(self, case, **rc):
        super().__init__(case, WINDOW_SIZE, **dict(KEYS_RC, **rc))
        self.client.wait_stderr("Screen opened.")
        # Keys sent before the first frame could be lost.
        self.wait_status(lambda width: width > 0, "a drawn status text")
        self.input = XInput(case.xvfb.display)
        self.input.move(*INSIDE)
        self.markers = MARKER_IDS

    def read_reply(self):
        """The client's next line that is not a map request."""
        while True:
            line = self.server.read_line()
            if not line.startswith(MAP_REQUEST):
                return line

    def handled(self, *lines):
        """Sends the lines and waits until the client has handled them."""
        self.markers += 1
        self.send(*lines, "50 %d 1.0 2.0 3.0" % self.markers)
        self.client.wait_stderr("WARNING: Object %d not found!" % self.markers)

    def place_player(self, x, y, heading):
        """Names the player's object and creates it; returns the client's answer."""
        self.send("52 %d" % PLAYER_ID, "55 %d %r %r %r player.ac" % (PLAYER_ID, x, y, heading))
        return self.read_reply()

    def move_player(self, x, y, heading):
        """The server's CMD_MOVE of the player, handled: the player stands
        there and may ask to move again."""
        self.handled("50 %d %r %r %r" % (PLAYER_ID, x, y, heading))

    def say(self, text):
        """Opens the entry line with TAB, types the text and ends it with Enter."""
        self.input.key("Tab")
        self.input.type(text)
        self.input.key("Return")

    def wait_status(self, condition, what, timeout=PICTURE_TIMEOUT):
        """Waits until condition(the status text's width) holds."""
        found, shot = screen.wait_picture(
            self.case.xvfb.display, self.window,
            lambda s: condition(status_width(s, WINDOW_SIZE)), timeout, self.client.running)
        if not found:
            self.case.fail("the status line never showed %s within %ss (width %s)\n%s" % (
                what, timeout, shot and status_width(shot, WINDOW_SIZE),
                self.client.describe()))


class UiTestCase(ClientTestCase):

    # Settings the sessions of a class add to KEYS_RC.
    rc = {}

    def session(self):
        session = UiSession(self, **self.rc)
        self.addCleanup(session.close)
        return session

    def placed_session(self):
        """A session whose player stands at START, its move answered."""
        session = self.session()
        self.assertEqual(session.place_player(*START), "50 100.000000 200.000000 0.000000")
        session.move_player(*START)
        return session
