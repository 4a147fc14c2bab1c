"""test_soak.py -- a minute of the soak walk (tools/soak.py): the real client walks its loop by key presses in a busy world of ormel-server; every move answered, no warning, status 0 on x, and the server ends cleanly (its leak check too, when sanitized)."""
import io
import os
import sys
import unittest

from harness import ClientTestCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import soak  # noqa: E402

# Too short for a memory bound (the soak measures growth after two minutes);
# long enough for several laps among the other players, their bees and speech.
WALK_MINUTES = 1


class SoakWalkTest(ClientTestCase):

    def test_a_minute_of_walking_among_talking_players(self):
        self.wait_no_windows()
        figures = soak.soak(self.xvfb, minutes=WALK_MINUTES, memory_check=False)
        report = io.StringIO()
        figures.report(report)
        self.assertEqual(figures.failures, [], report.getvalue())


if __name__ == "__main__":
    unittest.main()
