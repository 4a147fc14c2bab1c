"""test_connection.py -- the connection end to end: failures to connect, and losing the server while frames are drawn."""
import concurrent.futures
import re
import socket
import time
import unittest

from harness import WINDOW_TITLE, Client, ClientTestCase, ScriptedServer, rc_text

RECEIVE_FATAL = "FATAL ERROR: Could not receive data from host, connection closed?"
# Without a network the lookup of a .invalid name failed here in about 10 ms;
# the exit time-out leaves room for a resolver that waits for its server.
LOOKUP_TIMEOUT = 60


class ConnectFailureTest(ClientTestCase):

    def test_failed_connect_says_why_then_is_fatal_before_any_window(self):
        port = self.refused_port()
        localhost = socket.getaddrinfo("localhost", None, socket.AF_INET)[0][4][0]
        refused = "WARNING: Could not connect to %s port %d: Connection refused."
        # (server setting, the lines expected on stderr: the reason, then the fatal error as it always was)
        cases = [
            ("127.0.0.1", [refused % ("127.0.0.1", port), "FATAL ERROR: Connection to '127.0.0.1' failed."]),
            # The resolver's own words.
            ("no-such-host.invalid",
             [re.compile(r"WARNING: Could not look up the host no-such-host\.invalid port %d: .+\.$" % port),
              "FATAL ERROR: Host 'no-such-host.invalid' not found, can not connect: "]),
            # A name that resolves is reported by the address it resolved to.
            ("localhost", [refused % (localhost, port), "FATAL ERROR: Connection to '%s' failed." % localhost]),
        ]
        for server, messages in cases:
            with self.subTest(server=server), self.xvfb.watch_windows() as watch:
                client = self.start_client(rc=rc_text(server=server, port=port))
                self.assertEqual(client.wait_exit(LOOKUP_TIMEOUT), 1, client.describe())
                lines = client.stderr().split("\n")
                self.assertEqual(lines[-1], "", "the last line ends in a newline")
                self.assertEqual(len(lines[:-1]), len(messages), client.describe())
                for line, message in zip(lines, messages):
                    if isinstance(message, str):
                        self.assertEqual(line, message)
                    else:
                        self.assertRegex(line, message)
                self.assertEqual(watch.collect(), [], "a window was created")
                self.assertEqual(self.xvfb.windows(WINDOW_TITLE), [])

    def test_server_closing_the_connection_is_fatal(self):
        with self.xvfb.watch_windows() as watch:
            server, client = self.start_connected()
            window_id = self.wait_window(client)
            # The control for the case above: the watch does see a window.
            self.assertIn(window_id, watch.collect())
        closed = time.monotonic()
        server.close()
        status = client.wait_exit(10)
        elapsed = time.monotonic() - closed
        self.assertEqual(status, 1, client.describe())
        self.assertLess(elapsed, 5)
        # Without reconnect, byte for byte as it always was: a closed
        # connection has no reason of the system's to add.
        self.assertEqual(client.stderr(), RECEIVE_FATAL + "\n")


class ReceiveFatalWhileDrawingTest(ClientTestCase):
    """The fatal exit on a lost connection, reported by the frame loop, must
    not race the drawing into a crash: exit status 1 every time, never a
    signal."""

    RUNS = 50
    PARALLEL = 10

    def one_run(self, run):
        """None when the run went right, else what went wrong."""
        # A size of its own picks the run's window out among the others.
        size = (400 + 2 * run, 300)
        with ScriptedServer() as server:
            rc = rc_text(server="127.0.0.1", port=server.port, debug=1,
                         screen_width=size[0], screen_height=size[1], bpp=24)
            env = {"LP_NUM_THREADS": str(1 + run % 2)}
            with Client(self.xvfb.display, rc=rc, env=env) as client:
                client.start()
                server.accept(client=client)
                client.wait_stderr("DEBUG: Screen opened.\n")
                if self.xvfb.wait_window_viewable(WINDOW_TITLE, 60, client.process, size) is None:
                    return "no window", client.describe()
                server.close()
                status = client.wait_exit()
                last = client.stderr().splitlines()[-1:]
                if status != 1 or last != [RECEIVE_FATAL]:
                    return "status %d, last line %r" % (status, last), client.describe()
        return None

    def test_fatal_receive_error_while_drawing_exits_with_status_1(self):
        def guarded(run):
            try:
                return self.one_run(run)
            except AssertionError as failure:
                return "harness: %s" % str(failure).splitlines()[0], str(failure)
        with concurrent.futures.ThreadPoolExecutor(self.PARALLEL) as pool:
            results = list(pool.map(guarded, range(self.RUNS)))
        failures = [(run, result) for run, result in enumerate(results) if result]
        if failures:
            summary = "\n".join("run %d: %s" % (run, result[0]) for run, result in failures)
            first_run, (_, detail) = failures[0]
            self.fail("%d of %d runs failed:\n%s\n\nrun %d in full:\n%s"
                      % (len(failures), self.RUNS, summary, first_run, detail))

if __name__ == "__main__":
    unittest.main()
