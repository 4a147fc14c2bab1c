"""test_unseen.py -- a window nobody sees keeps serving: covered, unmapped, or under a second client's window on one display, the client carries out what comes, answers, notices a lost connection at once, and draws again once shown."""
import contextlib
import time
import unittest

from framesummary import FRAMES_DEBUG, summaries, wait_summary
from harness import ClientTestCase
from hostile import BATCH_TIMEOUT, PROBE_ANSWER, RECEIVE_FATAL, RawServer
from xserver import Cover, set_mapped

SIZE = (320, 240)
# The second client's window opens at (0, 0) too, over the whole of the first.
OTHER_SIZE = (400, 300)
RC = {"debug": FRAMES_DEBUG, "nomouse": 1, "bpp": 24}
# Lines for an object that does not exist: each is carried out, silently.
FLOOD_LINE = b"223 999\r\n"
# Long enough to fill the receive queue (100,000 lines) and the socket's
# buffers many times over: a window that carried out nothing while unseen
# holds the flood back after a second or so.
FLOOD_SECONDS = 3
# "At once": the fatal report of a lost connection, after the last line.
LOSS_SECONDS = 5


class UnseenWindowTest(ClientTestCase):

    server_type = RawServer

    def start(self, size):
        server, client = self.start_connected(screen_width=size[0], screen_height=size[1], **RC)
        window = self.wait_window(client, size)
        wait_summary(client, lambda summary: summary.frames > 0)
        return server, client, window

    def probe(self, server, client, object_id):
        """The client answers a fresh player object with its own move."""
        server.send_line("52 %d" % object_id)
        server.send_line("55 %d 100 200 0 player.ac" % object_id)
        while True:
            try:
                line = server.read_line(BATCH_TIMEOUT)
            except AssertionError as failure:
                self.fail("%s\n%s" % (failure, client.describe()))
            if line == PROBE_ANSWER:
                return
            self.assertTrue(line.startswith("189 "), line)

    def wait_unseen(self, client):
        """Returns once a whole summary has gone by without a frame: the
        control that freeglut draws nothing now. Its index."""
        return wait_summary(client, lambda summary: summary.frames == 0, len(summaries(client)))

    def assert_serves_unseen(self, server, client):
        """While no frame is drawn: answers, a flood carried out whole, answers again."""
        since = self.wait_unseen(client)
        self.probe(server, client, 31)
        lines = server.flood(FLOOD_LINE, FLOOD_SECONDS) // len(FLOOD_LINE)
        self.probe(server, client, 32)
        # Every line of the flood was carried out before the answer; the
        # summaries count them within a second.
        wait_summary(client, lambda _: sum(s.lines for s in summaries(client)[since:]) >= lines, since)
        self.assertEqual([s.frames for s in summaries(client)[since:]],
                         [0] * len(summaries(client)[since:]), client.describe())

    def assert_loss_reported(self, server, client):
        closed = time.monotonic()
        server.close()
        status = client.wait_exit(LOSS_SECONDS * 4)
        elapsed = time.monotonic() - closed
        self.assertEqual(status, 1, client.describe())
        self.assertEqual(client.stderr().splitlines()[-1:], [RECEIVE_FATAL])
        self.assertLess(elapsed, LOSS_SECONDS, client.describe())

    def test_a_covered_or_unmapped_window_keeps_serving_and_draws_again_when_shown(self):
        @contextlib.contextmanager
        def covered(window):
            with Cover(self.xvfb.display, (0, 0, SIZE[0] + 10, SIZE[1] + 10)):
                yield

        @contextlib.contextmanager
        def unmapped(window):
            set_mapped(self.xvfb.display, window, False)
            try:
                yield
            finally:
                set_mapped(self.xvfb.display, window, True)

        for name, hidden in (("covered", covered), ("unmapped", unmapped)):
            with self.subTest(name):
                self.wait_no_windows()
                server, client, window = self.start(SIZE)
                try:
                    with hidden(window):
                        self.assert_serves_unseen(server, client)
                    # Shown again, it draws again, and still answers.
                    wait_summary(client, lambda summary: summary.frames > 0, len(summaries(client)))
                    self.probe(server, client, 33)
                    with hidden(window):
                        self.wait_unseen(client)
                        self.assert_loss_reported(server, client)
                finally:
                    client.cleanup()

    def test_two_clients_on_one_display_both_keep_working(self):
        self.wait_no_windows()
        first_server, first, _ = self.start(SIZE)
        second_server, second, _ = self.start(OTHER_SIZE)
        self.assert_serves_unseen(first_server, first)
        # The one on top draws on while the one beneath serves.
        self.assertTrue(all(s.frames > 0 for s in summaries(second)[-3:]), second.describe())
        self.probe(second_server, second, 41)
        self.assert_loss_reported(first_server, first)
        self.probe(second_server, second, 42)


if __name__ == "__main__":
    unittest.main()
