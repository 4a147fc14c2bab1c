"""test_reconnect.py -- what the window says while there is no world (status_text, reconnect), and reconnect: the banner, the waits, the name sent again, the new world, quitting during the wait, a recording across the break."""
import os
import re
import shutil
import socket
import tempfile
import threading
import time
import unittest

from harness import EXIT_TIMEOUT, START_TIMEOUT, ClientTestCase, rc_text, wait_until
from prompt import answer_name_question
from world import GROUND_BOX, HILLTOP, NORTH, WINDOW_SIZE, WorldSession, is_terrain
from xinput import XInput

WHITE = (255, 255, 255)
# Where the two centred lines stand in a 480 x 360 window (y down): above the
# middle, clear of the status line at the bottom and of the menu bar.
STATUS_BOX = (24, 96, 456, 175)
# A line of PUI's 8-pixel font lights a hundred pixels or more; the world lights none white there.
STATUS_PIXELS_MIN = 100
REFUSED = "WARNING: Could not connect to 127.0.0.1 port %d: Connection refused."
NAME = "Anna"
# The first waits after a loss, without their jitter of up to a fifth more.
FIRST_WAITS = (1, 2, 4)
JITTER = 0.2
# A loaded machine may start an attempt late, never early.
LATE_SLACK = 10
# How long one x press is given to end the client before it is pressed again.
KEY_RETRY = 5


def status_pixels(shot):
    return shot.count(lambda colour: colour == WHITE, STATUS_BOX)


def status_lines(client):
    """The texts the window showed, in order, as the debug lines name them."""
    return [line[len("Status text: "):] for line in client.debug_lines() if line.startswith("Status text: ")]


class StatusTextTest(ClientTestCase):

    def test_the_window_says_it_waits_for_the_world_until_the_world_is_shown(self):
        session = WorldSession(self, status_text=1)
        self.addCleanup(session.close)
        # A server that took the connection and sends nothing.
        shot = session.wait_screen(lambda s: status_pixels(s) >= STATUS_PIXELS_MIN, "the status text")
        self.assertGreaterEqual(status_pixels(shot), STATUS_PIXELS_MIN)
        self.assertEqual(status_lines(session.client)[:1],
                         ["Waiting for the world... | so far 0 objects and 0 map deliveries"])
        session.enter()
        shot = session.wait_screen(lambda s: status_pixels(s) == 0, "the world without the status text")
        self.assertIn("Status text hidden", session.client.debug_lines())
        # On the way it said what had come.
        self.assertTrue(any(re.match(r"Waiting for the world\.\.\. \| so far [1-9]\d* objects? and", line)
                            for line in status_lines(session.client)), status_lines(session.client))

    def test_without_it_the_window_is_as_specified(self):
        session = WorldSession(self)
        self.addCleanup(session.close)
        # The control: the same wait shows nothing in the middle.
        session.wait_steady(lambda view: True, "a steady window")
        self.assertEqual(status_pixels(session.screenshot()), 0)
        self.assertEqual(status_lines(session.client), [])


class ReconnectTest(ClientTestCase):

    def refusals(self, client, port):
        return client.stderr().splitlines().count(REFUSED % port)

    def test_a_lost_connection_comes_back_with_the_name_and_a_new_world(self):
        session = WorldSession(self, reconnect=1, nomousetrap=1)
        self.addCleanup(session.close)
        port = session.server.port
        session.send("220 51")
        answer_name_question(self.xvfb.display, session.window, WINDOW_SIZE, NAME,
                             alive=session.client.running)
        self.assertEqual(session.server.read_line(), "51 " + NAME)
        session.enter()

        session.server.stop()
        client = session.client
        # Closed or reset, as the system saw it.
        client.wait_stderr(re.compile(r"DEBUG: Status text: Connection lost: [^|]+\. "
                                      r"\| Reconnecting in \d+ s\.\.\. \(attempt 1\)"))
        shot = session.wait_screen(lambda s: status_pixels(s) >= STATUS_PIXELS_MIN, "the banner")
        self.assertGreaterEqual(status_pixels(shot), STATUS_PIXELS_MIN)
        self.assertNotIn("FATAL", client.stderr())
        # The server comes back after two refused attempts, on the same port.
        self.assertTrue(wait_until(lambda: self.refusals(client, port) >= 2, START_TIMEOUT, client.running),
                        client.describe())
        session.server = self.start_server(port)
        session.server.accept(START_TIMEOUT, client)
        # Asked again, the client gives the name it was given, unasked.
        session.send("220 51")
        self.assertEqual(session.server.read_line(), "51 " + NAME)
        # The old world's objects went; the new one is sent anew and shown. The
        # map cache stayed: the same place asks for nothing.
        self.assertEqual(session.place_player(HILLTOP[0], HILLTOP[1], NORTH), "50 %f %f 0.000000" % HILLTOP)
        session.send("50 7 %r %r %r" % (HILLTOP[0], HILLTOP[1], NORTH))
        session.server.expect_no_line(1.0)
        session.wait_screen(lambda s: s.fraction(is_terrain, GROUND_BOX) == 1 and status_pixels(s) == 0,
                            "the new world, without the banner")
        self.assertTrue(client.running(), client.describe())
        self.assertIn("Connecting to 127.0.0.1 port %d... | attempt 3" % port, status_lines(client))

    def test_the_attempts_follow_the_back_off_and_none_comes_sooner(self):
        # A server that drops every connection at once: the waits keep growing.
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        listener.settimeout(0.1)
        accepted = []
        stop = threading.Event()

        def serve():
            while not stop.is_set() and len(accepted) < len(FIRST_WAITS) + 1:
                try:
                    connection, _ = listener.accept()
                except socket.timeout:
                    continue
                accepted.append(time.monotonic())
                connection.close()
        server = threading.Thread(target=serve)
        server.start()
        self.addCleanup(server.join, EXIT_TIMEOUT)
        self.addCleanup(stop.set)
        client = self.start_client(rc=rc_text(server="127.0.0.1", port=listener.getsockname()[1], reconnect=1))
        longest = sum(FIRST_WAITS) * (1 + JITTER) + len(FIRST_WAITS) * LATE_SLACK
        self.assertTrue(wait_until(lambda: len(accepted) > len(FIRST_WAITS), START_TIMEOUT + longest,
                                   client.running), client.describe())
        gaps = [later - earlier for earlier, later in zip(accepted, accepted[1:])]
        for gap, wait in zip(gaps, FIRST_WAITS):
            self.assertGreaterEqual(gap, wait, gaps)
            self.assertLess(gap, wait * (1 + JITTER) + LATE_SLACK, gaps)
        self.assertTrue(client.running(), client.describe())

    def test_x_quits_during_the_wait(self):
        # (case, how the wait comes about)
        for case in ("the first connect refused", "the connection lost"):
            with self.subTest(case):
                self.wait_no_windows()
                server = self.start_server()
                port = server.port
                if case == "the first connect refused":
                    server.stop()
                client = self.start_client(rc=rc_text(server="127.0.0.1", port=port, reconnect=1, nomousetrap=1,
                                                      debug=1))
                if case == "the connection lost":
                    server.accept(client=client)
                self.wait_window(client)
                if case == "the connection lost":
                    server.stop()
                client.wait_stderr(re.compile(r"DEBUG: Status text: (Could not connect|Connection lost): "))
                keys = XInput(self.xvfb.display)
                keys.move(100, 100)

                def ended_after_x():
                    keys.key("x")
                    return wait_until(lambda: not client.running(), KEY_RETRY)
                self.assertTrue(wait_until(ended_after_x, EXIT_TIMEOUT), client.describe())
                self.assertEqual(client.process.returncode, 0, client.describe())
                self.assertNotIn("FATAL", client.stderr())
                client.cleanup()


class RecordingAcrossTheBreakTest(ClientTestCase):

    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="ormel-reconnect-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_the_recording_marks_the_break_and_a_replay_plays_across_it(self):
        recording = os.path.join(self.folder, "session.rec")
        server = self.start_server()
        port = server.port
        rc = rc_text(server="127.0.0.1", port=port, reconnect=1, debug=1)
        client = self.start_client(rc=rc, args=["--record", recording])
        server.accept(client=client)
        self.wait_window(client)
        for line in ("52 7", "55 7 100 200 0 player.ac", "55 8 110 200 0 tree.ac"):
            server.send_line(line)
        self.assertEqual(server.read_line(), "50 100.000000 200.000000 0.000000")
        server.stop()
        client.wait_stderr("DEBUG: Status text: Connection lost: ")
        server = self.start_server(port)
        server.accept(START_TIMEOUT + 10, client)
        for line in ("52 7", "55 7 300 400 0 player.ac"):
            server.send_line(line)
        self.assertEqual(server.read_line(), "50 300.000000 400.000000 0.000000")
        client.cleanup()

        with open(recording) as stream:
            records = stream.read().splitlines()
        kinds = [record.split(" ", 2)[0] for record in records[1:]]
        self.assertEqual(kinds.count("L"), 1, records)
        self.assertEqual(kinds.count("C"), 1, records)
        self.assertLess(kinds.index("L"), kinds.index("C"))
        self.assertRegex(records[1 + kinds.index("C")], r"^C \d+ 127\.0\.0\.1 %d$" % port)
        self.assertRegex(records[1 + kinds.index("L")], r"^L \d+ (the server closed the connection|Connection reset by peer)$")

        # The replay starts the world over where the client did: the old
        # player and tree go before the new player comes, and nothing differs.
        replay = self.start_client(rc=rc_text(debug=1), args=["--replay", recording, "--replay-speed", "0",
                                                             "--replay-exit"])
        self.assertEqual(replay.wait_exit(START_TIMEOUT), 0, replay.describe())
        self.assertIn("The replay of %s has ended after 5 server lines." % recording, replay.stdout())
        self.assertNotIn("WARNING", replay.stderr())
        objects = [line for line in replay.debug_lines() if line in ("Object constructor", "Object destructor")]
        self.assertEqual(objects, ["Object constructor"] * 2 + ["Object destructor"] * 2 + ["Object constructor"])


if __name__ == "__main__":
    unittest.main()
