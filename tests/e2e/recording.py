"""recording.py -- what the recording cases share: the format's header and messages, reading a recording's records, and a test case with a folder for recordings and a replaying client."""
import os
import re
import shutil
import tempfile

from harness import ClientTestCase, rc_text
from world import WORLD_RC

HEADER = "ormel recording 1\n"
ENDED = re.compile(r"The replay of .* has ended after (\d+) server lines\.\n")
DIFFERS = "WARNING: The replay differs from the recording"


def warnings(text):
    return [line for line in text.splitlines() if line.startswith("WARNING: ")]


def records_of(data):
    """(kind, time, text) of every whole record of a recording's bytes; the
    header and every whole line must be as the recorder writes them."""
    lines = data.decode("latin-1").split("\n")
    assert lines[0] + "\n" == HEADER, lines[0]
    found = []
    for line in lines[1:-1]:
        kind, time_ms, text = line.split(" ", 2)
        assert kind in "RSULC" and time_ms.isdigit(), line[:80]
        found.append((kind, int(time_ms), text))
    return found


def records(path):
    with open(path, "rb") as stream:
        return records_of(stream.read())


def recording_text(*records):
    """A recording of (kind, time, text) records, the text written as it is."""
    return HEADER + "".join("%s %d %s\n" % record for record in records)


class ReplayCase(ClientTestCase):
    """A folder for the test's recordings, and clients that replay them."""

    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="ormel-recording-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def replay(self, recording, *options, rc=None):
        """A client playing the recording back with the options given (an empty cache)."""
        return self.start_client(rc=rc or rc_text(**WORLD_RC), args=["--replay", recording, *options])

    def assert_refused(self, args, message, files=None, status=1, rc=None):
        """The client ends with the status and the message, before any window."""
        with self.xvfb.watch_windows() as watch:
            client = self.start_client(rc=rc or rc_text(**WORLD_RC), args=args, files=files)
            self.assertEqual(client.wait_exit(), status, client.describe())
            self.assertEqual(watch.collect(), [])
        self.assertIn(message, client.stderr().splitlines(), client.describe())
        return client
