"""test_hostile.py -- hostile server input end to end: over-long items, bad numbers, stray bytes, escaping model names; the client runs on, warns as named and opens nothing outside its folders."""
import os
import random
import re
import shutil
import signal
import subprocess
import time
import unittest

from harness import LINE_TIMEOUT, Client, ClientTestCase, client_binary

STRACE = shutil.which("strace")
# Every way to open a file; -y names the folder of a relative open, -xx writes every byte as \xNN.
STRACE_ARGS = ["-qq", "-f", "--seccomp-bpf", "-y", "-xx",
               "-e", "trace=open,openat,openat2,creat"]
_HEX_TEXT = r"((?:\\x[0-9a-f]{2})*)"
# 'PID openat(DIRFD<folder>, "path", ...' or 'PID open("path", ...'
_OPEN_LINE = re.compile(r"^\d+\s+(?:open|openat|openat2|creat)\((?:[A-Z_0-9]+(?:<%s>)?, )?\"%s\""
                        % (_HEX_TEXT, _HEX_TEXT))

# What the process needs of the system: libraries, locale, Mesa and X.
SYSTEM_PREFIXES = ("/usr/lib/", "/usr/lib64/", "/usr/share/", "/lib/", "/lib64/",
                   "/etc/ld.so.", "/dev/", "/proc/", "/sys/", "/tmp/.X11-unix/")
SYSTEM_FILES = ("/etc/drirc", "/etc/localtime")
# Inside the sandbox: the working directory's folders and HOME (rc file, Mesa's cache).
SANDBOX_FOLDERS = ("run/data/", "run/gfx/", "run/cache/", "home/")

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


def unknown(number):
    return "WARNING: Unknown protocol command received: 0x%X" % number


def not_found(object_id):
    return "WARNING: Object %d not found!" % object_id


def pattern_text(length):
    """A text of `length` digits that shows where a cut fell."""
    return "".join(str(i % 10) for i in range(length))


class TracedClient(Client):
    """The client under strace, which records every file it opens.

    strace and the client share a process group of their own, so that a kill
    takes both (a killed strace would leave the client running)."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.trace_path = os.path.join(self.root, "opens.txt")

    def start(self):
        command = [STRACE, *STRACE_ARGS, "-o", self.trace_path, client_binary(), *self.args]
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(command, cwd=self.cwd, env=self.env,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            start_new_session=True)
        return self

    def kill(self):
        if self.running():
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.process is not None:
            self.process.wait(30)

    def opened(self):
        """Every path the client has opened or tried to open so far, absolute,
        as written (not normalised), in order."""
        with open(self.trace_path, "rb") as trace:
            text = trace.read().decode("ascii", "replace")
        paths = []
        # The last line may still be being written.
        for line in text.split("\n")[:-1]:
            match = _OPEN_LINE.match(line)
            if match is None:
                continue
            folder, path = (bytes.fromhex(part.replace("\\x", "")).decode("latin-1")
                            if part else "" for part in match.groups())
            if not path.startswith("/"):
                path = os.path.join(folder or self.cwd, path)
            paths.append(path)
        return paths


class HostileInputTest(ClientTestCase):
    """Each test gets a client under strace with debug lines on; batches of
    hostile lines, each case followed by a mark line, end in a probe that
    must be answered."""

    def make_client(self, rc=None, files=None, env=None, args=(), texture=True, models=True):
        client = TracedClient(self.xvfb.display, rc=rc, files=files, env=env, args=args,
                              texture=texture, models=models)
        self.addCleanup(client.cleanup)
        return client

    def setUp(self):
        if STRACE is None:
            self.fail("strace is missing (scripts/setup.sh installs it)")
        self.server, self.client = self.start_connected(files=self.extra_files(), debug=1)
        self.client.wait_stderr("DEBUG: Screen opened.\n")
        self.sandbox = os.path.realpath(self.client.root)
        self.last_id = 1000

    def extra_files(self):
        return {}

    # --- reading the client's side -------------------------------------------------

    def stderr_bytes(self):
        with open(self.client.stderr_path, "rb") as stream:
            return stream.read()

    def stderr_lines_since(self, offset):
        """Complete stderr lines written after byte `offset`."""
        return self.stderr_bytes()[offset:].decode("latin-1").split("\n")[:-1]

    def wait_marks(self, offset, count):
        """Waits until `count` mark warnings have come after byte `offset`."""
        deadline = time.monotonic() + BATCH_TIMEOUT
        while self.stderr_lines_since(offset).count(MARK_WARNING) < count:
            if not self.client.running() or time.monotonic() > deadline:
                self.fail("%d mark warnings did not come\n%s" % (count, self.client.describe()))
            time.sleep(0.02)

    def read_line(self, timeout=LINE_TIMEOUT):
        try:
            return self.server.read_line(timeout)
        except AssertionError as failure:
            self.fail("%s\n%s" % (failure, self.client.describe()))

    def read_answer(self, expected, others=("189 ",), timeout=BATCH_TIMEOUT):
        """Reads the client's lines up to `expected`; only lines that begin
        with one of `others` (map requests) may come before it."""
        while True:
            line = self.read_line(timeout)
            if line == expected:
                return
            self.assertTrue(line.startswith(others), "the client sent %r while %r was awaited"
                            % (line, expected))

    # --- checks ---------------------------------------------------------------------

    def assert_healthy(self):
        self.assertTrue(self.client.running(), self.client.describe())
        found = FORBIDDEN.search(self.stderr_bytes().decode("latin-1"))
        self.assertIsNone(found, self.client.describe())
        self.assert_no_escape()

    def escapes(self, path):
        """Why opening `path` leaves the client's folders, or None."""
        normal = os.path.normpath(path)
        if normal.startswith(SYSTEM_PREFIXES) or normal in SYSTEM_FILES:
            # The dynamic loader itself searches folders such as /lib/x/../lib.
            direct = path.startswith(SYSTEM_PREFIXES) or path in SYSTEM_FILES
            return None if direct else "reaches a system file by '..'"
        if ".." in path.split("/"):
            return "has a '..' component"
        if normal.startswith(self.sandbox + "/"):
            # The folders themselves count as inside.
            inside = normal[len(self.sandbox) + 1:] + "/"
            return None if inside.startswith(SANDBOX_FOLDERS) else "is outside the client's folders"
        return "is no system file the client needs"

    def assert_no_escape(self):
        opened = self.client.opened()
        # /etc/passwd is no system file the client needs: escapes() names it.
        wrong = ["%s %s" % (path, why) for path, why in
                 ((path, self.escapes(path)) for path in opened) if why]
        self.assertEqual(wrong, [], "the client opened files outside its folders")
        # The control: the trace sees the model files that the probes load.
        self.assertIn(os.path.join(self.client.cwd, PROBE_MODEL), opened)

    def probe(self, others=("189 ",)):
        """The client answers a fresh player object with its own move, and is healthy."""
        self.last_id += 1
        self.server.send_line("52 %d" % self.last_id)
        self.server.send_line("55 %d 100 200 0 player.ac" % self.last_id)
        self.read_answer(PROBE_ANSWER, others)
        self.assert_healthy()

    def sync(self):
        """Returns once the client has dispatched everything sent so far."""
        offset = len(self.stderr_bytes())
        self.server.send_line(MARK_LINE)
        self.wait_marks(offset, 1)

    def assert_warnings(self, lines, expected, label):
        warnings = [line for line in lines if not line.startswith("DEBUG: ")]
        matched = len(warnings) == len(expected) and all(
            want.fullmatch(got) if isinstance(want, re.Pattern) else want == got
            for want, got in zip(expected, warnings))
        self.assertTrue(matched, "%s: warnings %r, expected %r" % (label, warnings, expected))

    def run_cases(self, cases):
        """Sends each case's lines and a mark line, then probes. A case is
        (label, lines, expected warnings: texts or patterns). Returns the
        debug lines of each case, by label."""
        offset = len(self.stderr_bytes())
        for _, lines, _ in cases:
            for line in lines:
                self.server.send_line(line)
            self.server.send_line(MARK_LINE)
        self.probe()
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


class OverLongItemTest(HostileInputTest):

    MODEL_79 = "m" * 76 + ".ac"

    def extra_files(self):
        # A model whose name is the 79-character cut of the over-long name below.
        with open(os.path.join(os.path.dirname(client_binary()), "data", "rock.ac"), "rb") as model:
            return {os.path.join("data", self.MODEL_79): model.read()}

    def test_over_long_items_are_cut_or_refused(self):
        name_79 = "N" * 79
        say_text = pattern_text(100000)
        cases = [
            ("say name of 79", ["54 1 %s hello there" % name_79], []),
            ("say name of 80", ["54 1 %sZ the next word" % name_79], []),
            ("say name of 500", ["54 1 %s%s the rest" % (name_79, "Z" * 421)], []),
            # The argument text ends inside the name: no text is left.
            ("say name of 5000", ["54 1 %s%s lost" % (name_79, "Z" * 4921)], []),
            ("say text of 100000", ["54 1 Ann " + say_text], []),
            # Server text is never a format.
            ("say with conversions", ["54 1 %n%s %s%n%d"], []),
            ("model name of 80", ["55 41 1 2 0 %sx" % self.MODEL_79, "50 41 3 4 5"],
             [NAME_TOO_LONG]),
            ("model name of 5000", ["55 42 1 2 0 %s" % ("q" * 5000), "50 42 3 4 5"],
             [NAME_TOO_LONG]),
            ("map token of 257", ["189 12 2048 512 " + "t" * 257], [MAP_INVALID]),
            ("map token of 100000", ["189 12 3072 512 " + "t" * 100000], [MAP_INVALID]),
            ("map token of 1", ["189 12 1024 512 X"], []),
            ("map token of 256", ["189 12 4096 512 " + "u" * 256], []),
        ]
        debug = self.run_cases(cases)
        self.assertEqual(self.say_lines(debug["say name of 79"]),
                         ["id=1 name=%s str=hello there" % name_79])
        self.assertEqual(self.say_lines(debug["say name of 80"]),
                         ["id=1 name=%s str=the next word" % name_79])
        self.assertEqual(self.say_lines(debug["say name of 500"]),
                         ["id=1 name=%s str=the rest" % name_79])
        self.assertEqual(self.say_lines(debug["say name of 5000"]), [])
        # The debug line's own formatter ends it at 999 characters.
        self.assertEqual(self.say_lines(debug["say text of 100000"]),
                         [("id=1 name=Ann str=" + say_text)[:999]])
        self.assertEqual(self.say_lines(debug["say with conversions"]), ["id=1 name=%n%s str=%s%n%d"])
        # The objects with over-long model names exist: their moves found them.
        for label in ("model name of 80", "model name of 5000"):
            self.assertIn("Object constructor", debug[label])
        # The cut name is never loaded in place of the long one.
        cut = os.path.join(self.client.cwd, "data", self.MODEL_79)
        self.assertNotIn(cut, self.client.opened())

        cache = self.client.path("cache")
        self.assertEqual(sorted(os.listdir(cache)), ["c0040000200.map", "c0100000200.map"])
        with open(os.path.join(cache, "c0040000200.map"), "rb") as one:
            self.assertEqual(one.read(), b"X")
        with open(os.path.join(cache, "c0100000200.map"), "rb") as full:
            self.assertEqual(full.read(), b"u" * 256)

        # The control for the cut name: a 79-character name loads that file.
        self.run_cases([("model name of 79", ["55 43 1 2 0 " + self.MODEL_79], [])])
        self.assertIn(cut, self.client.opened())


class StreamGarbageTest(HostileInputTest):

    def test_long_line_without_cr_then_a_normal_line(self):
        offset = len(self.stderr_bytes())
        self.server.send_raw(b"54 1 Bob " + b"x" * (2 * 1024 * 1024))
        # This line's CR ends the long line; its text falls past the kept part.
        self.server.send_line("999 swallowed")
        self.probe()
        lines = self.stderr_lines_since(offset)
        self.assert_warnings(lines, [], "2 MB line")
        self.assertEqual(self.say_lines(line[len("DEBUG: "):] for line in lines),
                         [("id=1 name=Bob str=" + "x" * 999)[:999]])

    def test_nul_ends_what_a_block_brings(self):
        offset = len(self.stderr_bytes())
        # What follows a NUL in the same block is dropped, the CRs too.
        self.server.send_raw(("%s\r54 1 Ann hi\0there\r\n%s\r" % (MARK_LINE, MARK_LINE)).encode())
        self.wait_marks(offset, 1)
        # The next block's CR ends the line that the NUL cut short.
        self.server.send_raw(b"\r")
        self.probe()
        lines = self.stderr_lines_since(offset)
        self.assert_warnings(lines, [MARK_WARNING], "NUL inside a line")
        self.assertEqual(self.say_lines(line[len("DEBUG: "):] for line in lines),
                         ["id=1 name=Ann str=hi"])
        # A block of nothing but NULs.
        offset = len(self.stderr_bytes())
        self.server.send_raw(("%s\r" % MARK_LINE).encode() + b"\0" * 100)
        self.wait_marks(offset, 1)
        self.probe()
        self.assert_warnings(self.stderr_lines_since(offset), [MARK_WARNING], "NULs only")

    def test_random_bytes(self):
        generator = random.Random(20261222)
        # NUL bytes would make the lines depend on how the stream is cut into blocks.
        data = bytes(byte for byte in generator.randbytes(64 * 1024) if byte != 0)
        offset = len(self.stderr_bytes())
        self.server.send_raw(data + b"\r")
        self.probe()
        known = re.compile(r"WARNING: (Unknown protocol command received: 0x[0-9A-F]+|"
                           r"Invalid parameters to protocol command CMD_[A-Z_]+\.|"
                           r"Object -?\d+ not found!)")
        lines = self.stderr_lines_since(offset)
        warnings = [line for line in lines if not line.startswith("DEBUG: ")]
        self.assertGreater(len(warnings), 100)
        self.assert_warnings(lines, [known] * len(warnings), "random bytes")


class CoordinateTest(HostileInputTest):

    UNUSABLE = ["nan", "-nan", "inf", "-inf", "infinity", "1e30", "-1e30", "1.5e9", "-1.5e9",
                "0x1p200", "1e39"]

    def test_unusable_coordinates_are_refused(self):
        cases = [("a rock to move", ["55 20 10 10 0 rock.ac"], [])]
        new_id = 100
        for value in self.UNUSABLE:
            for slot, place in enumerate(("x", "y", "heading")):
                numbers = ["1", "2", "3"]
                numbers[slot] = value
                numbers = " ".join(numbers)
                cases.append(("CMD_MOVE %s as %s" % (value, place), ["50 20 " + numbers],
                              [MOVE_INVALID]))
                # The move shows that no object was made.
                new_id += 1
                cases.append(("CMD_ADD_OBJECT %s as %s" % (value, place),
                              ["55 %d %s rock.ac" % (new_id, numbers), "50 %d 1 2 3" % new_id],
                              [ADD_INVALID, not_found(new_id)]))
        cases += [
            ("CMD_MOVE negative", ["50 20 -100.5 -200.25 -45"], []),
            ("CMD_MOVE at the limit", ["50 20 1e9 -1e9 -1e9"], []),
            # Past the checks, the lookup: the refusals above are not lookups that failed.
            ("CMD_MOVE negative, no object", ["50 99 -5 -5 0"], [not_found(99)]),
            ("CMD_ADD_OBJECT negative", ["55 30 -100 -200 -90 rock.ac", "50 30 1 2 3"], []),
            ("CMD_ADD_OBJECT at the limit", ["55 31 1e9 -1e9 1e9 rock.ac", "50 31 1 2 3"], []),
        ]
        self.run_cases(cases)

    def test_player_on_negative_and_far_ground(self):
        self.server.send_line("52 7")
        self.server.send_line("55 7 -100.5 -200.25 -90 player.ac")
        self.read_answer("50 -100.500000 -200.250000 -90.000000")
        for x, y in ((-300, -400), (900000000, -900000000)):
            offset = len(self.stderr_bytes())
            # The move rebuilds the levels of detail there; the map for the
            # tile under the player makes the scene drawn around it.
            self.server.send_line("50 7 %d %d 10" % (x, y))
            self.server.send_line("189 12 %d %d %s" % (x, y, "5" * 256))
            # Each mark is dispatched in a frame no earlier than the one before:
            # one frame finds the scene ready, a later one draws it.
            for _ in range(3):
                self.sync()
            self.assert_warnings(self.stderr_lines_since(offset), [MARK_WARNING] * 3,
                                 "player at (%d, %d)" % (x, y))
        self.probe()


class ModelNameTest(HostileInputTest):

    ESCAPING = ["/etc/passwd", "../../etc/passwd", "../x.ac", "data/../../x.ac", "..", "/",
                "./../x.ac", "player.ac/../../x.ac", "../%n%s%n.ac", "../" * 26 + "x"]

    def test_model_names_never_leave_the_model_folder(self):
        cases = []
        for number, name in enumerate(self.ESCAPING, start=60):
            # The object goes on without a model: its move finds it.
            cases.append((name, ["55 %d 1 2 0 %s" % (number, name), "50 %d 3 4 5" % number],
                          [REFUSED % name]))
        cases += [
            ("escaping and over-long", ["55 80 1 2 0 %setc/passwd" % ("../" * 30), "50 80 3 4 5"],
             [NAME_TOO_LONG]),
            # PLIB's own message quotes the name as it is.
            ("conversions in a missing name", ["55 81 1 2 0 %n%s%x.ac"],
             ["WARNING: ssgLoadAC: Failed to open 'data/%n%s%x.ac' for reading"]),
        ]
        self.run_cases(cases)
        opened = self.client.opened()
        self.assertEqual([path for path in opened if "passwd" in path or path.endswith("/x.ac")], [])


class MissingNumberTest(HostileInputTest):

    def test_ids_of_zero_or_less_are_refused(self):
        cases = []
        for object_id in (0, -5):
            add = "55 %d 1 2 0 rock.ac" % object_id
            move = "50 %d 3 4 5" % object_id
            cases.append(("id %d" % object_id, [add, move], [ADD_INVALID, not_found(object_id)]))
            # Not even as the player's id: no Player, and no move is sent back.
            cases.append(("player id %d" % object_id, ["52 %d" % object_id, add, move],
                          [ADD_INVALID, not_found(object_id)]))
        self.run_cases(cases)

    def test_commands_without_their_numbers(self):
        silent = ["52", "52 x", "53", "53 x", "56", "56 x", "223", "223 x", "220", "220 x",
                  "54", "54 3", "54 x", "54 3 Ann", "54 3 Ann   "]
        cases = [(line, [line], []) for line in silent]
        cases += [
            ("50", ["50"], [MOVE_INVALID]),
            ("50 x", ["50 x"], [MOVE_INVALID]),
            ("55", ["55"], [ADD_INVALID]),
            ("55 without a model", ["55 7 1 2 3"], [ADD_INVALID]),
            ("189", ["189"], [MAP_INVALID]),
            ("189 without a token", ["189 12 0 0"], [MAP_INVALID]),
        ]
        debug = self.run_cases(cases)
        for line in silent:
            self.assertEqual(self.say_lines(debug[line]), [], line)
        # A CMD_PLAYER_ID without a number keeps the id it had.
        self.server.send_line("52 8")
        self.server.send_line("52")
        self.server.send_line("52 x")
        self.server.send_line("55 8 5 6 0 player.ac")
        self.read_answer("50 5.000000 6.000000 0.000000")

    def test_unknown_commands(self):
        cases = [
            ("999 x", ["999 x"], [unknown(0x3E7)]),
            ("+999 x", ["+999 x"], [unknown(0x3E7)]),
            ("hello", ["hello"], [unknown(0)]),
            ("empty line", [""], [unknown(0)]),
            ("51 x", ["51 x"], [unknown(0x33)]),
            ("-5 x", ["-5 x"], [unknown(0xFFFFFFFB)]),
            ("hexadecimal", ["0x32 1 2 3 4"], [unknown(0)]),
            ("5,000 digits", ["9" * 5000],
             [re.compile(r"WARNING: Unknown protocol command received: 0x[0-9A-F]+")]),
        ]
        self.run_cases(cases)


class SeededNonsenseTest(HostileInputTest):

    WARNING = re.compile(r"WARNING: (Unknown protocol command received: 0x[0-9A-F]+|"
                         r"Invalid parameters to protocol command CMD_[A-Z_]+\.|"
                         r"Object -?\d+ not found!|"
                         r"Model file name '.*' refused: it leaves the model folder\.|"
                         r"Model file name too long in CMD_ADD_OBJECT; the object has no model\.|"
                         r"ssgLoadAC: Failed to open 'data/.*' for reading)")

    # Argument kinds: mostly usable values, so that objects come and go, and
    # some of every hostile kind.
    IDS = ["1", "2", "3", "4", "1", "2", "0", "-1", "2147483647"]
    FLOATS = ["0", "-3.5", "100", "250.75", "-0", "700", "1e9", "nan", "inf", "1e30", "x"]
    INTS = ["8", "12", "12", "10", "13", "-1", "0", "512", "-512", "1024", "2147483647"]
    WORDS = ["player.ac", "rock.ac", "bee.ac", "tree.ac", "none.ac", "../x.ac", "/etc/passwd",
             "..", "a" * 90, "Ann", "%s%n%d", "\x7f\x80\xff", "5" * 256, "6" * 300]
    SHAPES = {"50": (IDS, FLOATS, FLOATS, FLOATS), "52": (IDS,), "53": (IDS,),
              "54": (IDS, WORDS, WORDS, WORDS), "55": (IDS, FLOATS, FLOATS, FLOATS, WORDS),
              "56": (INTS,), "189": (INTS, INTS, INTS, WORDS), "220": (INTS,), "223": (IDS,)}

    def test_nonsense_in_the_shape_of_commands(self):
        generator = random.Random(1222)
        lines = []
        for _ in range(1500):
            command = generator.choice(sorted(self.SHAPES))
            items = [generator.choice(kind) for kind in self.SHAPES[command]]
            chance = generator.random()
            if chance < 0.1:
                items.pop()
            elif chance < 0.2:
                items.append(generator.choice(self.WORDS))
            lines.append(" ".join([command] + items))
        offset = len(self.stderr_bytes())
        for line in lines:
            self.server.send_line(line)
        # Some of the lines make a player object, which the client answers.
        self.probe(others=("189 ", "50 "))
        lines = self.stderr_lines_since(offset)
        warnings = [line for line in lines if not line.startswith("DEBUG: ")]
        self.assertGreater(len(warnings), 100)
        self.assert_warnings(lines, [self.WARNING] * len(warnings), "seeded nonsense")


if __name__ == "__main__":
    unittest.main()
