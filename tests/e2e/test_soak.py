"""test_soak.py -- a minute of the soak walk, run as scripts/soak.sh runs it (tools/soak.py with a relative build folder): the real client walks its loop by key presses in a busy world of ormel-server; every move answered, no warning, status 0 on x, and the server ends cleanly (its leak check too, when sanitized)."""
import os
import signal
import subprocess
import sys
import unittest

SOAK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "soak.py")
# Too short for a memory bound (the soak measures growth after two minutes);
# long enough for several laps among the other players, their bees and speech.
WALK_MINUTES = 1
# The walk, with room for starting and ending everything on a loaded machine.
SOAK_TIMEOUT = WALK_MINUTES * 60 + 300


class SoakWalkTest(unittest.TestCase):

    def test_a_minute_of_walking_among_talking_players(self):
        build = os.environ.get("ORMEL_BUILD_DIR")
        if not build:
            raise RuntimeError("ORMEL_BUILD_DIR is not set: point it at the CMake build folder (ctest sets it)")
        # The build folder relative to the working directory, as soak.sh passes it.
        parent, name = os.path.split(os.path.abspath(build))
        # Its own process group, so that a time-out reaches everything the soak started.
        soak = subprocess.Popen([sys.executable, SOAK, name, "--minutes", str(WALK_MINUTES),
                                 "--no-memory-check"], cwd=parent, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            output, _ = soak.communicate(timeout=SOAK_TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(soak.pid, signal.SIGKILL)
            output, _ = soak.communicate()
            self.fail("the soak did not end within %ss\n%s" % (SOAK_TIMEOUT, output.decode("utf-8", "replace")))
        self.assertEqual(soak.returncode, 0, output.decode("utf-8", "replace"))


if __name__ == "__main__":
    unittest.main()
