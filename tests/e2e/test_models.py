"""test_models.py -- models PLIB loads safely are drawn, textures in every kind the client decodes, and no program is ever started; files it cannot take are refused and the client goes on."""
import os
import re
import shutil
import signal
import struct
import zlib

from faults import FaultClient, FaultSession, FaultTestCase, hilltop_cache
from harness import LINE_TIMEOUT, client_binary, wait_until
from hostile import MARK_WARNING
from models import OBJECT, is_magenta, material
from world import HILLTOP, VIEW_BOX, is_terrain

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
# The fixtures' colour (16 x 16 each), and the models' colour when they have no texture.
TEXTURE_KINDS = ("png", "jpg", "tga", "bmp")
# So many magenta pixels show a model.
MAGENTA_PIXELS_MIN = 200
# A PNG that claims more than the client decodes.
HUGE_SIDE = 65535


def wall(head="AC3Db", extra="", name="wall", textured=None, colour="1 0 1", grid=1, tail=""):
    """An upright two-sided square 20 units wide and high, split into grid x grid cells of two triangles."""
    step = 20.0 / grid
    vertices = ["%g 0 %g" % (-10 + i * step, j * step) for j in range(grid + 1) for i in range(grid + 1)]
    surfaces = []
    for j in range(grid):
        for i in range(grid):
            a = j * (grid + 1) + i
            b, c, d = a + 1, a + grid + 2, a + grid + 1
            for triangle in ((a, b, c), (a, c, d)):
                corners = "".join("%d %g %g\n" % (v, (v % (grid + 1)) / grid, (v // (grid + 1)) / grid)
                                  for v in triangle)
                surfaces.append("SURF 0x30\nmat 0\nrefs 3\n" + corners)
    return (head + "\n" + material("skin", "1 1 1" if textured else colour) + "OBJECT world\nkids 1\nOBJECT poly\n"
            + 'name "%s"\n' % name + extra + ('texture "%s"\n' % textured if textured else "")
            + "numvert %d\n" % len(vertices) + "".join(v + "\n" for v in vertices)
            + "numsurf %d\n" % len(surfaces) + "".join(surfaces) + "kids 0\n" + tail)


def png_claiming(width, height):
    """The signature and a header of a PNG of that size, and nothing more."""
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    chunk = struct.pack(">I", len(header)) + b"IHDR" + header
    return b"\x89PNG\r\n\x1a\n" + chunk + struct.pack(">I", zlib.crc32(chunk[4:]))


def tga_claiming(width, height):
    """The header of an uncompressed colour TGA of that size, and one pixel."""
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, 0) + b"\xff\x00\xff"


def drawn_models():
    """(case, model file name, the files it needs): each is drawn without a warning."""
    cases = [
        ("a blank line after the last kids", wall(tail="\n")),
        ("a line indented with a blank", wall(extra="  loc 0 0 0\n")),
        ("the header AC3Dc", wall(head="AC3Dc")),
        ("a name line over 255 characters", wall(name="n" * 300)),
        ("a coordinate of 2e6", wall(extra="loc 0 0 0\n").replace("numvert 4\n", "numvert 5\n2e6 0 0\n")),
        # 4,050 triangles over 2,116 shared vertices: loaded without strips.
        ("4050 triangles with shared vertices", wall(grid=45)),
    ]
    found = [(name, "model%d.ac" % i, {"data/model%d.ac" % i: text}) for i, (name, text) in enumerate(cases)]
    for kind in TEXTURE_KINDS:
        with open(os.path.join(FIXTURES, "magenta." + kind), "rb") as stream:
            image = stream.read()
        files = {"data/textured_%s.ac" % kind: wall(textured="magenta." + kind), "data/magenta." + kind: image}
        found.append(("textured with " + kind.upper(), "textured_%s.ac" % kind, files))
    return found


class StracedClient(FaultClient):
    """The client under strace, which writes every program the client starts to a file."""

    def start(self):
        self.trace_path = os.path.join(self.cwd, "execve.trace")
        self.binary = shutil.which("strace")
        self.args = ["-f", "-qq", "-e", "trace=execve", "-o", self.trace_path, client_binary(), *self.args]
        return super().start()

    def programs(self):
        """The programs started under strace, the client's own start first."""
        with open(self.trace_path) as stream:
            return [line for line in stream.read().splitlines() if "execve(" in line]

    def kill(self):
        # A killed strace leaves its tracee running: end the client first.
        if self.running() and self.programs():
            try:
                os.kill(int(self.programs()[0].split()[0]), signal.SIGKILL)
            except ProcessLookupError:
                pass
        super().kill()


class ModelTest(FaultTestCase):

    def make_client(self, rc=None, files=None, env=None, args=(), texture=True, models=True):
        client = StracedClient(self.xvfb.display, rc=rc, files=files, env=env, args=args, texture=texture,
                               models=models)
        self.addCleanup(client.cleanup)
        return client

    def show(self, session, model):
        """The object with this model straight ahead of the player."""
        x, y = HILLTOP[0], HILLTOP[1] + 40
        session.send("55 %d %r %r 0.0 %s" % (OBJECT, x, y, model), "50 %d %r %r 0.0" % (OBJECT, x, y - 1))

    def test_models_plib_loads_safely_are_drawn_and_start_no_program(self):
        files = dict(hilltop_cache())
        for _, _, needed in drawn_models():
            files.update(needed)
        with FaultSession(self, files=files) as session:
            shot = session.enter_world(is_terrain, files_hold_the_hilltop=True)[1]
            # The control: nothing magenta before a model is there.
            self.assertLess(shot.count(is_magenta, VIEW_BOX), MAGENTA_PIXELS_MIN // 10)
            for name, model, _ in drawn_models():
                with self.subTest(name):
                    self.show(session, model)
                    session.wait_screen(lambda s: s.count(is_magenta, VIEW_BOX) >= MAGENTA_PIXELS_MIN,
                                        "the model of %s" % name)
                    session.send("53 %d" % OBJECT)
                    session.wait_screen(lambda s: s.count(is_magenta, VIEW_BOX) == 0, "the model removed")
            session.sync()
            self.assertEqual(session.warnings(), [MARK_WARNING])
            session.assert_healthy()
            self.assertEqual(len(session.client.programs()), 1, session.client.programs())

    def test_files_it_cannot_take_are_refused_and_the_client_goes_on(self):
        files = dict(hilltop_cache(), **{
            "data/text.ac": "this is no model\n",
            "data/huge.ac": wall(textured="huge.png"),
            "data/huge.png": png_claiming(HUGE_SIDE, HUGE_SIDE),
            "data/huge_tga.ac": wall(textured="huge.tga"),
            "data/huge.tga": tga_claiming(HUGE_SIDE, HUGE_SIDE),
            "data/other.ac": wall(textured="picture.gif"),
            "data/picture.gif": b"GIF89a",
        })
        refusals = [
            ("text.ac", re.escape("WARNING: Model file 'text.ac' refused: not an AC3D file; the object has no model.")),
            ("huge.ac", r"WARNING: Texture file '[^']*huge\.png' refused: larger than 1024 x 1024; "
                        r"the model is drawn without it\."),
            ("huge_tga.ac", r"WARNING: Texture file '[^']*huge\.tga' refused: larger than 1024 x 1024; "
                            r"the model is drawn without it\."),
            # PLIB would hand this one to a program that converts it.
            ("other.ac", r"WARNING: Texture file '[^']*picture\.gif' refused: no decoder for its file type; "
                         r"the model is drawn without it\."),
        ]
        with FaultSession(self, files=files) as session:
            session.enter_world(is_terrain, files_hold_the_hilltop=True)
            for model, warning in refusals:
                with self.subTest(model):
                    seen = len(session.warnings())
                    self.show(session, model)
                    # A texture is judged off the frame loop: its warning comes a frame or more later.
                    self.assertTrue(wait_until(lambda: any(re.fullmatch(warning, line)
                                                           for line in session.warnings()[seen:]),
                                               LINE_TIMEOUT, session.client.running),
                                    session.client.describe())
                    session.send("53 %d" % OBJECT)
            session.assert_healthy()
            self.assertEqual(len(session.client.programs()), 1, session.client.programs())
