"""test_hostile.py -- hostile server input end to end: over-long items and the limits, bad numbers, stray bytes, escaping model names, map data for no level or far away, any split of the stream, a connection dropped inside a line; the client runs on, warns as named and opens nothing outside its folders."""
import os
import random
import re
import shutil
import signal
import subprocess
import unittest

import screen
from harness import Client, client_binary
from hostile import (ADD_INVALID, FORBIDDEN, MAP_INVALID, MARK_LINE, MARK_WARNING, MOVE_INVALID,
                     NAME_TOO_LONG, PROBE_MODEL, RECEIVE_FATAL, REFUSED, HostileCase, not_found,
                     pattern_text, unknown)
from prompt import QUESTION_WIDTH_MIN, status_width
from world import MapModel, cache_name, map_token, request_key
from xinput import XInput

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

# The dispatcher reads this much of a line's argument text; the cutter keeps
# this much of a line.
ARGUMENT_LIMIT = 1023
LINE_LIMIT = 65536

# For the cases that look at the window: a size of its own, nothing drawn
# over the view (no menu bar, no chat history of the speech they send).
WINDOW_SIZE = (480, 360)
WINDOW_RC = {"debug": 1, "nomouse": 1, "nomenu": 1, "chat_lines": 0, "screen_width": WINDOW_SIZE[0],
             "screen_height": WINDOW_SIZE[1], "bpp": 24}
# Away from the status text (bottom left) and the frame rate.
VIEW_BOX = (48, 29, 432, 306)
# In front of the player, a few units ahead: ground once its tile has data.
GROUND_BOX = (48, 223, 432, 306)
# The clear colour of CMD_TIME t, as the frame buffer holds it.
TIME_COLOURS = {0: (26, 26, 26), 10: (105, 124, 153), 15: (128, 173, 217)}
COLOUR_TOLERANCE = 3
# A frame rate such as "1234.5" is far narrower than the name question.
RATE_WIDTH_MAX = 80
PICTURE_TIMEOUT = 60


def padded(command, head, tail, length):
    """The line "command head ... tail" whose argument text, blanks between
    head and tail, has `length` characters."""
    blanks = length - len(head) - len(tail)
    assert blanks > 0, (head, tail, length)
    return "%s %s%s%s" % (command, head, " " * blanks, tail)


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


class HostileInputTest(HostileCase):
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
        super().setUp()
        self.sandbox = os.path.realpath(self.client.root)

    # --- checks ---------------------------------------------------------------------

    def assert_healthy(self):
        super().assert_healthy()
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


class WindowCase(HostileInputTest):
    """A hostile input case that also looks at the window."""

    RC = WINDOW_RC

    def setUp(self):
        # A window of the same size left over would be taken for this one.
        self.wait_no_windows()
        super().setUp()
        self.window = self.wait_window(self.client, WINDOW_SIZE)

    def screenshot(self):
        return screen.capture(self.xvfb.display, self.window)

    def drawn(self):
        """A picture of a frame drawn after everything sent so far was dispatched."""
        # The frame that dispatched a mark may not be on the screen yet; the
        # next mark comes in a later frame.
        for _ in range(2):
            self.sync()
        return self.screenshot()

    def wait_screen(self, condition, what):
        found, shot = screen.wait_picture(self.xvfb.display, self.window, condition,
                                          PICTURE_TIMEOUT, self.client.running)
        self.assertTrue(found, "the window never showed %s; most common colours %s\n%s"
                        % (what, shot and shot.colours(VIEW_BOX)[:3], self.client.describe()))

    def assert_clear_colour(self, shot, time, box=VIEW_BOX):
        colour = TIME_COLOURS[time]
        self.assertEqual(shot.fraction(lambda c: screen.near(c, colour, COLOUR_TOLERANCE), box), 1,
                         "not only the clear colour of time %d: %s" % (time, shot.colours(box)[:3]))

    def heading_after_turn(self):
        """The heading the client asks for when the user turns left by 10
        degrees from where the player stands: the heading it holds, plus 10."""
        # The key must come after the lines sent before it.
        self.sync()
        keys = XInput(self.xvfb.display)
        keys.move(WINDOW_SIZE[0] // 2, WINDOW_SIZE[1] // 2)
        keys.key("4")
        while True:
            line = self.read_line()
            if not line.startswith("189 "):
                return line


class ArgumentLimitTest(WindowCase):
    """The command token is read however long it is; the argument text up to
    its limit, so that the items inside it are carried out and an item the
    limit cuts is never taken for another value or name."""

    def extra_files(self):
        # "cut.a" is what the limit would leave of "cut.ac".
        with open(os.path.join(os.path.dirname(client_binary()), "data", "rock.ac"), "rb") as model:
            rock = model.read()
        return {"data/cut.ac": rock, "data/cut.a": rock}

    def place_player(self):
        self.server.send_line("52 7")
        self.server.send_line("55 7 100 200 0 player.ac")
        self.read_answer("50 100.000000 200.000000 0.000000")

    def test_command_tokens_past_their_limit(self):
        cases = [
            ("command token of 1023", ["0" * 1021 + "54 1 Ann at the limit"], []),
            ("command token of 1024", ["0" * 1022 + "54 1 Ann past the limit"], []),
            ("command token of 60,000", ["0" * 59998 + "54 1 Ann far past"], []),
            ("command token of 1024 without digits", ["x" * 1024 + " 54 1 Ann no"], [unknown(0)]),
            ("signed command token of 5000", ["-" + "0" * 4998 + "5 x"], [unknown(0xFFFFFFFB)]),
            # The line's own limit falls inside the token: what is left of it counts.
            ("command token at the line limit", ["0" * (LINE_LIMIT - 4) + "4094"],
             [unknown(0xFFE)]),
            ("command token past the line limit", ["0" * (LINE_LIMIT - 3) + "4094"],
             [unknown(0x199)]),
            ("command token cut to zeros by the line limit",
             ["0" * LINE_LIMIT + "54 1 Ann lost"], [unknown(0)]),
        ]
        debug = self.run_cases(cases)
        said = {label: self.say_lines(lines) for label, lines in debug.items()}
        self.assertEqual(said, {
            "command token of 1023": ["id=1 name=Ann str=at the limit"],
            "command token of 1024": ["id=1 name=Ann str=past the limit"],
            "command token of 60,000": ["id=1 name=Ann str=far past"],
            "command token of 1024 without digits": [],
            "signed command token of 5000": [],
            "command token at the line limit": [],
            "command token past the line limit": [],
            "command token cut to zeros by the line limit": [],
        })

    def test_argument_text_at_its_limit_and_past_it(self):
        cut_model = os.path.join(self.client.cwd, "data", "cut.ac")
        junk = " " + "j" * 3000
        # Each item that ends the argument text ends at its 1023rd character.
        self.server.send_line(padded("52", "", "2345", ARGUMENT_LIMIT))
        self.server.send_line("55 2345 7 8 9 player.ac")
        self.read_answer("50 7.000000 8.000000 9.000000")
        cases = [
            ("objects", ["55 1234 1 1 0 rock.ac", "55 12345 1 1 0 rock.ac", "55 77 1 1 0 rock.ac"],
             []),
            ("CMD_REMOVE_OBJECT at the limit",
             [padded("53", "", "12345", ARGUMENT_LIMIT), "50 12345 1 1 1", "50 1234 1 1 1"],
             [not_found(12345)]),
            ("CMD_SAY at the limit", [padded("54", "1", "Ann hello", ARGUMENT_LIMIT)], []),
            # Free text is cut where the limit falls.
            ("CMD_SAY past the limit", [padded("54", "1", "Ann hello", ARGUMENT_LIMIT + 1)], []),
            ("CMD_ADD_OBJECT at the limit",
             [padded("55", "41", "1 2 0 cut.ac", ARGUMENT_LIMIT), "50 41 3 4 5"], []),
            ("CMD_MAP at the limit", [padded("189", "12", "1024 512 " + "u" * 256, ARGUMENT_LIMIT)],
             []),
            # Past the limit, after every item: the rest is not read.
            ("CMD_MOVE past the limit", ["50 1234 5 6 7" + junk], []),
            ("CMD_REMOVE_OBJECT past the limit", ["53 77" + junk, "50 77 1 1 1"], [not_found(77)]),
            ("CMD_ADD_OBJECT past the limit", ["55 42 1 2 0 rock.ac" + junk, "50 42 3 4 5"], []),
            ("CMD_MAP past the limit", ["189 12 2048 512 " + "v" * 256 + junk], []),
            ("CMD_TIME past the limit", ["56 0" + junk], []),
        ]
        debug = self.run_cases(cases)
        self.assertEqual(self.say_lines(debug["CMD_SAY at the limit"]), ["id=1 name=Ann str=hello"])
        self.assertEqual(self.say_lines(debug["CMD_SAY past the limit"]),
                         ["id=1 name=Ann str=hell"])
        self.assertIn(cut_model, self.client.opened())
        for name, token in (("c0040000200.map", "u" * 256), ("c0080000200.map", "v" * 256)):
            with open(self.client.path("cache/" + name), "rb") as cached:
                self.assertEqual(cached.read(), token.encode(), name)
        self.assert_clear_colour(self.drawn(), 0)

        # 105 is time 25, shown as 15; a limit one shorter would leave 10.
        self.server.send_line(padded("56", "", "105", ARGUMENT_LIMIT))
        self.assert_clear_colour(self.drawn(), 15)
        # The heading of 35 is read whole: the player turns from there.
        self.place_player()
        self.server.send_line(padded("50", "7", "100 200 35", ARGUMENT_LIMIT))
        self.assertEqual(self.heading_after_turn(), "50 100.000000 200.000000 45.000000")
        # A limit one shorter would leave 5, which asks no question. (Last:
        # the entry line it reveals takes the keys.)
        self.server.send_line(padded("220", "", "51", ARGUMENT_LIMIT))
        self.wait_screen(lambda shot: status_width(shot, WINDOW_SIZE) >= QUESTION_WIDTH_MIN,
                         "the name question")
        self.probe()

    def test_an_item_cut_by_the_argument_limit_is_never_used(self):
        cut_name = os.path.join(self.client.cwd, "data", "cut.a")
        past = ARGUMENT_LIMIT + 1
        cases = [
            ("objects", ["55 1234 1 1 0 rock.ac"], []),
            # Cut, the id would be 1234.
            ("CMD_REMOVE_OBJECT cut", [padded("53", "", "12345", past), "50 1234 1 1 1"], []),
            ("CMD_ADD_OBJECT cut", [padded("55", "43", "1 2 0 cut.ac", past)],
             [re.compile(re.escape(ADD_INVALID) + "|" + re.escape(NAME_TOO_LONG))]),
            ("CMD_MAP cut", [padded("189", "12", "3072 512 " + "x" * 256, past)], [MAP_INVALID]),
        ]
        self.run_cases(cases)
        with self.subTest("the model file of the cut name"):
            self.assertNotIn(cut_name, self.client.opened())
        with self.subTest("the cache file of the cut token"):
            self.assertEqual(os.listdir(self.client.path("cache")), [])
        with self.subTest("CMD_TIME cut"):
            self.server.send_line("56 0")
            # Cut, 105 (shown as 15) would be 10.
            self.server.send_line(padded("56", "", "105", past))
            self.assert_clear_colour(self.drawn(), 0)
        with self.subTest("CMD_MOVE cut"):
            # Cut, the heading of 35 would be 3.
            self.place_player()
            self.server.send_line(padded("50", "7", "100 200 35", past))
            self.assertEqual(self.heading_after_turn(), "50 100.000000 200.000000 10.000000")
        with self.subTest("CMD_PROMPT cut"):
            # Cut, 517 would be 51, the name question. (After the keys: the
            # entry line it reveals would take them.)
            self.server.send_line(padded("220", "", "517", past))
            self.assertLessEqual(status_width(self.drawn(), WINDOW_SIZE), RATE_WIDTH_MAX)
        with self.subTest("CMD_PLAYER_ID cut"):
            # Cut, the id would be 234: a plain object must not become the
            # player's, which the client would answer before the probe.
            self.server.send_line(padded("52", "", "2345", past))
            self.server.send_line("55 234 7 8 9 player.ac")
            self.probe()


class MapLevelTest(WindowCase):
    """Map data for levels that have no level of detail, and for places far
    from the player and outside the world."""

    # Player objects of their own mark the end of each place's requests.
    FIRST_PLAYER = 50

    def test_levels_outside_8_to_12_are_ignored(self):
        self.server.send_line("56 10")
        self.server.send_line("52 7")
        self.server.send_line("55 7 1100.5 600.5 0 player.ac")
        self.read_answer("50 1100.500000 600.500000 0.000000")
        # The requests of the tiles around go unanswered: only the tile under
        # the player would make the scene drawn.
        self.server.send_line("50 7 1100.5 600.5 0")
        levels = [0, 1, 2, 3, 4, 5, 6, 7, 13, 14, 255, -1, -12, 2147483647, -2147483648]
        cases = [("level %d" % level, ["189 %d 1024 512 %s" % (level, "z" * 256)], [])
                 for level in levels]
        # A probe would make another player, on other ground.
        self.run_cases(cases, probe=False)
        self.assertEqual(os.listdir(self.client.path("cache")), [])
        # None of them counted as the data of the tile under the player.
        self.assert_clear_colour(self.drawn(), 10)

        # The control: its own data makes the ground appear.
        self.server.send_line("189 12 1024 512 " + "z" * 256)
        sky = TIME_COLOURS[10]
        self.wait_screen(lambda shot: shot.fraction(
            lambda c: not screen.near(c, sky, COLOUR_TOLERANCE), GROUND_BOX) > 0.9, "the ground")
        self.assertEqual(os.listdir(self.client.path("cache")), ["c0040000200.map"])
        self.probe()

    def requests_at(self, places):
        """The map requests the player makes on arriving at each place, one
        list per place. Each place gets a player object of its own, whose
        creation the client answers: that answer ends the requests before it."""
        requests = []
        player_id = self.FIRST_PLAYER
        for x, y in places + [(1.5, 1.5)]:
            self.server.send_line("52 %d" % player_id)
            self.server.send_line("55 %d %r %r 0 player.ac" % (player_id, x, y))
            before = self.read_answer("50 %f %f 0.000000" % (x, y))
            if player_id > self.FIRST_PLAYER:
                requests.append(before)
            self.server.send_line("50 %d %r %r 0" % (player_id, x, y))
            player_id += 1
        return requests

    def test_deliveries_outside_the_world_and_far_from_the_player(self):
        # (case, level, x, y, the cache file: None for no file)
        deliveries = [
            ("left of and below the world", 12, -512, -1, None),
            ("left of the world only", 9, -1, 5000, None),
            ("beyond the world", 12, 2097152, 209715200, None),
            ("the ends of int", 12, 2147483647, -2147483648, None),
            ("level 8 beyond the world", 8, 3000000, 3000000, None),
            # Inside the world, far from where the player is to be: stored
            # under the line's level and point, and not built.
            ("the far corner's level-8 node", 8, 2097000, 2096000, "81fff681ffb80.map"),
            ("the first tile", 12, 100, 200, "c00064000c8.map"),
        ]
        self.run_cases([(label, ["189 %d %d %d %s" % (level, x, y, "w" * 256)], [])
                        for label, level, x, y, _ in deliveries])
        self.assertEqual(sorted(os.listdir(self.client.path("cache"))),
                         sorted(name for *_, name in deliveries if name))

        # In each corner of the world the player asks for the one tile under
        # it, but for the first tile, whose file answers: the data from
        # outside the world went nowhere. In the far corner's level-8 node
        # the file answers too; the near corners ask for theirs (the control).
        low, high = 100.5, 2097051.5
        corners = [(low, low), (high, high), (high, low), (low, high)]
        found = self.requests_at(corners)
        for corner, requests in zip(corners, found):
            with self.subTest(corner=corner):
                self.assertTrue(requests, "no requests at all")
                tile = MapModel.tile(int(corner[0]), int(corner[1]))
                tiles = [line for line in requests if line.startswith("189 12 ")]
                self.assertEqual(tiles, [] if corner == (low, low) else ["189 12 %d %d" % tile])
                level_8 = [line for line in requests if line.startswith("189 8 ")]
                self.assertEqual(len(level_8), 0 if corner == (high, high) else 1)
        self.probe()


class CacheCase(WindowCase):
    """What the client makes of what lies in cache/ when it enters the world at PLACE."""

    PLACE = (1100.5, 600.5)

    def enter(self):
        """The player placed, every request answered, the ground drawn; the requests."""
        x, y = self.PLACE
        self.server.send_line("56 10")
        self.server.send_line("52 7")
        self.server.send_line("55 7 %r %r 0 player.ac" % (x, y))
        self.read_answer("50 %f %f 0.000000" % (x, y))
        self.server.send_line("50 7 %r %r 0" % (x, y))
        expected = MapModel().update_lods(x, y)
        requests = [self.read_line() for _ in expected]
        self.assertEqual(requests, expected)
        for line in requests:
            self.server.send_line("%s %s" % (line, map_token(*request_key(line))))
        sky = TIME_COLOURS[10]
        self.wait_screen(lambda shot: shot.fraction(
            lambda c: not screen.near(c, sky, COLOUR_TOLERANCE), GROUND_BOX) > 0.9, "the ground")
        return requests


class CacheFileTest(CacheCase):
    """Links, a FIFO and a folder planted under the names of the tiles around the player."""

    # The four tiles of lod 0 around the player, as the client asks for them.
    FIFO, FOLDER, DANGLING, LINK = "c0020000000.map", "c0040000000.map", "c0020000200.map", "c0040000200.map"

    def test_planted_links_fifos_and_folders_are_neither_read_nor_followed(self):
        cache = self.client.path("cache")
        outside = os.path.join(self.sandbox, "outside.txt")
        with open(outside, "w") as stream:
            stream.write("secret")
        os.symlink(outside, os.path.join(cache, self.LINK))
        os.symlink(os.path.join(self.sandbox, "nothing-here"), os.path.join(cache, self.DANGLING))
        os.mkfifo(os.path.join(cache, self.FIFO))
        os.mkdir(os.path.join(cache, self.FOLDER))
        offset = len(self.stderr_bytes())
        requests = self.enter()
        self.sync()
        warnings = [line for line in self.stderr_lines_since(offset)
                    if not line.startswith("DEBUG: ") and line != MARK_WARNING]
        # Each is taken for no file and the data asked for (the client never
        # waits on the FIFO); a delivery replaces what it can, the folder stays.
        not_read = "WARNING: Could not read the map cache file cache/%s: it is not a regular file."
        self.assertEqual(warnings, [not_read % name for name in (self.FIFO, self.FOLDER, self.DANGLING, self.LINK)]
                         + ["WARNING: Could not write the map cache file cache/%s." % self.FOLDER])
        with open(outside) as stream:
            self.assertEqual(stream.read(), "secret")
        self.assertFalse(os.path.exists(os.path.join(self.sandbox, "nothing-here")))
        self.assertTrue(os.path.isdir(os.path.join(cache, self.FOLDER)))
        tokens = {cache_name(*request_key(line)): map_token(*request_key(line)) for line in requests}
        for name in (self.FIFO, self.DANGLING, self.LINK):
            path = os.path.join(cache, name)
            self.assertFalse(os.path.islink(path), name)
            with open(path) as stream:
                self.assertEqual(stream.read(), tokens["cache/" + name], name)
        self.probe()


class CacheBudgetTest(CacheCase):
    """A cache folder held to a budget of 20 files, beside files that are not the client's."""

    BUDGET = 20
    RC = dict(WINDOW_RC, cache_files=BUDGET)
    PLANTED = 25
    # What a user or another program keeps there, some named much like the
    # client's files; and a temporary file's name as the last version gave them.
    FOREIGN = ["notes.txt", "1.map", "cafe.map", "2024.map", "deadbeef.map", "1.map.backup",
               "c0080000800.map.tar.gz", "c0080000800.map.Ab3dEf"]
    # A temporary file the client left long ago, which goes.
    LEFT_OVER = ".ormel-writing-c0080000800.map.Ab3dEf"
    LONG_AGO = 946684800

    def plant(self, folder, names, text):
        """Files of an earlier run, used a second apart long ago; their paths."""
        paths = []
        for k, name in enumerate(names):
            path = os.path.join(folder, name)
            with open(path, "w") as stream:
                stream.write(text)
            os.utime(path, (self.LONG_AGO + k, self.LONG_AGO + k))
            paths.append(path)
        return paths

    def evict_in(self, folder):
        planted = ["c%05x%05x.map" % (512 * k, 2096640) for k in range(self.PLANTED)]
        self.plant(folder, planted, "p" * 256)
        # Older than every file of the client's, so the first to go if they were taken for its own.
        self.plant(folder, self.FOREIGN + [self.LEFT_OVER], "mine")
        requests = self.enter()
        names = set(os.listdir(folder))
        # The deliveries are the newest; of the planted files the newest stay;
        # once past the budget, files go until a tenth of it is free.
        delivered = {cache_name(*request_key(line))[len("cache/"):] for line in requests}
        self.assertLessEqual(delivered, names)
        survivors = sorted(names & set(planted))
        self.assertEqual(survivors, planted[len(planted) - len(survivors):])
        own = names - set(self.FOREIGN)
        self.assertTrue(self.BUDGET - self.BUDGET // 10 <= len(own) <= self.BUDGET, sorted(names))
        # The files of others are all there, as they were.
        self.assertLessEqual(set(self.FOREIGN), names)
        self.assertNotIn(self.LEFT_OVER, names)
        for name in self.FOREIGN:
            with open(os.path.join(folder, name)) as stream:
                self.assertEqual(stream.read(), "mine", name)
        self.probe()

    def test_the_least_recently_used_of_its_own_files_go_first(self):
        self.evict_in(self.client.path("cache"))

    def test_behind_a_cache_link_only_its_own_files_go(self):
        # The client lists the folder at its first look-up, when the player arrives.
        cache = self.client.path("cache")
        elsewhere = os.path.join(self.sandbox, "elsewhere")
        os.mkdir(elsewhere)
        os.rmdir(cache)
        os.symlink(elsewhere, cache)
        self.evict_in(elsewhere)
        self.assertTrue(os.path.islink(cache))


class FramingTest(HostileCase):
    """The same bytes cut into receive blocks in other ways give the same
    warnings and debug lines."""

    NORMAL = ["220 51", "52 7", "55 7 300 400 0 player.ac", "50 7 300 400 0",
              "189 12 0 0 " + "a" * 256, "56 25", "55 20 10 10 0 rock.ac", "54 20 Ann hello there",
              "223 20", "50 20 11 12 13", "53 20", "50 20 1 2 3"]
    HOSTILE = ["999 x", "", "hello", "50 7 nan 1 2", "54 7 %s%n", "55 30 1 2 0 ../x.ac",
               "52 8\n53 9", " \t 54 7 Bob leading blanks", "55 31 1 2 0 " + "q" * 80,
               "54 7 Cy " + pattern_text(3000), "189 12 512 0 " + "t" * 257,
               # An LF that opens a block stays in the line and counts toward the
               # bound, so these keep clear of it; ArgumentLimitTest tests the bound.
               "0" * (LINE_LIMIT - 10) + "4094", "0" * (LINE_LIMIT + 10) + "4094",
               "0" * 70000 + "54 7 Dee lost"]
    # Each line, then a mark whose CR may end a block and its LF open the next.
    ENDS = ["\r\n", "\r", "\r\r"]

    def setUp(self):
        # Every way of sending gets a client of its own.
        self.last_id = 1000

    def pieces(self):
        """The session as pieces that each end in a mark's CR; an LF joins them."""
        lines = self.NORMAL + self.HOSTILE + self.NORMAL[4:]
        return [(line + self.ENDS[n % len(self.ENDS)] + MARK_LINE + "\r").encode("latin-1")
                for n, line in enumerate(lines)]

    def session(self, send):
        """The client's stderr lines while `send(pieces, offset)` sends the
        session to a client of its own (offset: where its stderr stood)."""
        self.server, self.client = self.start_connected(files=self.extra_files(), debug=1)
        self.sync()
        offset = len(self.stderr_bytes())
        pieces = self.pieces()
        send(pieces, offset)
        self.wait_marks(offset, len(pieces))
        lines = self.stderr_lines_since(offset)
        # The player's object of the session is answered too.
        self.probe(others=("189 ", "50 300.000000 400.000000 0.000000"))
        self.client.cleanup()
        self.server.stop()
        return lines

    def test_every_split_gives_the_same_lines(self):
        stream = b"\n".join(self.pieces()) + b"\n"
        generator = random.Random(1223)

        def at_once(pieces, offset):
            self.server.send_raw(stream)

        def byte_by_byte(pieces, offset):
            self.server.send_unbundled()
            for index in range(len(stream)):
                self.server.send_raw(stream[index:index + 1])

        def lf_opens_the_block(pieces, offset):
            # The next piece goes only once the mark before it is dispatched,
            # so its receive block ended with the CR.
            for count, piece in enumerate(pieces):
                self.server.send_raw((b"\n" if count else b"") + piece)
                self.wait_marks(offset, count + 1)
            self.server.send_raw(b"\n")

        def random_cuts(pieces, offset):
            self.server.send_unbundled()
            start = 0
            while start < len(stream):
                end = start + generator.choice((1, 2, 3, 7, 100, 4000, 10239, 10240, 30000))
                self.server.send_raw(stream[start:end])
                start = end

        def before_every_cr(pieces, offset):
            self.server.send_unbundled()
            parts = stream.split(b"\r")
            self.server.send_raw(parts[0])
            for part in parts[1:]:
                self.server.send_raw(b"\r")
                self.server.send_raw(part)

        reference = self.session(at_once)
        # Lines of the session must be in it, so that equal outputs mean something.
        for line in ["DEBUG: id=20 name=Ann str=hello there", "DEBUG: Object destructor",
                     not_found(20), unknown(0x3E7), unknown(0xFFE), MAP_INVALID, NAME_TOO_LONG,
                     REFUSED % "../x.ac", "DEBUG: id=7 name=Bob str=leading blanks"]:
            self.assertIn(line, reference)
        for send in (byte_by_byte, lf_opens_the_block, random_cuts, before_every_cr):
            with self.subTest(send.__name__):
                self.assertEqual(self.session(send), reference)


class DroppedConnectionTest(HostileCase):
    """The server drops the connection in the middle of a line."""

    def setUp(self):
        self.last_id = 1000

    def test_a_line_cut_off_by_the_server_is_never_carried_out(self):
        # (case, bytes sent, how the connection ends)
        cases = [
            ("closed inside a line", b"54 1 Ann half", "close"),
            ("closed after an LF without CR", b"54 1 Ann half\n", "close"),
            ("closed after a line and a half", b"54 1 Ann whole\r\n54 1 Ann half", "close"),
            ("closed inside a line of 100,000 bytes", b"54 1 Ann half" + b"x" * 100000, "close"),
            ("reset inside a line", b"54 1 Ann half", "reset"),
        ]
        for label, data, how in cases:
            with self.subTest(label):
                self.server, self.client = self.start_connected(debug=1)
                self.sync()
                self.server.send_raw(data)
                if how == "reset":
                    self.server.reset()
                else:
                    self.server.close()
                self.assertEqual(self.client.wait_exit(), 1, self.client.describe())
                stderr = self.stderr_bytes().decode("latin-1")
                self.assertEqual(stderr.splitlines()[-1], RECEIVE_FATAL)
                self.assertEqual(FORBIDDEN.findall(stderr), ["FATAL"], stderr[-2000:])
                self.assertEqual([line for line in self.client.debug_lines()
                                  if line.startswith("id=1 name=Ann str=half")], [])
                self.client.cleanup()
                self.server.stop()


if __name__ == "__main__":
    unittest.main()
