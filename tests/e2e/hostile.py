"""hostile.py -- what the hostile-server cases share: mark lines that separate the cases of a batch, the probe that the client still answers, the reading of its warnings, floods for a time."""
import re
import select
import socket
import time

from harness import LINE_TIMEOUT, ClientTestCase, ScriptedServer, wait_until

# A command number nothing uses: its warning separates the cases of a batch.
MARK_LINE = "4095 mark"
MARK_WARNING = "WARNING: Unknown protocol command received: 0xFFF"
PROBE_MODEL = "data/player.ac"
PROBE_ANSWER = "50 100.000000 200.000000 0.000000"
# Texts that only a crash, a sanitizer or a fatal report writes.
FORBIDDEN = re.compile(r"FATAL|Sanitizer|runtime error|Assertion|Segmentation|double free|"
                       r"corrupted|terminate called|Aborted|stack smashing")
# A batch of many lines may take long on a loaded machine: each waits for a frame.
BATCH_TIMEOUT = 120

MOVE_INVALID = "WARNING: Invalid parameters to protocol command CMD_MOVE."
ADD_INVALID = "WARNING: Invalid parameters to protocol command CMD_ADD_OBJECT."
MAP_INVALID = "WARNING: Invalid parameters to protocol command CMD_MAP."
NAME_TOO_LONG = "WARNING: Model file name too long in CMD_ADD_OBJECT; the object has no model."
REFUSED = "WARNING: Model file name '%s' refused: it leaves the model folder."
RECEIVE_FATAL = "FATAL ERROR: Could not receive data from host, connection closed?"
# The line that counts the warnings a flood of them left out.
LEFT_OUT = re.compile(r"WARNING: (\d+) warnings left out: too many within one second\.")


def unknown(number):
    return "WARNING: Unknown protocol command received: 0x%X" % number


def not_found(object_id):
    return "WARNING: Object %d not found!" % object_id


def pattern_text(length):
    """A text of `length` digits that shows where a cut fell."""
    return "".join(str(i % 10) for i in range(length))


class RawServer(ScriptedServer):
    """The scripted server with control over how its bytes leave."""

    def send_unbundled(self):
        """Every send goes out at once as segments of its own (no Nagle)."""
        self.accept()
        self._connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def flood(self, block, seconds):
        """Sends the block over and over for `seconds`, as fast as the client
        takes it, and returns the bytes sent; it never waits past the time.
        The stream is the block repeated, cut anywhere at the end."""
        self.accept()
        connection = self._connection
        view = memoryview(block)
        deadline = time.monotonic() + seconds
        sent = offset = 0
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return sent
            if not select.select([], [connection], [], left)[1]:
                continue
            try:
                count = connection.send(view[offset:], socket.MSG_DONTWAIT)
            except BlockingIOError:
                continue
            sent += count
            offset = (offset + count) % len(block)

    def reset(self):
        """Drops the connection with a reset instead of an orderly close."""
        self.accept()
        self._close_connection(reset=True)


class HostileCase(ClientTestCase):
    """Each test gets a client connected to a scripted server (rc options
    RC); batches of hostile lines, each case followed by a mark line, end in
    a probe that must be answered."""

    RC = {"debug": 1}
    server_type = RawServer

    def extra_files(self):
        return {}

    def extra_env(self):
        return {}

    def setUp(self):
        self.server, self.client = self.start_connected(files=self.extra_files(), env=self.extra_env(), **self.RC)
        # A mark is dispatched only once frames are drawn.
        self.sync()
        self.last_id = 1000

    # --- reading the client's side -------------------------------------------------

    def stderr_bytes(self):
        with open(self.client.stderr_path, "rb") as stream:
            return stream.read()

    def stderr_lines_since(self, offset):
        """Complete stderr lines written after byte `offset`."""
        return self.stderr_bytes()[offset:].decode("latin-1").split("\n")[:-1]

    def wait_marks(self, offset, count, timeout=BATCH_TIMEOUT):
        """Waits until `count` mark warnings have come after byte `offset`."""
        if not wait_until(lambda: self.stderr_lines_since(offset).count(MARK_WARNING) >= count, timeout,
                          self.client.running):
            self.fail("%d mark warnings did not come\n%s" % (count, self.client.describe()))

    def read_line(self, timeout=LINE_TIMEOUT):
        try:
            return self.server.read_line(timeout)
        except AssertionError as failure:
            self.fail("%s\n%s" % (failure, self.client.describe()))

    def read_answer(self, expected, others=("189 ",), timeout=BATCH_TIMEOUT):
        """Reads the client's lines up to `expected` and returns those before
        it; only lines that begin with one of `others` (map requests) may come."""
        before = []
        while True:
            line = self.read_line(timeout)
            if line == expected:
                return before
            before.append(line)
            self.assertTrue(line.startswith(others), "the client sent %r while %r was awaited"
                            % (line, expected))

    # --- checks ---------------------------------------------------------------------

    def assert_healthy(self):
        self.assertTrue(self.client.running(), self.client.describe())
        found = FORBIDDEN.search(self.stderr_bytes().decode("latin-1"))
        self.assertIsNone(found, self.client.describe())

    def probe(self, others=("189 ",), timeout=BATCH_TIMEOUT):
        """The client answers a fresh player object with its own move, and is healthy."""
        self.last_id += 1
        self.server.send_line("52 %d" % self.last_id)
        self.server.send_line("55 %d 100 200 0 player.ac" % self.last_id)
        self.read_answer(PROBE_ANSWER, others, timeout)
        self.assert_healthy()

    def sync(self, timeout=BATCH_TIMEOUT):
        """Returns once the client has dispatched everything sent so far."""
        offset = len(self.stderr_bytes())
        self.server.send_line(MARK_LINE)
        self.wait_marks(offset, 1, timeout)

    def assert_warnings(self, lines, expected, label):
        warnings = [line for line in lines if not line.startswith("DEBUG: ")]
        matched = len(warnings) == len(expected) and all(
            want.fullmatch(got) if isinstance(want, re.Pattern) else want == got
            for want, got in zip(expected, warnings))
        self.assertTrue(matched, "%s: warnings %r, expected %r" % (label, warnings, expected))

    def run_cases(self, cases, probe=True):
        """Sends each case's lines and a mark line, then probes (or, for a
        case that must keep its player, waits for the last mark). A case is
        (label, lines, expected warnings: texts or patterns). Returns the
        debug lines of each case, by label."""
        offset = len(self.stderr_bytes())
        for _, lines, _ in cases:
            for line in lines:
                self.server.send_line(line)
            self.server.send_line(MARK_LINE)
        if probe:
            self.probe()
        else:
            self.wait_marks(offset, len(cases))
        segments = [[]]
        for line in self.stderr_lines_since(offset):
            if line == MARK_WARNING:
                segments.append([])
            else:
                segments[-1].append(line)
        self.assertEqual(len(segments), len(cases) + 1, self.client.describe())
        debug_lines = {}
        for (label, _, expected), segment in zip(cases, segments):
            with self.subTest(label):
                self.assert_warnings(segment, expected, label)
            debug_lines[label] = [line[len("DEBUG: "):] for line in segment
                                  if line.startswith("DEBUG: ")]
        self.assert_warnings(segments[-1], [], "the probe")
        return debug_lines

    def say_lines(self, lines):
        return [line for line in lines if line.startswith("id=")]
