"""test_recording_pipes.py -- recordings through pipes and FIFOs, and their bounds: a recording to a pipe that stalls holds nothing up, one at its size bound stops, the warnings that end something come through a flood of others, a replay reads a pipe, /dev/stdin or a FIFO, and what a recording cannot go to is refused at once."""
import os
import threading
import time
import unittest

from harness import EXIT_TIMEOUT, LINE_TIMEOUT, rc_text
from hostile import FORBIDDEN, LEFT_OUT, unknown
from recording import DIFFERS, ENDED, ReplayCase, records, recording_text, warnings
from world import PLAYER_ID, WINDOW_SIZE, WORLD_RC, WorldSession
from xinput import XInput

# The player the recordings below place, and the client's answer to it.
START = (100.0, 200.0, 0.0)
PLAYER_LINES = ["52 %d" % PLAYER_ID, "55 %d %r %r %r player.ac" % ((PLAYER_ID,) + START)]
PLAYER_ANSWER = "50 %.6f %.6f %.6f" % START
# A command nothing uses: its lines warn, and only its number is read.
FLOOD_COMMAND = 4094
MIB = 1024 * 1024
# What the recorder lets wait for a sink that stalls; a pipe takes 64 KiB more.
RECORDER_BUFFER_MIB = 8
# Generous: each step waits for frames, on a shared machine.
FLOOD_TIMEOUT = 180
REPLAY_TIMEOUT = 120
# "Within a few seconds" of the x key.
QUIT_SECONDS_MAX = 10
# The replay's wait for the first piece of a pipe or FIFO.
REPLAY_INPUT_WAIT_SECONDS = 10

# A replay that answers nothing: only its unknown line warns.
SMALL_RECORDING = recording_text(("R", 0, "56 10"), ("R", 5, "%d through a pipe" % FLOOD_COMMAND),
                                 ("R", 10, "56 20"))
SMALL_WARNINGS = [unknown(FLOOD_COMMAND)]


def flood_lines(count, length):
    """Lines of the unused command, each `length` bytes long."""
    line = "%d " % FLOOD_COMMAND
    return [line + "x" * (length - len(line))] * count


def send_in_background(server, lines):
    """Sends the lines from a thread of their own: a client that stops reading
    must fail the test by its time-outs, not hang it in a send."""
    sender = threading.Thread(target=lambda: [server.send_line(line) for line in lines], daemon=True)
    sender.start()
    return sender


def write_slowly(fd, data, pieces=4):
    """Writes the bytes to the descriptor in a few pieces with pauses, then closes it, from a thread."""
    def write():
        size = -(-len(data) // pieces)
        for at in range(0, len(data), size):
            os.write(fd, data[at:at + size])
            time.sleep(0.05)
        os.close(fd)
    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    return writer


class RecordingSinkTest(ReplayCase):

    def test_a_recording_to_a_pipe_that_stalls_holds_nothing_up(self):
        # ormel --record /dev/stdout | a reader that stops reading.
        reader, writer = os.pipe()
        self.addCleanup(os.close, reader)
        session = WorldSession(self, args=["--record", "/dev/stdout"], streams={"stdout": writer})
        self.addCleanup(session.close)
        os.close(writer)
        session.send(*PLAYER_LINES)
        self.assertEqual(session.server.read_line(), PLAYER_ANSWER)
        # Answered, so that the player may move on the user's keys.
        session.send("50 %d %r %r %r" % ((PLAYER_ID,) + START))
        session.sync()

        # Past the 64 KiB the pipe takes and the buffer's 8 MiB.
        send_in_background(session.server, flood_lines((RECORDER_BUFFER_MIB + 1) * MIB // 60000, 60000))
        session.client.wait_stderr("WARNING: The recording /dev/stdout is not written fast enough (8 MiB wait for "
                                   "it); recording stopped.", FLOOD_TIMEOUT)
        session.sync()
        keys = XInput(self.xvfb.display)
        keys.move(WINDOW_SIZE[0] // 2, WINDOW_SIZE[1] // 2)
        keys.key("8")
        move = next(line for line in iter(lambda: session.server.read_line(LINE_TIMEOUT), None)
                    if not line.startswith("189 "))
        self.assertRegex(move, r"^50 -?\d+\.\d{6} -?\d+\.\d{6} -?\d+\.\d{6}$")
        self.assertNotEqual(move, PLAYER_ANSWER)
        pressed = time.monotonic()
        keys.key("x")
        self.assertEqual(session.client.wait_exit(EXIT_TIMEOUT), 0, session.client.describe())
        self.assertLess(time.monotonic() - pressed, QUIT_SECONDS_MAX)
        self.assertIsNone(FORBIDDEN.search(session.client.stderr()), session.client.describe())

    def test_the_size_bound_ends_the_recording_inside_a_flood_of_warnings(self):
        recording = self.path("bounded.rec")
        session = WorldSession(self, args=["--record", recording], record_max_mb=1)
        self.addCleanup(session.close)
        # 1.5 MB of lines that each warn: thousands of warnings a second, most left out.
        flood = flood_lines(5000, 300)
        send_in_background(session.server, flood).join(FLOOD_TIMEOUT)
        stopped = "WARNING: The recording %s has reached its size bound of 1 MiB; recording stopped." % recording
        session.client.wait_stderr(stopped, FLOOD_TIMEOUT)
        left_out = session.client.wait_stderr(LEFT_OUT, FLOOD_TIMEOUT)
        self.assertGreater(int(left_out.group(1)), 0)
        # The client goes on.
        session.send(*PLAYER_LINES)
        self.assertEqual(session.server.read_line(), PLAYER_ANSWER)
        self.assertEqual(warnings(session.client.stderr()).count(stopped), 1)

        size = os.path.getsize(recording)
        self.assertLessEqual(size, MIB)
        # Every record that fitted, whole and in order: the flood's lines from the first.
        written = records(recording)
        texts = [text for kind, _, text in written]
        self.assertEqual(texts, flood[:len(texts)])
        self.assertGreater(size + len("R 0000 ") + len(flood[0]) + 1, MIB)

    def test_what_a_recording_cannot_go_to_is_refused_before_connecting(self):
        fifo = self.path("unread.fifo")
        os.mkfifo(fifo)
        folder = self.path("folder")
        os.mkdir(folder)
        cases = [
            (fifo, "FATAL ERROR: The recording %s is a FIFO that no process reads; start its reader first." % fifo),
            (folder, "FATAL ERROR: The recording %s is a folder; name a file to record to." % folder),
            ("/dev/null", "FATAL ERROR: The recording /dev/null is a device; a recording goes to a file or a pipe."),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                server = self.start_server()
                rc = rc_text(server="127.0.0.1", port=server.port, **WORLD_RC)
                self.assert_refused(["--record", path], message, rc=rc)
                self.assertFalse(server.connected)


class ReplayInputTest(ReplayCase):

    def assert_small_replay(self, client):
        self.assertEqual(client.wait_exit(REPLAY_TIMEOUT), 0, client.describe())
        self.assertEqual(int(ENDED.search(client.stdout()).group(1)), 3)
        self.assertEqual(warnings(client.stderr()), SMALL_WARNINGS)

    def test_a_replay_reads_a_pipe_and_its_standard_input(self):
        for source in ("/dev/stdin", "/dev/fd/N"):
            with self.subTest(source):
                reader, writer = os.pipe()
                path = "/dev/stdin" if source == "/dev/stdin" else "/dev/fd/%d" % reader
                client = self.make_client(rc=rc_text(**WORLD_RC),
                                          args=["--replay", path, "--replay-speed", "0", "--replay-exit"])
                if source == "/dev/stdin":
                    client.start(stdin=reader)
                else:
                    # As <(zcat session.rec.gz) gives it.
                    client.start(pass_fds=(reader,))
                os.close(reader)
                write_slowly(writer, SMALL_RECORDING.encode())
                self.assert_small_replay(client)

    def test_a_fifo_plays_once_written_and_one_nobody_writes_to_is_refused(self):
        fifo = self.path("replay.fifo")
        os.mkfifo(fifo)
        with self.subTest("nobody writes to it"):
            started = time.monotonic()
            self.assert_refused(["--replay", fifo], "FATAL ERROR: Nothing came from the recording %s for %d s; is a "
                                "process writing to it?" % (fifo, REPLAY_INPUT_WAIT_SECONDS))
            self.assertGreaterEqual(time.monotonic() - started, REPLAY_INPUT_WAIT_SECONDS)
        with self.subTest("written once the client reads"):
            # The writer's open waits for the client's, as a shell's would.
            threading.Thread(target=lambda: write_slowly(os.open(fifo, os.O_WRONLY), SMALL_RECORDING.encode()),
                             daemon=True).start()
            self.assert_small_replay(self.replay(fifo, "--replay-speed", "0", "--replay-exit"))

    def test_a_difference_is_reported_inside_a_flood_of_warnings(self):
        flood = [("R", 0, line) for line in flood_lines(3000, 20)]
        recorded = "50 1.000000 2.000000 3.000000"
        path = self.path("differs.rec")
        with open(path, "w") as stream:
            stream.write(recording_text(*flood, *[("R", 0, line) for line in PLAYER_LINES], ("S", 0, recorded),
                                        *flood, ("R", 1, "56 10")))
        client = self.replay(path, "--replay-speed", "0", "--replay-exit")
        self.assertEqual(client.wait_exit(REPLAY_TIMEOUT), 1, client.describe())
        written = warnings(client.stderr())
        self.assertIn('%s: sent "%s", recorded "%s".' % (DIFFERS, PLAYER_ANSWER, recorded), written)
        # Written through the flood, whose own warnings were mostly left out.
        self.assertLess(written.count(unknown(FLOOD_COMMAND)), len(flood))
        self.assertEqual(int(ENDED.search(client.stdout()).group(1)), 2 * len(flood) + len(PLAYER_LINES) + 1)


if __name__ == "__main__":
    unittest.main()
