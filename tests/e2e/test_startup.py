"""test_startup.py -- start-up end to end: rc file search, connection settings, the window, debug lines, the protocol debug file, the run script.

Every case that needs port 4000 lives in this module, so that no two of them
run at once."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import (DEFAULT_PORT, EXIT_TIMEOUT, START_TIMEOUT, WINDOW_TITLE, ClientTestCase,
                     gl_asan_options, rc_text, wait_until)
from prompt import answer_name_question
from xserver import SCREEN

SOURCE_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ETC_RC = "/etc/ormelrc"
DEFAULT_WINDOW = (640, 480)
NO_RC_WARNING = "WARNING: No ormelrc or ormel3d.ini file found."
CONSTRUCTOR_LINES = ["Debug constructor", "Display constructor", "Landscape constructor",
                     "Input constructor", "Menu constructor", "Scene constructor",
                     "Perlin constructor"]


def reading_lines(*paths):
    return "".join("Reading configuration from: %s\n" % path for path in paths)


def skip_if_etc_rc():
    if os.path.exists(ETC_RC):
        raise unittest.SkipTest("%s exists on this machine and would be read before the "
                                "working directory's files" % ETC_RC)


def default_port_server(case):
    """A scripted server on port 4000, cleaned up after the test."""
    try:
        return case.start_server(DEFAULT_PORT)
    except OSError as failure:
        case.fail("these cases need 127.0.0.1:%d, which cannot be bound (%s): "
                  "is another program or test using it?" % (DEFAULT_PORT, failure))


class RcFileTest(ClientTestCase):

    def default_port_server(self):
        return default_port_server(self)

    def test_without_any_rc_file_every_candidate_is_tried_and_defaults_apply(self):
        skip_if_etc_rc()
        server = self.default_port_server()
        client = self.start_client(rc=None)
        host, _ = server.accept(client=client)
        self.assertEqual(host, "127.0.0.1")
        home = os.path.join(client.home, ".ormelrc")
        self.assertEqual(client.stdout(), reading_lines(home, ETC_RC, "ormelrc", "ormel3d.ini"))
        self.assertIn(NO_RC_WARNING, client.stderr().splitlines())

    def test_connection_settings(self):
        # (case, rc text with {port} for the scripted server's port, server port)
        cases = [
            ("only port", "port={port}\n", 0),
            ("only server", "server=127.0.0.1\n", DEFAULT_PORT),
            ("blanks around the equals sign", "port = {port}\n", 0),
        ]
        for name, rc, port in cases:
            with self.subTest(name):
                server = (self.default_port_server() if port == DEFAULT_PORT
                          else self.start_server())
                client = self.start_client(rc=rc.format(port=server.port))
                host, _ = server.accept(client=client)
                self.assertEqual(host, "127.0.0.1")
                self.assertTrue(client.running(), client.describe())
                self.assertNotIn(NO_RC_WARNING, client.stderr())

    def test_only_the_first_rc_file_that_opens_is_read(self):
        skip_if_etc_rc()
        candidates = [".ormelrc", "ormelrc", "ormel3d.ini"]
        # (files present, the one that must be read)
        cases = [
            (candidates, ".ormelrc"),
            (["ormelrc", "ormel3d.ini"], "ormelrc"),
            (["ormel3d.ini"], "ormel3d.ini"),
        ]
        for present, chosen in cases:
            with self.subTest(present=present):
                servers = {name: self.start_server() for name in present}
                files = {name: rc_text(server="127.0.0.1", port=servers[name].port)
                         for name in present if name != ".ormelrc"}
                rc = (rc_text(server="127.0.0.1", port=servers[".ormelrc"].port)
                      if ".ormelrc" in present else None)
                client = self.start_client(rc=rc, files=files)
                servers[chosen].accept(client=client)
                # The client connects once: the others never see it.
                self.assertEqual([name for name, server in servers.items() if server.connected],
                                 [chosen])
                order = [os.path.join(client.home, ".ormelrc"), ETC_RC, "ormelrc", "ormel3d.ini"]
                tried = order[:{".ormelrc": 1, "ormelrc": 3, "ormel3d.ini": 4}[chosen]]
                self.assertEqual(client.stdout(), reading_lines(*tried))


class WindowTest(ClientTestCase):

    def test_window_title_and_size(self):
        # (case, rc options, expected width and height)
        cases = [
            ("defaults", {}, (640, 480)),
            ("size without bpp", {"screen_width": 800, "screen_height": 600}, (640, 480)),
            ("size with bpp", {"screen_width": 800, "screen_height": 600, "bpp": 24},
             (800, 600)),
            ("fullscreen asked for", {"fullscreen": 1}, (640, 480)),
        ]
        for name, options, size in cases:
            with self.subTest(name):
                self.wait_no_windows()
                with self.connected(**options) as (_, client):
                    window_id = self.wait_window(client)
                    self.assertEqual(self.xvfb.windows(WINDOW_TITLE), [window_id])
                    geometry = self.xvfb.geometry(window_id)
                    self.assertEqual((geometry["width"], geometry["height"]), size)
                    self.assertEqual((geometry["x"], geometry["y"]), (0, 0))


# The warning about a value out of its range; the range's ends are the client's.
def out_of_range(keyword, value, used=None):
    return re.compile(r"WARNING: %s=%d is outside -?\d+ to (\d+); %s is used\.\n"
                      % (keyword, value, r"\1" if used is None else used))


# The client's world at lod 72 asks for about a hundred map nodes; at 1000 it was 15,888.
RING_REQUESTS_MAX = 500


class SettingsOutOfRangeTest(ClientTestCase):
    """Values that used to freeze, exhaust or crash the client are held within
    their ranges, or refused: the client warns once for each and works."""

    def assert_works(self, server, client, size):
        """The window is mapped at `size`, and the client answers its player's
        object and a move of it, which builds the rings of its reach."""
        window_id = self.wait_window(client, size)
        self.assertEqual(self.window_size(window_id), size)
        server.send_line("52 7")
        server.send_line("55 7 100 200 0 player.ac")
        self.assertEqual(server.read_line(), "50 100.000000 200.000000 0.000000")
        server.send_line("50 7 300 400 0")
        server.send_line("52 8")
        server.send_line("55 8 500 600 0 player.ac")
        requests = 0
        while True:
            line = server.read_line()
            if line == "50 500.000000 600.000000 0.000000":
                break
            self.assertTrue(line.startswith("189 "), line)
            requests += 1
        self.assertLessEqual(requests, RING_REQUESTS_MAX)

    def assert_warnings(self, client, expected):
        warnings = [line + "\n" for line in client.stderr().splitlines() if line.startswith("WARNING: ")]
        self.assertEqual(len(warnings), len(expected), client.describe())
        for want, got in zip(expected, warnings):
            self.assertRegex(got, want)

    def test_lod_and_the_window_are_held_within_their_ranges(self):
        screen = tuple(int(n) for n in SCREEN.split("x")[:2])
        # (case, rc options, warnings, window size)
        cases = [
            ("lod at INT_MAX", {"lod": 2147483647}, [out_of_range("lod", 2147483647)], DEFAULT_WINDOW),
            ("lod 1000", {"lod": 1000}, [out_of_range("lod", 1000)], DEFAULT_WINDOW),
            ("a window of 32767 x 32767", {"screen_width": 32767, "screen_height": 32767, "bpp": 32},
             [out_of_range("screen_width", 32767, screen[0]), out_of_range("screen_height", 32767, screen[1])],
             screen),
        ]
        for name, options, warnings, size in cases:
            with self.subTest(name):
                self.wait_no_windows()
                with self.connected(**options) as (server, client):
                    self.assert_works(server, client, size)
                    self.assert_warnings(client, warnings)

    def test_a_port_outside_1_to_65535_is_refused_for_the_default(self):
        for port in (0, 70000):
            with self.subTest(port=port):
                self.wait_no_windows()
                server = default_port_server(self)
                client = self.start_client(rc=rc_text(server="127.0.0.1", port=port))
                try:
                    server.accept(client=client)
                    self.assert_works(server, client, DEFAULT_WINDOW)
                    self.assert_warnings(client, [out_of_range("port", port, DEFAULT_PORT)])
                finally:
                    # The next case needs the port.
                    client.cleanup()
                    server.stop()


class DebugOutputTest(ClientTestCase):

    def test_debug_lines_follow_creation_order(self):
        _, client = self.start_connected(debug=1)
        client.wait_stderr("DEBUG: Screen opened.\n")
        lines = client.debug_lines()
        self.assertEqual(lines[:8], CONSTRUCTOR_LINES + ["Opening screen..."], client.describe())
        later = lines[8:]
        self.assertIn("ssgInit", later)
        self.assertIn("Screen opened.", later[later.index("ssgInit"):])

    def test_without_debug_no_debug_lines(self):
        _, client = self.start_connected(debug=0)
        self.wait_window(client)
        self.assertEqual(client.debug_lines(), [])

    def test_protocol_debug_file_is_created_empty(self):
        # (case, protocol_debug, content before the start or None, file expected)
        cases = [
            ("created", 1, None, True),
            ("emptied", 1, b"left from an earlier run\n", True),
            ("not asked for", 0, None, False),
        ]
        for name, level, before, expected in cases:
            with self.subTest(name):
                files = {} if before is None else {"protocol.debug": before}
                with self.connected(files=files, debug=1, protocol_debug=level) as (_, client):
                    client.wait_stderr("DEBUG: Screen opened.\n")
                    path = client.path("protocol.debug")
                    self.assertEqual(os.path.isfile(path), expected)
                    if expected:
                        self.assertEqual(os.path.getsize(path), 0)
                        self.assertIn("Debugging protocol debug to: protocol.debug",
                                      client.debug_lines())

    def test_unopenable_protocol_debug_file_disables_it_and_runs_on(self):
        server = self.start_server()
        client = self.make_client(rc=rc_text(server="127.0.0.1", port=server.port, debug=1,
                                             protocol_debug=1))
        # A directory: root would open a read-only file anyway.
        os.mkdir(client.path("protocol.debug"))
        client.start()
        server.accept(client=client)
        self.wait_window(client)
        lines = client.debug_lines()
        self.assertIn("Couldn't open protocol.debug for write, protocol debug disabled.", lines)
        self.assertNotIn("Debugging protocol debug to: protocol.debug", lines)
        self.assertTrue(client.running(), client.describe())


RUN_SCRIPT = os.path.join(SOURCE_ROOT, "scripts", "run.sh")
# run.sh may configure and build (all up to date in a tested tree) before it starts anything.
RUN_SCRIPT_TIMEOUT = 300
# How long one x press is given to end the client before it is pressed again.
KEY_RETRY = 5


class RunScriptTest(ClientTestCase):
    """The README's run command, in the tested build folder, on port 4000."""

    def start_script(self):
        build = os.environ.get("ORMEL_BUILD_DIR")
        if not build:
            raise RuntimeError("ORMEL_BUILD_DIR is not set: point it at the CMake build folder (ctest sets it)")
        self.sandbox = tempfile.mkdtemp(prefix="ormel-run-")
        self.addCleanup(shutil.rmtree, self.sandbox, True)
        home = os.path.join(self.sandbox, "home")
        os.makedirs(home)
        # The first rc candidate: a stray build/run/ormelrc or an /etc/ormelrc is never read.
        with open(os.path.join(home, ".ormelrc"), "w") as rc:
            rc.write("# the run script test: the defaults, and the debug lines\ndebug=1\n")
        env = dict(os.environ, HOME=home, DISPLAY=self.xvfb.display, ORMEL_BUILD_DIR=build,
                   LP_NUM_THREADS="2", LIBGL_ALWAYS_SOFTWARE="1",
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), ASAN_OPTIONS=gl_asan_options())
        env.pop("XAUTHORITY", None)
        self.server_log = os.path.join(build, "run", "server.log")
        self.output_path = os.path.join(self.sandbox, "output.txt")
        with open(self.output_path, "wb") as output:
            # Its own process group, so the cleanup reaches the server and the client too.
            self.script = subprocess.Popen(["sh", RUN_SCRIPT], env=env, stdin=subprocess.DEVNULL,
                                           stdout=output, stderr=subprocess.STDOUT,
                                           start_new_session=True)
        self.addCleanup(self.stop_script)
        return self.script

    def stop_script(self):
        if self.script.poll() is None:
            os.killpg(self.script.pid, signal.SIGKILL)
            self.script.wait(EXIT_TIMEOUT)

    def output(self):
        with open(self.output_path, "rb") as output:
            return output.read().decode("utf-8", "replace")

    def read_log(self):
        with open(self.server_log, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def wait_log(self, text):
        if not wait_until(lambda: os.path.exists(self.server_log) and text in self.read_log(),
                          START_TIMEOUT):
            self.fail("%r not in the server's log\n%s" % (text, self.read_log()))

    def window(self):
        window_id = self.xvfb.wait_window_viewable(WINDOW_TITLE, RUN_SCRIPT_TIMEOUT, self.script,
                                                   DEFAULT_WINDOW)
        if window_id is None:
            self.fail("run.sh opened no window\n%s" % self.output())
        return window_id

    def test_it_starts_the_world_server_and_stops_it_after_the_client(self):
        self.wait_no_windows()
        # The launcher's chat log, made anew by this run.
        chat_log = os.path.join(os.environ["ORMEL_BUILD_DIR"], "run", "chat.log")
        if os.path.exists(chat_log):
            os.remove(chat_log)
        script = self.start_script()
        window_id = self.window()
        keys = answer_name_question(self.xvfb.display, window_id, DEFAULT_WINDOW, "walker",
                                    alive=lambda: script.poll() is None)
        self.wait_log("logged in as walker")
        # The server logs the login before the client has read its answer, and
        # x does nothing until the player exists: press it until the client ends.
        def ended_after_x():
            keys.key("x")
            return wait_until(lambda: script.poll() is not None, KEY_RETRY)
        self.assertTrue(wait_until(ended_after_x, EXIT_TIMEOUT), "x did not end the client\n" + self.output())
        self.assertEqual(script.returncode, 0, self.output())
        self.assertIn("ormel-world: world server started (log in %s)" % os.path.join(
            os.environ["ORMEL_BUILD_DIR"], "run", "server.log"), self.output())
        self.assertTrue(self.read_log().endswith("ormel-server: stopped\n"), self.read_log())
        # The launcher's defaults: the modern controls, which held the
        # pointer and took the Enter that sent the name without a warning,
        # and the chat log in the world folder.
        self.assertIn("DEBUG: Pointer grabbed", self.output())
        self.assertNotIn("WARNING: Unsupported key received: 13", self.output())
        self.assertTrue(os.path.isfile(chat_log), self.output())

    def test_without_a_display_it_says_how_to_run_under_xvfb(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        done = subprocess.run(["sh", RUN_SCRIPT], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=EXIT_TIMEOUT)
        self.assertEqual(done.returncode, 1)
        self.assertIn("run.sh: no display", done.stderr)
        self.assertIn("xvfb-run -a", done.stderr)

    def test_with_a_server_on_port_4000_it_joins_it_and_comes_back_to_it(self):
        self.wait_no_windows()
        server = self.start_server(DEFAULT_PORT)
        script = self.start_script()
        server.accept(RUN_SCRIPT_TIMEOUT)
        self.window()
        self.assertIn("joining it", self.output())
        # The launcher turns reconnect on: a world server that goes and comes
        # back (on the same port) has the client again, not its fatal error.
        server.stop()
        server = self.start_server(DEFAULT_PORT)
        server.accept(START_TIMEOUT)
        self.assertIsNone(script.poll(), self.output())
        self.assertNotIn("FATAL", self.output())


if __name__ == "__main__":
    unittest.main()
