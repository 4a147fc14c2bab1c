"""test_ui_menu.py -- the menu bar end to end: its titles and entries clicked, Exit, full screen and back, hiding it with Insert, the About dialog (also under AddressSanitizer)."""
import os
import subprocess
import unittest

import screen
from harness import Client, ClientTestCase, rc_text, wait_until
from menubar import (DIALOG_ORIGIN, HELP, OK_CORNER, OK_INSET, ORMEL, SETTINGS, TITLE_COUNT, MenuBar,
                     choose_first_entry, dialog_box, is_background)
from xinput import XInput

# Nothing is drawn before the server places the player: the window shows the
# cleared black and PUI's widgets only. nomouse keeps PUI's pointer out of the pictures.
WHITE = (255, 255, 255)
WINDOW_SIZE = (640, 480)
MENU_RC = {"debug": 1, "nomouse": 1, "bpp": 24}

# Right of the dialog, below the bar, above the status line: empty throughout.
EMPTY_BOX = (570, 200, 630, 400)
DIALOG_FILLED_MIN = 0.95

# The bottom rows, below the (hidden) entry line, that hold the status text.
STATUS_ROWS = 24
PICTURE_TIMEOUT = 60

FULL_SCREEN_RC_SIZE = (800, 600)
# Leaving full screen returns to the display's default size, not the rc file's.
WINDOWED_SIZE = (640, 480)
GEOMETRY_TIMEOUT = 30

SANITIZER_FINDINGS = ("ERROR: AddressSanitizer", "runtime error")


def asan_binary():
    path = os.environ.get("ORMEL_ASAN_BINARY")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError("ORMEL_ASAN_BINARY=%r is not an executable file (ctest sets it)" % path)
    return path


class SanitizedClient(Client):
    """The client built with AddressSanitizer and UBSan, in the same sandbox.
    Like every client it runs without the leak check (Mesa's driver leaks at
    exit); any other finding ends it with a report on stderr."""

    def start(self):
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([asan_binary(), *self.args], cwd=self.cwd,
                                            env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=err)
        return self


def is_white(colour):
    return colour == WHITE


class MenuTestCase(ClientTestCase):

    def start_menu_client(self, size=WINDOW_SIZE, client_class=Client, **rc):
        """A connected client whose window of `size` shows its widgets;
        returns the server, the client, the window and the bar."""
        self.wait_no_windows()
        server = self.start_server()
        options = dict(MENU_RC, screen_width=size[0], screen_height=size[1], **rc)
        client = client_class(self.xvfb.display,
                              rc=rc_text(server="127.0.0.1", port=server.port, **options))
        self.addCleanup(client.cleanup)
        client.start()
        server.accept(client=client)
        window = self.wait_window(client, size)
        client.wait_stderr("Screen opened.")
        # The status text shows that frames are drawn: clicks from now on reach PUI.
        status = (0, size[1] - STATUS_ROWS, size[0], size[1])
        shot = self.wait_picture(window, client, lambda s: s.count(is_white, status) > 0,
                                 "the status text")
        bar = MenuBar.find(shot)
        self.assertIsNotNone(bar, "no menu bar at the window's left edge")
        self.assertEqual(len(bar.titles), TITLE_COUNT, "titles at %s" % bar.titles)
        self.input = XInput(self.xvfb.display)
        return server, client, window, bar

    def wait_picture(self, window, client, condition, what, timeout=PICTURE_TIMEOUT):
        found, shot = screen.wait_picture(self.xvfb.display, window, condition, timeout,
                                          client.running)
        if not found:
            self.fail("the window never showed %s within %ss; most common colours: %s\n%s" % (
                what, timeout, shot.colours()[:5] if shot else None, client.describe()))
        return shot

    def choose_first_entry(self, bar, title):
        choose_first_entry(self.input, bar, title)

    def assertCleanExit(self, client):
        self.assertEqual(client.wait_exit(), 0, client.describe())
        for finding in SANITIZER_FINDINGS:
            self.assertNotIn(finding, client.stderr())


class MenuExitTest(MenuTestCase):

    def test_exit_ends_the_client_before_any_player_exists(self):
        _, client, _, bar = self.start_menu_client()
        self.choose_first_entry(bar, ORMEL)
        self.assertCleanExit(client)
        self.assertIn("Exit selected from menu", client.debug_lines())


class FullScreenTest(MenuTestCase):

    def test_toggle_goes_full_screen_then_back_to_the_windowed_size(self):
        server, client, window, bar = self.start_menu_client(FULL_SCREEN_RC_SIZE)
        screen_size = self.input.screen_size()
        self.assertNotEqual(screen_size, FULL_SCREEN_RC_SIZE)

        def geometry():
            g = self.xvfb.geometry(window)
            return g["x"], g["y"], g["width"], g["height"]

        def wait_geometry(expected):
            if wait_until(lambda: geometry() == expected, GEOMETRY_TIMEOUT) is None:
                self.fail("the window is at %s, not %s, after %ss\n%s"
                          % (geometry(), expected, GEOMETRY_TIMEOUT, client.describe()))

        self.choose_first_entry(bar, SETTINGS)
        wait_geometry((0, 0) + screen_size)
        # Find the bar again in the grown window before clicking it.
        def grown_bar(shot):
            bar = MenuBar.find(shot) if (shot.width, shot.height) == screen_size else None
            return bar if bar is not None and len(bar.titles) == TITLE_COUNT else None
        shot = self.wait_picture(window, client, grown_bar, "the menu bar in the grown window")
        self.choose_first_entry(grown_bar(shot), SETTINGS)
        wait_geometry((0, 0) + WINDOWED_SIZE)


class MenuBarTest(MenuTestCase):

    def test_insert_hides_and_shows_the_bar(self):
        _, client, window, bar = self.start_menu_client()
        beside = (bar.box[2], bar.box[1], 2 * bar.box[2], bar.box[3])
        self.input.move(WINDOW_SIZE[0] // 2, WINDOW_SIZE[1] // 2)
        shot = screen.capture(self.xvfb.display, window)
        # The control: the bar's box differs from the empty box beside it.
        self.assertEqual(shot.count(is_background, bar.box), 0)
        self.assertEqual(shot.fraction(is_background, beside), 1)
        self.input.key("Insert")
        self.wait_picture(window, client, lambda s: s.fraction(is_background, bar.box) == 1,
                          "the bar hidden")
        self.input.key("Insert")
        self.wait_picture(window, client, lambda s: s.count(is_background, bar.box) == 0,
                          "the bar shown again")

    def test_about_opens_the_dialog_and_ok_closes_it(self):
        # Freeing the dialog while PUI still handles the OK click is what the
        # sanitized build would catch.
        for name, client_class in [("plain", Client), ("sanitized", SanitizedClient)]:
            with self.subTest(name):
                _, client, window, bar = self.start_menu_client(client_class=client_class)
                try:
                    self.check_about_dialog(client, window, bar)
                finally:
                    # The next case waits for this client's window to go.
                    client.cleanup()

    def check_about_dialog(self, client, window, bar):
        height = WINDOW_SIZE[1]
        dialog = dialog_box(height)
        ok = (DIALOG_ORIGIN[0] + OK_CORNER[0] + OK_INSET,
              height - DIALOG_ORIGIN[1] - OK_CORNER[1] - OK_INSET)
        before = screen.capture(self.xvfb.display, window)
        self.assertEqual(before.fraction(is_background, dialog), 1)
        self.choose_first_entry(bar, HELP)
        shown = self.wait_picture(
            window, client, lambda s: 1 - s.fraction(is_background, dialog) >= DIALOG_FILLED_MIN,
            "the About dialog")
        self.assertEqual(shown.fraction(is_background, EMPTY_BOX), 1)
        self.input.click(*ok)
        self.wait_picture(window, client, lambda s: s.fraction(is_background, dialog) == 1,
                          "the dialog closed")
        # With the dialog gone the menus take clicks again.
        self.choose_first_entry(bar, ORMEL)
        self.assertCleanExit(client)

if __name__ == "__main__":
    unittest.main()
