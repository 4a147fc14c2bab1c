"""test_faults.py -- faults around the client end to end: a cache it cannot write, missing or broken texture and model files, a server that stops reading, a server that never answers a move or a map request."""
import os
import random
import re
import shutil
import signal
import socket
import tempfile
import threading
import time
import unittest

import screen
from faults import FaultSession, FaultTestCase, hilltop_cache, probe_read_only, read_only_method, tree
from harness import ScriptedServer, client_binary, wait_until
from hostile import FORBIDDEN, MARK_WARNING
from world import (COLOUR_TOLERANCE, GROUND_BOX, HILLTOP, LABEL_BOX, LABEL_PIXELS_MIN, NORTH, PLAYER_ID,
                   QUIET, SKY_BOX, TERRAIN_RED, TIME_COLOURS, VIEW_BOX, WINDOW_SIZE, MapModel, cache_name,
                   is_terrain, is_white, map_token, request_key)
from xinput import XInput

CACHE_WARNING = "WARNING: Could not write the map cache file %s."
TEXTURE = "gfx/bumpnoise.rgb"
TEXTURE_MISSING = "WARNING: ssgSGIHeader::: Failed to open '%s' for reading." % TEXTURE
# A window before any CMD_TIME is cleared to black.
CLEAR = (0, 0, 0)

# The texture's grain: the share of pixels whose second differences along x
# and y, summed over the channels, pass GRAIN_STEP. Far ground, left and right
# of the player's model: the textured hilltop gives about 0.8 there, the
# smooth shading without a texture under 0.1.
FAR_GROUND_BOXES = [(20, 170, 220, 222), (260, 170, 460, 222)]
GRAIN_STEP = 4
TEXTURED_GRAIN_MIN = 0.4
UNTEXTURED_GRAIN_MAX = 0.2

# A sane client writes a few kilobytes of warnings; past this the file limit
# ends it with SIGXFSZ instead of letting a flood fill the disk.
STDERR_LIMIT = 16 * 1024 * 1024


def grain(shot, box):
    """The share of the box's inner pixels that stand out from both pairs of neighbours."""
    x0, y0, x1, y1 = box
    rough = total = 0
    for y in range(y0 + 1, y1 - 1):
        for x in range(x0 + 1, x1 - 1):
            centre = shot.pixel(x, y)
            step = 0
            for before, after in ((shot.pixel(x - 1, y), shot.pixel(x + 1, y)),
                                  (shot.pixel(x, y - 1), shot.pixel(x, y + 1))):
                step += sum(abs(a + b - 2 * c) for a, b, c in zip(before, after, centre))
            rough += step > GRAIN_STEP
            total += 1
    return rough / total


def far_grain(shot):
    return min(grain(shot, box) for box in FAR_GROUND_BOXES)


def is_ground(colour):
    """Terrain, textured or not: the red of lit terrain, never the clear colour."""
    return colour != CLEAR and TERRAIN_RED[0] <= colour[0] <= TERRAIN_RED[1]


class ReadOnlyProbeTest(unittest.TestCase):
    """The probe takes a folder for read-only only once a write into it has failed."""

    def test_a_mount_that_does_not_stop_writes_is_no_read_only_folder(self):
        if os.geteuid() != 0:
            self.skipTest("the probe tries mounts only as root")
        bin_folder = tempfile.mkdtemp(prefix="ormel-fake-bin-")
        self.addCleanup(shutil.rmtree, bin_folder, True)
        # (case, a fake unshare, a fake mount or None)
        cases = [
            # A root without mount propagation: unshare itself fails.
            ("unshare fails", "echo 'unshare: cannot change root filesystem propagation' >&2; exit 1", None),
            # The mount says it worked but changed nothing.
            ("mount without effect", 'shift; exec "$@"', "exit 0"),
        ]
        for name, unshare, mount in cases:
            with self.subTest(name):
                for tool, script in (("unshare", unshare), ("mount", mount)):
                    path = os.path.join(bin_folder, tool)
                    if os.path.exists(path):
                        os.remove(path)
                    if script is not None:
                        with open(path, "w") as fake:
                            fake.write("#!/bin/sh\n%s\n" % script)
                        os.chmod(path, 0o755)
                self.assertIsNone(probe_read_only(bin_folder + os.pathsep + os.environ.get("PATH", "")))


def installed_texture():
    """The texture of an installed data folder, which the client takes when
    its working directory has none, or None."""
    binary_folder = os.path.dirname(os.path.realpath(client_binary()))
    folders = [os.path.join(binary_folder, "..", "share", "ormel")]
    build = os.environ.get("ORMEL_BUILD_DIR")
    if build and os.path.exists(os.path.join(build, "CMakeCache.txt")):
        with open(os.path.join(build, "CMakeCache.txt")) as cache:
            for line in cache:
                if line.startswith("ORMEL_DATA_DIR:"):
                    folders.append(line.split("=", 1)[1].strip())
    for folder in folders:
        if os.path.exists(os.path.join(folder, TEXTURE)):
            return os.path.join(folder, TEXTURE)
    return None


class CacheFaultTest(FaultTestCase):

    def test_map_data_is_shown_when_the_cache_cannot_be_written(self):
        no_cache = ("gfx", "data")
        # (case, sandbox, files)
        cases = [
            ("no cache folder", dict(folders=no_cache), {}),
            ("cache is a plain file", dict(folders=no_cache), {"cache": "not a folder\n"}),
            ("read-only cache", dict(read_only="cache"), {}),
        ]
        for name, sandbox, files in cases:
            with self.subTest(name):
                if "read_only" in sandbox and read_only_method() is None:
                    self.skipTest("as root here, no read-only bind mount can be made (unshare --mount "
                                  "and mount --bind -o ro refused), and permission bits do not stop root")
                self.sandbox = sandbox
                with FaultSession(self, files=files) as session:
                    requests, shot = session.enter_world(is_terrain)
                    session.sync()
                    expected = [CACHE_WARNING % cache_name(*request_key(line)) for line in requests]
                    self.assertEqual(session.warnings(), expected + [MARK_WARNING])
                    self.assertEqual(tree(session.client.cwd), session.client.tree_before,
                                     "the client wrote into its working directory")
                    # The control of the texture cases: this ground has the texture's grain.
                    self.assertGreater(far_grain(shot), TEXTURED_GRAIN_MIN)
                    session.assert_healthy()


class InterruptedWriteTest(FaultTestCase):

    # Below a token's length, above every other file the client writes (its
    # standard output holds one line): the kernel ends the client with SIGXFSZ
    # in the middle of writing a delivery, as a crash or a power cut would.
    FILE_LIMIT = 200
    # Mesa's shader cache would meet the limit first.
    NO_SHADER_CACHE = {"MESA_SHADER_CACHE_DISABLE": "true", "MESA_GLSL_CACHE_DISABLE": "true"}
    TILE = "cache/c0040000200.map"

    def test_a_write_cut_short_leaves_the_file_whole_or_absent(self):
        before = map_token(12, 1024, 512)
        # (case, the file before the delivery, the file after it)
        cases = [("a file replaced", {self.TILE: before}, before), ("a new file", {}, None)]
        for name, files, after in cases:
            with self.subTest(name):
                self.sandbox = dict(file_limit=self.FILE_LIMIT)
                server, client = self.start_connected(files=files, env=self.NO_SHADER_CACHE)
                self.wait_window(client)
                server.send_line("189 12 1024 512 " + "n" * 256)
                self.assertEqual(client.wait_exit(), -signal.SIGXFSZ, client.describe())
                path = client.path(self.TILE)
                if after is None:
                    self.assertFalse(os.path.exists(path))
                else:
                    with open(path) as stream:
                        self.assertEqual(stream.read(), after)
                # The control: the limit cut a write of the token short.
                cut = [entry for entry in os.listdir(client.path("cache")) if entry.startswith(".ormel-writing-c0040000200.map.")]
                self.assertEqual([os.path.getsize(client.path("cache/" + entry)) for entry in cut],
                                 [self.FILE_LIMIT])


class TextureFaultTest(FaultTestCase):

    def test_terrain_is_drawn_untextured_without_its_texture(self):
        # (case, sandbox, files, the warning)
        cases = [
            ("missing", dict(texture=False), {}, re.compile(re.escape(TEXTURE_MISSING))),
            ("not an SGI image", {}, {TEXTURE: b"no image here\n" * 64},
             re.compile(r"WARNING: Texture file '%s' refused: not an SGI image; the terrain is drawn without it\." % re.escape(TEXTURE))),
        ]
        for name, sandbox, files, warning in cases:
            with self.subTest(name):
                if name == "missing" and installed_texture() is not None:
                    self.skipTest("the client would take the installed %s" % installed_texture())
                self.sandbox = sandbox
                with FaultSession(self, files=dict(hilltop_cache(), **files)) as session:
                    _, shot = session.enter_world(is_ground, files_hold_the_hilltop=True)
                    self.assertLess(far_grain(shot), UNTEXTURED_GRAIN_MAX)
                    session.sync()
                    self.assertTrue(any(warning.fullmatch(line) for line in session.warnings()),
                                    session.client.describe())
                    session.assert_healthy()


AC3D_HEAD = ('AC3Db\nMATERIAL "red" rgb 1 0 0  amb 0.2 0.2 0.2  emis 0 0 0  spec 0 0 0  shi 0  trans 0\n'
             'OBJECT world\nkids 1\nOBJECT poly\nname "wedge"\n')


def triangle(numvert="3", vertices=("0 0 0", "1 0 0", "0 1 0"), numsurf="1", mat="0", refs="3",
             corners=("0 0 0", "1 1 0", "2 0 1"), kids="0", texture=None):
    """An AC3D model of one triangle, each count and index given as text."""
    return (AC3D_HEAD + ('texture "%s"\n' % texture if texture else "")
            + "numvert %s\n" % numvert + "".join(v + "\n" for v in vertices)
            + "numsurf %s\nSURF 0x10\nmat %s\nrefs %s\n" % (numsurf, mat, refs)
            + "".join(c + "\n" for c in corners) + "kids %s\n" % kids)


def model_cases():
    """(case, the model's name, files of the working directory)."""
    with open(os.path.join(os.path.dirname(client_binary()), "data", "rock.ac")) as stream:
        rock = stream.read()
    surfaces = rock.index("numsurf")
    not_an_image = b"no image here\n" * 64
    broken = [
        ("empty", ""),
        ("random bytes", random.Random(5).randbytes(3000)),
        ("the header only", "AC3Db\n"),
        ("cut in the vertex list", rock[:rock.index("\n", rock.index("numvert") + 40) + 1]),
        ("cut in a surface", rock[:rock.index("refs", surfaces) + 10]),
        ("no vertices, a surface", triangle(numvert="0", vertices=())),
        ("negative vertex count", triangle(numvert="-5")),
        ("absurd vertex count", triangle(numvert="2000000000")),
        ("absurd surface count", triangle(numsurf="2000000000")),
        ("absurd corner count", triangle(refs="2000000000")),
        ("negative corner count", triangle(refs="-3")),
        ("absurd kids count", triangle(kids="2000000000")),
        ("vertex index one past the end", triangle(corners=("0 0 0", "1 1 0", "3 0 1"))),
        ("negative vertex index", triangle(corners=("0 0 0", "1 1 0", "-1 0 1"))),
        ("material index one past the end", triangle(mat="1")),
        ("absurd material index", triangle(mat="2000000000")),
        ("negative material index", triangle(mat="-1")),
        ("its texture missing", triangle(texture="absent.rgb")),
    ]
    cases = [("missing", "absent.ac", {})]
    cases += [(name, "broken.ac", {"data/broken.ac": model}) for name, model in broken]
    cases.append(("its texture not an SGI image", "broken.ac",
                  {"data/broken.ac": triangle(texture="broken.rgb"), "data/broken.rgb": not_an_image}))
    return cases


class ModelFaultTest(FaultTestCase):

    OBJECT = 41

    def test_an_object_goes_on_without_a_broken_model(self):
        for name, model, files in model_cases():
            with self.subTest(name):
                self.sandbox = dict(file_limit=STDERR_LIMIT)
                with FaultSession(self, files=dict(hilltop_cache(), **files)) as session:
                    session.enter_world(is_terrain, files_hold_the_hilltop=True)
                    x, y = HILLTOP[0], HILLTOP[1] + 40
                    # Straight ahead; the move finds the object and the label shows over it.
                    session.send("55 %d %r %r 0.0 %s" % (self.OBJECT, x, y, model),
                                 "50 %d %r %r 0.0" % (self.OBJECT, x, y - 1),
                                 "54 %d Ann hello there" % self.OBJECT)
                    session.wait_screen(lambda s: s.count(is_white, LABEL_BOX) >= LABEL_PIXELS_MIN,
                                        "the object's label")
                    session.sync()
                    self.assertNotIn("WARNING: Object %d not found!" % self.OBJECT, session.warnings())
                    session.assert_healthy()


# The server side's receive buffer: small, so that the client's own send
# buffer is what fills.
STALL_RECEIVE_BUFFER = 4096
# What the server may still take in after it was told to stop reading: the
# reader's last recv and the receive buffer (the kernel doubles the size asked for).
STALL_SERVER_SLACK = 65536 + 2 * 2 * STALL_RECEIVE_BUFFER
STALL_MARGIN = 65536
STALL_BATCH = 4000
# Sending more than this many moves would take too long.
STALL_PAIRS_MAX = 200000
# The client is seen waiting once its main thread has sat in sendto this long
# while it wrote nothing.
STALL_STEADY = 1.0
SYS_SENDTO = 44
FLOOD_TIMEOUT = 240
# Far apart, so that every jump asks for new map nodes; exact as floats.
JUMP = 16384
ECHO_Y = -1000000000
STALL_RC = {"lod": 0, "screen_width": 400, "screen_height": 300, "bpp": 24, "nomouse": 1, "nomenu": 1}
# Above the status text: the clear colour only, as long as the scene is not drawn.
STALL_SKY_BOX = (0, 0, 400, 150)


def send_buffer_max():
    """The most a TCP socket's send buffer grows to here (net.ipv4.tcp_wmem), in bytes."""
    with open("/proc/sys/net/ipv4/tcp_wmem") as stream:
        return int(stream.read().split()[2])


class StallingServer(ScriptedServer):
    """A scripted server that can stop reading: what the client sends then
    piles up in the socket buffers."""

    def __init__(self, port=0):
        self._reading = threading.Event()
        self._reading.set()
        super().__init__(port)
        # Accepted sockets take it from the listener.
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, STALL_RECEIVE_BUFFER)

    def stop_reading(self):
        self._reading.clear()

    def read_again(self):
        self._reading.set()

    def _before_read(self):
        self._reading.wait()

    def stop(self):
        self._reading.set()
        super().stop()


def main_thread_syscall(pid):
    """The number of the system call the process's main thread is in, or None."""
    try:
        with open("/proc/%d/task/%d/syscall" % (pid, pid)) as stream:
            first = stream.read().split()[0]
    except (OSError, IndexError):
        return None
    return int(first) if first.lstrip("-").isdigit() else None


def echo_line(i):
    return "50 %d.000000 %d.000000 %d.000000" % (i, ECHO_Y, ECHO_Y)


class StalledServerTest(FaultTestCase):

    server_type = StallingServer

    def wait_blocked_in_send(self, client):
        """Waits until the client's main thread has sat in sendto for a while, writing nothing."""
        steady = {"since": None, "size": None}

        def blocked_for_a_while():
            size = os.path.getsize(client.stderr_path)
            if main_thread_syscall(client.process.pid) != SYS_SENDTO or size != steady["size"]:
                steady.update(since=time.monotonic(), size=size)
                return False
            return time.monotonic() - steady["since"] >= STALL_STEADY
        if not wait_until(blocked_for_a_while, FLOOD_TIMEOUT, client.running):
            self.assertTrue(client.running(), client.describe())
            self.fail("the client's main thread did not stay in send within %ss\n%s"
                      % (FLOOD_TIMEOUT, client.describe()))

    def test_the_client_waits_in_send_and_goes_on_when_the_server_reads(self):
        # More moves than the socket buffers can hold: the client cannot have
        # sent them all, so the lines after them wait, however the kernel grows its buffer.
        pairs = (send_buffer_max() + STALL_SERVER_SLACK + STALL_MARGIN) // (len(echo_line(1)) + 2) + 1
        if pairs > STALL_PAIRS_MAX:
            self.skipTest("net.ipv4.tcp_wmem lets a send buffer grow to %d bytes: filling it takes "
                          "more than %d moves" % (send_buffer_max(), STALL_PAIRS_MAX))
        server, client = self.start_connected(**STALL_RC)
        window = self.wait_window(client, (STALL_RC["screen_width"], STALL_RC["screen_height"]))
        server.send_line("52 %d" % PLAYER_ID)
        server.send_line("55 %d 0 %d %d player.ac" % (PLAYER_ID, ECHO_Y, ECHO_Y))
        self.assertEqual(server.read_line(), echo_line(0))
        server.stop_reading()

        # Each pair makes a new player object, which the client answers with
        # its move, and removes the older one; a refused model name keeps the
        # objects cheap. Each jump asks for map nodes.
        for batch, first in enumerate(range(1, pairs + 1, STALL_BATCH), start=1):
            lines = []
            for i in range(first, min(first + STALL_BATCH, pairs + 1)):
                lines += ["55 %d %d %d %d .." % (PLAYER_ID, i, ECHO_Y, ECHO_Y), "53 %d" % PLAYER_ID]
            lines.append("50 %d %d %d 0" % (PLAYER_ID, JUMP * batch, JUMP * batch))
            server.send_raw(("\r\n".join(lines) + "\r\n").encode())
        server.send_line("56 20")
        self.wait_blocked_in_send(client)

        # Frozen: the lines behind the blocked send are not handled and no frame is drawn.
        sky = TIME_COLOURS[20]
        shot = screen.capture(self.xvfb.display, window)
        self.assertEqual(shot.fraction(lambda c: screen.near(c, sky, COLOUR_TOLERANCE)), 0)

        # The sky of the last line is the sign that the client has caught up
        # (a mark's warning could be among those a flood of refusals leaves out).
        server.read_again()
        drawn, shot = screen.wait_picture(self.xvfb.display, window,
                                          lambda s: s.fraction(lambda c: screen.near(c, sky, COLOUR_TOLERANCE),
                                                               STALL_SKY_BOX) == 1,
                                          FLOOD_TIMEOUT, client.running)
        self.assertTrue(drawn, "the window was not drawn again after the server read\n%s" % client.describe())
        # Every line whole and in order: no move lost, none cut.
        server.send_line("52 9")
        server.send_line("55 9 100 200 0 player.ac")
        probe = "50 100.000000 200.000000 0.000000"
        request = re.compile(r"189 (8|9|10|12) \d+ \d+")
        echoes = 0
        while True:
            line = server.read_line(FLOOD_TIMEOUT)
            if line == probe:
                break
            if request.fullmatch(line):
                continue
            echoes += 1
            self.assertEqual(line, echo_line(echoes))
        self.assertEqual(echoes, pairs)
        self.assertTrue(client.running(), client.describe())
        self.assertIsNone(FORBIDDEN.search(client.stderr()), client.describe())


class SilentServerTest(FaultTestCase):

    def test_a_move_never_answered_stops_the_movement_keys_only(self):
        with FaultSession(self, files=hilltop_cache()) as session:
            session.enter_world(is_terrain, files_hold_the_hilltop=True)
            keys = XInput(self.xvfb.display)
            keys.move(WINDOW_SIZE[0] // 2, WINDOW_SIZE[1] // 2)
            keys.key("8")
            move = session.server.read_line()
            self.assertRegex(move, r"^50 -?\d+\.\d{6} -?\d+\.\d{6} -?\d+\.\d{6}$")
            # Left unanswered: none of these keys sends, and the speech that
            # follows them is the next line.
            keys.key("8", "2", "4", "6")
            keys.key("Tab")
            keys.type("still here")
            keys.key("Return")
            self.assertEqual(session.server.read_line(), "54 still here")
            # The rest goes on: lines are handled and the window is drawn.
            session.send("56 20")
            session.wait_screen(lambda s: s.fraction(
                lambda c: screen.near(c, TIME_COLOURS[20], COLOUR_TOLERANCE), SKY_BOX) == 1,
                "the sky of time 20")
            # The control: once answered, the next key asks again.
            session.send("50 %d %s" % (PLAYER_ID, move[len("50 "):]))
            # The key must come after the answer is handled, or it is refused too.
            session.sync()
            keys.key("8")
            while True:
                line = session.server.read_line()
                if not line.startswith("189 "):
                    break
            self.assertRegex(line, r"^50 ")
            self.assertNotEqual(line, move)
            session.assert_healthy()

    def test_a_map_request_never_answered_is_not_asked_again(self):
        with FaultSession(self) as session:
            session.place_player(HILLTOP[0], HILLTOP[1], NORTH)
            expected = MapModel().update_lods(*HILLTOP)
            requests = session.move_player(HILLTOP[0], HILLTOP[1], NORTH, len(expected))
            self.assertEqual(requests, expected)
            under = "189 12 %d %d" % MapModel.tile(int(HILLTOP[0]), int(HILLTOP[1]))
            self.assertIn(under, requests)
            session.answer([line for line in requests if line != under])
            # Three marks, each in a later frame: one would find the scene
            # ready, the next draw it.
            for _ in range(3):
                session.sync()
            shot = session.screenshot()
            self.assertEqual(shot.fraction(lambda c: c == CLEAR, VIEW_BOX), 1,
                             "the scene was drawn without the data of the tile under the player")
            # The same place again: every node was asked for once, answered or not.
            session.send("50 %d %r %r %r" % (PLAYER_ID, HILLTOP[0], HILLTOP[1], NORTH))
            session.server.expect_no_line(QUIET)
            # The late answer draws the scene.
            session.answer([under])
            session.wait_screen(lambda s: s.fraction(is_terrain, GROUND_BOX) == 1, "the ground drawn")
            session.assert_healthy()


if __name__ == "__main__":
    unittest.main()
