"""test_command_line.py -- the command line end to end: help and version, what is refused and how, GLUT's X options, --server and -o over the rc file, the launcher's own options and the defaults it gives the client."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import (EXIT_TIMEOUT, WINDOW_TITLE, ClientTestCase, client_binary, project_version,
                     rc_text)

SOURCE_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
FIXTURE = os.path.join(SOURCE_ROOT, "tests", "fixtures", "busy-walk.rec")
TRY_HELP = "Try 'ormel --help' for more information."
MISUSE = 2
USAGE_COLUMNS = 79
GLUT_LEFT = "GLUT left the argument"


def launcher():
    return os.path.join(os.path.dirname(client_binary()), "ormel-world")


def server_binary():
    return os.environ["ORMEL_SERVER_BINARY"]


def manual_text(page):
    """A manual page's source with its dashes plain and its font changes gone."""
    with open(os.path.join(SOURCE_ROOT, "man", page)) as source:
        return re.sub(r"\\f[BIRP]", "", source.read().replace("\\-", "-"))


def documented_keywords():
    """The rc keywords of the README's configuration table."""
    with open(os.path.join(SOURCE_ROOT, "README.md")) as readme:
        text = readme.read()
    table = text[text.index("## Configuration"):]
    table = table[:table.index("\n## ", 1)]
    keywords = []
    for line in table.splitlines():
        if line.startswith("| `"):
            keywords += re.findall(r"`([a-z_]+)`", line.split("|")[1])
    return keywords


class HelpAndVersionTest(ClientTestCase):

    def test_they_end_at_once_without_an_rc_file_or_a_connection(self):
        version = "ormel %s\nCopyright (c) " % project_version()
        # (arguments, the start of stdout)
        cases = [
            (["--help"], "usage: ormel [OPTION]... [X OPTION]...\n"),
            (["-h"], "usage: ormel [OPTION]... [X OPTION]...\n"),
            (["--version"], version),
            (["-V"], version),
            (["--vers"], version),
            # GLUT's own options before it change nothing.
            (["-display", ":nowhere", "--version"], version),
        ]
        for args, start in cases:
            with self.subTest(args=args), self.xvfb.watch_windows() as watch:
                server = self.start_server()
                client = self.start_client(rc=rc_text(server="127.0.0.1", port=server.port), args=args)
                self.assertEqual(client.wait_exit(), 0, client.describe())
                self.assertTrue(client.stdout().startswith(start), client.describe())
                self.assertNotIn("Reading configuration", client.stdout())
                self.assertEqual(client.stderr(), "")
                self.assertFalse(server.connected)
                self.assertEqual(watch.collect(), [])

    def test_the_version_names_the_licence(self):
        client = self.start_client(args=["--version"])
        self.assertEqual(client.wait_exit(), 0, client.describe())
        lines = client.stdout().splitlines()
        self.assertEqual(lines[1], "Copyright (c) 2026 ormel developers")
        self.assertRegex(lines[2], r"^License MIT: see /\S+/copyright\.$")
        self.assertIn("NO WARRANTY", lines[-1])

    def test_help_names_the_options_rc_files_keywords_keys_and_the_local_server(self):
        client = self.start_client(args=["--help"])
        self.assertEqual(client.wait_exit(), 0, client.describe())
        usage = client.stdout()
        manual = manual_text("ormel.1")
        keywords = documented_keywords()
        self.assertIn("chat_lines", keywords)
        for keyword in keywords:
            with self.subTest(keyword=keyword):
                self.assertIn(keyword, usage)
                self.assertIn(keyword, manual)
        # (as the usage lists it, the spellings the manual must have)
        options = [("-h, --help", ["-h", "--help"]), ("-V, --version", ["-V", "--version"]),
                   ("--server HOST[:PORT]", ["--server"]), ("-o, --option KEYWORD=VALUE", ["-o", "--option"]),
                   ("--record FILE", ["--record"]), ("--replay FILE", ["--replay"]),
                   ("--replay-speed X", ["--replay-speed"]), ("--replay-exit", ["--replay-exit"])]
        for listed, spellings in options:
            self.assertIn(listed, usage)
            for spelling in spellings:
                self.assertRegex(manual, r"(?<![-\w])%s(?![-\w])" % re.escape(spelling))
        for text in ("~/.ormelrc", "/etc/ormelrc", "./ormelrc", "./ormel3d.ini", "TAB", "Enter",
                     "F1", "Ctrl-C", "ormel-server", "ormel-world", "127.0.0.1 port 4000",
                     "-display DISPLAY", "-geometry", "-iconic", "-gldebug", "-sync"):
            self.assertIn(text, usage)
        # Installed documents, never a path of the source tree.
        self.assertNotIn("docs/", usage)
        self.assertRegex(usage, r"/share/doc/ormel/recording\.md")

    def test_every_programs_usage_fits_79_columns(self):
        programs = {"ormel": [client_binary(), "--help"], "ormel-world": ["sh", launcher(), "--help"],
                    "ormel-server": [server_binary(), "--help"]}
        for name, command in programs.items():
            with self.subTest(name):
                done = subprocess.run(command, capture_output=True, text=True, timeout=EXIT_TIMEOUT)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(done.stdout.startswith("usage: %s " % name), done.stdout)
                long_lines = [line for line in done.stdout.splitlines() if len(line) > USAGE_COLUMNS]
                self.assertEqual(long_lines, [])


class RefusalTest(ClientTestCase):

    def test_misuse_is_refused_with_status_2_before_anything_starts(self):
        # (arguments, the message before the line that points at --help)
        cases = [
            (["--bogus"], "ormel: unknown option '--bogus'"),
            (["--bogus=1"], "ormel: unknown option '--bogus'"),
            (["--replay-exits"], "ormel: unknown option '--replay-exits'"),
            (["-x"], "ormel: unknown option '-x'"),
            (["-xh"], "ormel: unknown option '-x'"),
            (["--re"], "ormel: option '--re' is ambiguous: --record, --replay, --replay-speed, --replay-exit"),
            (["--help=yes"], "ormel: --help takes no value"),
            (["world.example"], "ormel: unexpected argument 'world.example'"),
            (["-"], "ormel: unexpected argument '-'"),
            (["--", "-iconic"], "ormel: unexpected argument '-iconic'"),
            (["--server"], "ormel: --server needs a HOST[:PORT] after it."),
            (["--server", "host:port"], "ormel: --server takes HOST or HOST:PORT (a number), not 'host:port'"),
            (["--server=:4000"], "ormel: --server takes HOST or HOST:PORT (a number), not ':4000'"),
            (["-o", "lod"], "ormel: -o takes KEYWORD=VALUE, not 'lod'"),
            (["-o"], "ormel: -o needs a KEYWORD=VALUE after it."),
            (["-display"], "ormel: -display needs a DISPLAY after it."),
            (["-direct", "-indirect"], "ormel: -direct and -indirect do not go together."),
            (["--replay-speed=2"], "ormel: --replay-speed and --replay-exit go with --replay."),
        ]
        for args, message in cases:
            with self.subTest(args=args), self.xvfb.watch_windows() as watch:
                server = self.start_server()
                client = self.start_client(rc=rc_text(server="127.0.0.1", port=server.port), args=args)
                self.assertEqual(client.wait_exit(), MISUSE, client.describe())
                self.assertEqual(client.stderr(), "%s\n%s\n" % (message, TRY_HELP))
                self.assertEqual(client.stdout(), "")
                self.assertFalse(server.connected)
                self.assertEqual(watch.collect(), [])

    def test_a_setting_naming_no_keyword_is_refused_once_the_rc_file_is_read(self):
        with self.xvfb.watch_windows() as watch:
            server = self.start_server()
            client = self.start_client(rc=rc_text(server="127.0.0.1", port=server.port),
                                       args=["-o", "lod=3", "-o", "reconect=1"])
            self.assertEqual(client.wait_exit(), MISUSE, client.describe())
            self.assertEqual(client.stderr(), "ormel: unknown keyword 'reconect' in '-o reconect=1'\n%s\n"
                             % TRY_HELP)
            self.assertFalse(server.connected)
            self.assertEqual(watch.collect(), [])


class GlutOptionTest(ClientTestCase):

    def wm_hints(self, window_id):
        return subprocess.run(["xprop", "-display", self.xvfb.display, "-id", window_id, "WM_HINTS"],
                              capture_output=True, text=True, timeout=EXIT_TIMEOUT).stdout

    def test_each_x_option_reaches_glut(self):
        # (arguments, what GLUT shows of it in the window's hints, or None)
        cases = [
            (["-iconic"], "Initial state is Iconic State."),
            (["-geometry", "320x200+5+5"], None),
            (["-sync"], None),
            (["-gldebug"], None),
            (["-direct"], None),
        ]
        for args, hint in cases:
            with self.subTest(args=args):
                self.wait_no_windows()
                server, client = self.start_connected(args=args)
                window_id = self.wait_window(client)
                # glutInit took it: the client warns of any argument GLUT left.
                self.assertTrue(client.running(), client.describe())
                self.assertNotIn(GLUT_LEFT, client.stderr())
                self.assertNotIn("ormel:", client.stderr())
                if hint is not None:
                    self.assertIn(hint, self.wm_hints(window_id))
                else:
                    self.assertNotIn("Iconic", self.wm_hints(window_id))
                client.cleanup()
                server.stop()

    def test_display_names_the_x_server(self):
        # Without DISPLAY, only GLUT's -display names it.
        server = self.start_server()
        client = self.start_client(rc=rc_text(server="127.0.0.1", port=server.port),
                                   env={"DISPLAY": None}, args=["-display", self.xvfb.display])
        server.accept(client=client)
        self.wait_window(client)
        self.assertTrue(client.running(), client.describe())
        self.assertNotIn(GLUT_LEFT, client.stderr())

    def test_indirect_rendering_is_glut_s_to_give_or_refuse(self):
        # Xvfb may offer no indirect GLX: then GLUT itself ends the client.
        server, client = self.start_connected(args=["-indirect"])
        opened = self.xvfb.wait_window_viewable(WINDOW_TITLE, 60, client.process)
        if opened is None:
            self.assertEqual(client.wait_exit(), 1, client.describe())
            self.assertIn("freeglut", client.stderr())
        else:
            self.assertTrue(client.running(), client.describe())
        self.assertNotIn(GLUT_LEFT, client.stderr())
        self.assertNotIn("ormel:", client.stderr())


class SettingsOverRcTest(ClientTestCase):
    """--server and -o set what the rc file set, after it, in their order."""

    def test_they_override_the_rc_file(self):
        rc_server = self.start_server()
        rc = rc_text(server="no-such-host.invalid", port=rc_server.port)
        # (case, arguments with {port} for the other server's, whether the rc file's port is taken)
        cases = [
            ("--server with a port", ["--server", "127.0.0.1:{port}"], False),
            ("--server=HOST:PORT", ["--server=127.0.0.1:{port}"], False),
            ("--server keeps the rc file's port", ["--server", "127.0.0.1"], True),
            ("-o server and port", ["-o", "server=127.0.0.1", "-oport={port}"], False),
            ("the later one wins", ["--server", "127.0.0.1:1", "--option", "port={port}"], False),
        ]
        for name, args, rc_port in cases:
            with self.subTest(name):
                other = self.start_server()
                client = self.start_client(rc=rc, args=[a.format(port=other.port) for a in args])
                (rc_server if rc_port else other).accept(client=client)
                self.assertTrue(client.running(), client.describe())
                self.assertNotIn("WARNING", client.stderr())
                client.cleanup()
                other.stop()

    def test_values_get_the_rc_file_s_checks_and_warnings(self):
        server = self.start_server()
        rc = rc_text(server="127.0.0.1", port=server.port)
        client = self.start_client(rc=rc, args=["-o", "port=70000", "-o", "lod=1000", "-o", "debug=1"])
        server.accept(client=client)
        # The port refused is the rc file's, which stays; lod is held within its range.
        warnings = [line for line in client.stderr().splitlines() if line.startswith("WARNING: ")]
        self.assertEqual(warnings, ["WARNING: port=70000 is outside 1 to 65535; %d is used." % server.port,
                                    "WARNING: lod=1000 is outside 0 to 72; 72 is used."])
        client.wait_stderr("DEBUG: Screen opened.")


class LauncherOptionTest(unittest.TestCase):
    """ormel-world's own --help and --version: they start no server."""

    def run_launcher(self, *args):
        env = dict(os.environ, ORMEL_WORLD_DIR=os.path.join(os.sep, "nonexistent", "world"))
        env.pop("DISPLAY", None)
        return subprocess.run(["sh", launcher(), *args], capture_output=True, text=True, env=env,
                              timeout=EXIT_TIMEOUT)

    def test_help_and_version_are_its_own(self):
        # (arguments, the start of stdout)
        cases = [
            (["--help"], "usage: ormel-world [--help] [--version] [CLIENT OPTION]...\n"),
            (["-h"], "usage: ormel-world "),
            (["-o", "lod=3", "--help"], "usage: ormel-world "),
            (["--version"], "ormel-world %s\nCopyright (c) " % project_version()),
            (["-V"], "ormel-world %s\n" % project_version()),
        ]
        for args, start in cases:
            with self.subTest(args=args):
                done = self.run_launcher(*args)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(done.stdout.startswith(start), done.stdout)
                self.assertEqual(done.stderr, "")

    def test_its_manual_names_its_options(self):
        manual = manual_text("ormel-world.1")
        usage = self.run_launcher("--help").stdout
        for option in re.findall(r"^  (-\w), (--\w+)", usage, re.M):
            for spelling in option:
                self.assertIn(spelling, manual)
        self.assertIn("--server 127.0.0.1:4000", manual)


# Stand-ins for the two programs beside the launcher: the client writes where
# it runs and its arguments, the server says that it listens and waits to be
# stopped (it binds no port).
STUB_CLIENT = """#!/bin/sh
pwd > "$ORMEL_STUB_ARGUMENTS"
printf '%s\\n' "$@" >> "$ORMEL_STUB_ARGUMENTS"
"""
STUB_SERVER = """#!/bin/sh
echo "ormel-server: listening on 127.0.0.1 port 4000"
exec sleep 600
"""


class LauncherDefaultsTest(unittest.TestCase):
    """What ormel-world hands its client, seen by a stand-in client."""

    def test_the_client_gets_reconnect_the_status_text_the_modern_controls_and_a_chat_log(self):
        folder = tempfile.mkdtemp(prefix="ormel-launcher-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(launcher(), folder)
        for name, text in (("ormel", STUB_CLIENT), ("ormel-server", STUB_SERVER)):
            with open(os.path.join(folder, name), "w") as stub:
                stub.write(text)
            os.chmod(os.path.join(folder, name), 0o755)
        world = os.path.join(folder, "world")
        arguments = os.path.join(folder, "arguments")
        env = dict(os.environ, ORMEL_WORLD_DIR=world, ORMEL_STUB_ARGUMENTS=arguments, DISPLAY=":0")
        done = subprocess.run(["sh", os.path.join(folder, "ormel-world"), "-o", "controls=keypad"],
                              capture_output=True, text=True, env=env, timeout=EXIT_TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(arguments) as given:
            lines = given.read().splitlines()
        # In the world folder, so the chat log is there; the user's options
        # come last and win, as later -o options do.
        self.assertEqual(lines, [world, "--server", "127.0.0.1:4000", "-o", "reconnect=1", "-o", "status_text=1",
                                 "-o", "controls=modern", "-o", "chat_log=chat.log", "-o", "controls=keypad"])


if __name__ == "__main__":
    unittest.main()
