"""test_shutdown.py -- closing the window ends the main loop and runs the orderly shutdown."""
import unittest

from harness import ClientTestCase
from xserver import request_close

# closeScreen runs once after the main loop and once more from the Display
# destructor; debug is deleted after the destructors that still log through it.
SHUTDOWN_LINES = [
    "Closing screen...", "Screen closed.",
    "Closing screen...", "Screen closed.",
    "Display destructor", "Landscape destructor.", "Input destructor",
    "Menu destructor", "Scene destructor", "Perlin destructor",
]


class WindowCloseTest(ClientTestCase):

    def test_window_close_runs_the_shutdown_in_order(self):
        server, client = self.start_connected(debug=1)
        window_id = self.wait_window(client)
        client.wait_stderr("Screen opened.")
        request_close(self.xvfb.display, window_id)
        self.assertEqual(client.wait_exit(), 0, client.describe())
        lines = client.debug_lines()
        opened = lines.index("Screen opened.")
        self.assertEqual(lines[opened + 1:], SHUTDOWN_LINES, client.describe())
        self.assertNotIn("FATAL", client.stderr())
        # Deleting the connection closed it.
        server.wait_client_closed()


if __name__ == "__main__":
    unittest.main()
