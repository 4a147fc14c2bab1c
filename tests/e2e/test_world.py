"""test_world.py -- a whole world session end to end: the player named and placed, the map requests of the rings, the cache, the drawn world, objects and speech labels."""
import gzip
import hashlib
import os
import struct
import unittest

import screen
from harness import LINE_TIMEOUT, ClientTestCase, Session, wait_until
from hostile import MARK_LINE, MARK_WARNING

PLAYER_ID = 7
DEFAULT_LOD = 7
TILE_LEVEL = 12
TILE_SIZE = 512
WORLD_SHIFT = 21
WORLD_TILES = (1 << WORLD_SHIFT) // TILE_SIZE
MAP_TOKEN_LENGTH = 256
# The rings after the outer square, which the rc file's lod sets: (half side in tiles, lod).
FIXED_RINGS = [(6, 3), (2, 2), (1, 0)]
OUTER_LOD = 4

# Its own size keeps the window apart from any other on the display; no widget
# pointer and no menu bar in the pictures.
WINDOW_SIZE = (480, 360)
WORLD_RC = {"debug": 1, "nomouse": 1, "nomenu": 1, "screen_width": WINDOW_SIZE[0],
            "screen_height": WINDOW_SIZE[1], "bpp": 24}
# A line that must not come can only be waited for: briefly.
QUIET = 1.0
SCREEN_TIMEOUT = 60
SCREEN_POLL = 0.1

# A hilltop (the noise's lattice point (964, 62), about 1050 high): seen from
# the camera behind the player looking north, no terrain within the rings
# reaches higher than 5 degrees below the horizon, and the ground near by is gentle.
HILLTOP = (964000.5, 62000.25)
NORTH = 0.0

# Boxes (x0, y0, x1, y1) in a 480 x 360 picture, y down. The camera looks 15
# degrees down with a vertical field of 60: the sky box (rows 8 to 14 % from the
# top, 7.6 to 10.9 degrees above the horizon) is sky wherever the terrain stays
# below the horizon; the ground box (rows 62 to 85 %, 23 to 37 degrees down)
# meets the ground a few units ahead, below the player's model. Both keep away
# from the status text (bottom left) and the menu bar (top edge).
SKY_BOX = (264, 29, 456, 50)
GROUND_BOX = (48, 223, 432, 306)
# Everything but the status text's corner and the top edge: where the player's
# model would be drawn too early.
VIEW_BOX = (48, 29, 432, 306)
# Labels may go anywhere above the status text.
LABEL_BOX = (0, 0, 480, 320)

# The clear colour of CMD_TIME: 10 gives (0.4125, 0.4846, 0.6); 20 gives
# (0.5, 0.8, 1.1), which the frame buffer holds as (0.5, 0.8, 1.0).
TIME_COLOURS = {10: (105, 124, 153), 20: (128, 204, 255)}
COLOUR_TOLERANCE = 3

# Terrain colour bounds, from dusk (time 10) to noon and before the first
# time. A vertex has the colour (0.2, 1 - D^2, D^2) and is lit by GL's global
# ambient 0.2 and by the sun's ambient 0.4 and diffuse of at most 1, both
# scaled by the daylight's share (a quarter at dusk, all of it at noon), so it
# is lit by a factor L between 0.2 + 0.25 * 0.4 = 0.3 and 1.6, clamped to 1 per
# channel; the texture (grey between 150 and 255) modulates it; the fog of the
# ground box's few units is negligible. So red lies between
# 0.2 * 0.3 * 150 = 9 and 0.2 * 1.6 * 255 = 82, and green plus blue is at
# least 0.3 * 150 = 45. The margins cover rounding and the fog; the sky's red of
# 105 at dusk and 128 at noon lies outside.
TERRAIN_RED = (6, 90)
TERRAIN_GREEN_BLUE_MIN = 40

# Objects of every shipped model, most of them sharing theirs with others,
# ahead of the player on the hilltop and inside the view box: (dx, dy, heading, model).
SHARED_MODEL_OBJECTS = [
    (-9, 14, 0, "tree.ac"), (8, 16, 40, "tree.ac"), (1, 26, 100, "tree.ac"),
    (-20, 30, 20, "house.ac"), (19, 34, 200, "house.ac"),
    (-4, 7, 0, "rock.ac"), (5, 8, 90, "rock.ac"), (3, 18, 180, "rock.ac"),
    (-6, 10, 30, "player.ac"), (11, 11, 300, "player.ac"),
    (-2, 5, 0, "bee.ac"), (2, 6, 120, "bee.ac"),
]
SHARED_MODEL_FIRST_ID = 40
# The hilltop with those objects as the client drew it before models were
# shared, their strips merged and labels changed: the object pixels, the rest
# NOT_AN_OBJECT. Made with a build of that client, by running
# SharedModelsTest with ORMEL_WRITE_OBJECTS_REFERENCE set to the file to write.
OBJECTS_REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                                 "objects_before.ppm.gz")
NOT_AN_OBJECT = (255, 0, 255)
OBJECT_PIXELS_MIN = 5000
# A driver of another build may round a few pixels (at edges) otherwise: these
# few may differ by more than the tolerance, or be an object in one picture only.
PICTURE_TOLERANCE = 3
PICTURE_OUTLIER_SHARE = 0.002

WHITE = (255, 255, 255)
# "Ann: hello there" in PUI's 8-pixel font lights about 230 pixels.
LABEL_PIXELS_MIN = 80
# The label is centred over its object; moved 15 units right at 60 ahead, the
# object moves 60 pixels right in a 480-pixel window.
LABEL_CENTRE_TOLERANCE = 24
LABEL_SHIFT_MIN = 30
# PUI's 8-pixel font: a label line is at most this wide per character, and this high.
LABEL_CHAR_WIDTH = 8
LABEL_LINE_HEIGHT = 16


def is_white(colour):
    return colour == WHITE


def white_box(shot):
    """The box (x0, y0, x1, y1) around the white pixels of the label box, x1 and y1 excluded."""
    xs, ys = [], []
    for x, y, colour in shot.pixels(LABEL_BOX):
        if is_white(colour):
            xs.append(x)
            ys.append(y)
    if not xs:
        return (LABEL_BOX[2], LABEL_BOX[3], LABEL_BOX[2], LABEL_BOX[3])
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1)


def is_terrain(colour):
    red, green, blue = colour
    return TERRAIN_RED[0] <= red <= TERRAIN_RED[1] and green + blue >= TERRAIN_GREEN_BLUE_MIN


def as_float(value):
    """The value as the client holds it after reading it with %f."""
    return struct.unpack("f", struct.pack("f", value))[0]


def map_token(level, x, y):
    """A 256-character token without blanks, different for every request."""
    return (hashlib.sha256(b"%d %d %d" % (level, x, y)).hexdigest() * 4)[:MAP_TOKEN_LENGTH]


def node_of(level, x, y):
    """(level, corner x, corner y) of the node of `level` that holds (x, y)."""
    size = 1 << (WORLD_SHIFT - level)
    return level, x // size * size, y // size * size


def cache_name(level, x, y):
    """The cache file of the node of `level` that holds (x, y): named by the node's corner."""
    return "cache/%01x%05x%05x.map" % node_of(level, x, y)


def request_key(line):
    """(level, x, y) of a "189 L X Y" request line."""
    number, level, x, y = line.split(" ")
    assert number == "189", line
    return int(level), int(x), int(y)


def wait_file(path, content, timeout=LINE_TIMEOUT):
    """Whether the file comes to hold exactly `content` within the time-out."""
    def holds():
        if not os.path.exists(path):
            return False
        with open(path, "rb") as stream:
            return stream.read() == content.encode()
    return wait_until(holds, timeout) is not None


class MapModel:
    """What the client asks of the server while the rings are rebuilt.

    The tile for a sample point, the ancestor that a level of detail needs
    (lod n: the node n levels up), the `requested` flag on that ancestor, and
    the cache lookup by the node. A tile has a mesh for lod n
    once data was applied to its ancestor; in a test run without answers that
    happens only through the cache. Hiding (the outer ring, lod -1) never
    sends anything, so it is left out."""

    def __init__(self, reach=DEFAULT_LOD, cache=()):
        self.reach = reach
        self.cache = {node_of(*key) for key in cache}
        self.requested = set()
        self.applied = set()

    @staticmethod
    def tile(px, py):
        # Points left of or below the world end in its first tiles, beyond it in its last.
        def corner(p):
            return min(max(p, 0) // TILE_SIZE, WORLD_TILES - 1) * TILE_SIZE
        return corner(px), corner(py)

    @staticmethod
    def ancestor(tile, lod):
        return node_of(TILE_LEVEL - lod, *tile)

    def set_lod(self, tile, lod, sent):
        node = self.ancestor(tile, lod)
        if node in self.applied or node in self.requested:
            return
        self.requested.add(node)
        if node in self.cache:
            self.applied.add(node)
        else:
            sent.append("189 %d %d %d" % (TILE_LEVEL - lod, tile[0], tile[1]))

    def update_lods(self, px, py):
        """The request lines of one CMD_MOVE of the player to (px, py), in order."""
        origin_x = int(as_float(px)) + TILE_SIZE // 2
        origin_y = int(as_float(py)) + TILE_SIZE // 2
        sent = []
        for half, lod in [(self.reach, OUTER_LOD)] + FIXED_RINGS:
            for i in range(-half, half):
                for j in range(-half, half):
                    tile = self.tile(origin_x + TILE_SIZE * j, origin_y + TILE_SIZE * i)
                    self.set_lod(tile, lod, sent)
        return sent


class MapModelTest(unittest.TestCase):
    """The model against sequences worked out by hand."""

    def test_hand_worked_sequences(self):
        corner = ["189 9 21504 21504", "189 9 24576 21504", "189 9 21504 24576",
                  "189 9 24576 24576",
                  "189 10 23552 23552", "189 10 24576 23552", "189 10 23552 24576",
                  "189 10 24576 24576",
                  "189 12 24064 24064", "189 12 24576 24064", "189 12 24064 24576",
                  "189 12 24576 24576"]
        # (case, lod, player position, the requests)
        cases = [
            # Near the origin every square is cut off by the world's edge: one
            # request per level, then the four tiles around the corner (1024, 512).
            ("world corner", 7, (1000.7, 300.2),
             ["189 8 0 0", "189 9 0 0", "189 10 0 0", "189 12 512 0", "189 12 1024 0",
              "189 12 512 512", "189 12 1024 512"]),
            # At (24576, 24576) four nodes of every level meet: each is asked
            # for by the first tile of the square that lies in it.
            ("level 8 corner", 7, (24676.5, 24676.25),
             ["189 8 20992 20992", "189 8 24576 20992", "189 8 20992 24576",
              "189 8 24576 24576"] + corner),
            ("level 8 corner, lod 2", 2, (24676.5, 24676.25),
             ["189 8 23552 23552", "189 8 24576 23552", "189 8 23552 24576",
              "189 8 24576 24576"] + corner),
            ("lod 0 leaves out the outer square", 0, (24676.5, 24676.25), corner),
        ]
        for name, reach, position, expected in cases:
            with self.subTest(name):
                self.assertEqual(MapModel(reach).update_lods(*position), expected)

    def test_asked_nodes_are_not_asked_again(self):
        model = MapModel(2)
        model.update_lods(24676.5, 24676.25)
        self.assertEqual(model.update_lods(24676.5, 24676.25), [])
        # One tile east: only the two new tiles of the finest square.
        self.assertEqual(model.update_lods(25188.5, 24676.25),
                         ["189 12 25088 24064", "189 12 25088 24576"])

    def test_cache_files_are_found_by_the_node(self):
        first = MapModel(2)
        keys = [request_key(line) for line in first.update_lods(24676.5, 24676.25)]
        # The same place finds everything; a tile further along, whichever
        # tile asks, finds the nodes it shares with the first place and asks
        # only for the two new tiles of the finest square.
        self.assertEqual(MapModel(2, keys).update_lods(24676.5, 24676.25), [])
        self.assertEqual(MapModel(2, keys).update_lods(24676.5 + TILE_SIZE, 24676.25),
                         ["189 12 25088 24064", "189 12 25088 24576"])
        self.assertEqual(len(MapModel(2).update_lods(24676.5 + TILE_SIZE, 24676.25)), 16)


class WorldSession(Session):
    """One client in a world of its own: a scripted server, the player named
    and placed, the map requests read and answered on demand."""

    def __init__(self, case, files=None, args=(), **rc):
        super().__init__(case, WINDOW_SIZE, files, args, **dict(WORLD_RC, **rc))

    def place_player(self, x, y, heading):
        """Names the player's object and creates it; returns the client's answer."""
        self.send("52 %d" % PLAYER_ID, "55 %d %r %r %r player.ac" % (PLAYER_ID, x, y, heading))
        return self.server.read_line()

    def move_player(self, x, y, heading, count):
        """Moves the player; returns the `count` lines the client sends for it."""
        self.send("50 %d %r %r %r" % (PLAYER_ID, x, y, heading))
        return [self.server.read_line() for _ in range(count)]

    def answer(self, requests):
        for line in requests:
            self.send("%s %s" % (line, map_token(*request_key(line))))

    def enter(self):
        """The player placed on the hilltop facing north, every request
        answered; returns the requests once the ground is drawn."""
        self.place_player(HILLTOP[0], HILLTOP[1], NORTH)
        expected = MapModel().update_lods(*HILLTOP)
        requests = self.move_player(HILLTOP[0], HILLTOP[1], NORTH, len(expected))
        self.case.assertEqual(requests, expected)
        self.answer(requests)
        self.wait_screen(lambda shot: shot.fraction(is_terrain, GROUND_BOX) == 1,
                         "the ground drawn in terrain colours")
        return requests

    def screenshot(self):
        return screen.capture(self.case.xvfb.display, self.window)

    def stderr_lines(self):
        """The complete lines of the client's stderr so far."""
        text = self.client.stderr()
        return text[:text.rfind("\n") + 1].splitlines()

    def sync(self):
        """Returns once the client has handled every line sent so far."""
        marks = self.stderr_lines().count(MARK_WARNING)
        self.send(MARK_LINE)
        if wait_until(lambda: self.stderr_lines().count(MARK_WARNING) > marks, LINE_TIMEOUT) is None:
            self.case.fail("the mark line was not handled\n%s" % self.client.describe())

    def wait_screen(self, condition, what, timeout=SCREEN_TIMEOUT):
        """Polls screenshots until condition(shot) holds; returns that shot."""
        shown, shot = screen.wait_picture(self.case.xvfb.display, self.window, condition, timeout,
                                          self.client.running)
        if not shown:
            self.case.fail("the window never showed %s within %ss; last picture's most common colours: "
                           "%s\n%s" % (what, timeout, shot.colours()[:5] if shot else "none taken",
                                        self.client.describe()))
        return shot

    def wait_steady(self, condition, what, timeout=SCREEN_TIMEOUT):
        """The view box once two pictures in a row show it alike and condition(shot) holds
        (the status line's frame rate changes on its own)."""
        last = [None]

        def steady(shot):
            view = shot.crop(VIEW_BOX)
            settled = view == last[0] and condition(view)
            last[0] = view
            return settled
        self.wait_screen(steady, what, timeout)
        return last[0]

    def wait_object_lines(self, expected, timeout=LINE_TIMEOUT):
        """Waits until the object lines on stderr (debug lines of objects and the
        object warnings) are `expected`; fails at once if they go astray."""
        seen = []

        def settled():
            text = self.client.stderr()
            # A line still being written is not taken.
            seen[:] = [line for line in text[:text.rfind("\n") + 1].splitlines()
                       if line.startswith(("DEBUG: Object", "WARNING: Object"))]
            return seen == expected or seen != expected[:len(seen)]
        wait_until(settled, timeout, poll=SCREEN_POLL)
        self.case.assertEqual(seen, expected, self.client.describe())


class SessionStartTest(ClientTestCase):

    def test_player_placement_and_the_map_requests_of_the_rings(self):
        # (case, rc options, the client's answer to the player's CMD_ADD_OBJECT,
        #  the player's first and second positions). Each second position puts
        # only the last row and column of the outer square into new nodes of
        # level 8 (at 32768).
        cases = [
            ("default lod", {}, "50 24676.500000 24676.250000 90.000000",
             (24676.5, 24676.25), (29500.5, 29500.25)),
            ("lod 2", {"lod": 2}, "50 24676.500000 24676.250000 90.000000",
             (24676.5, 24676.25), (32256.5, 32256.25)),
            ("world corner", {}, "50 1000.700012 300.200012 90.000000",
             (1000.7, 300.2), (1512.7, 300.2)),
        ]
        for name, rc, answer, first, second in cases:
            with self.subTest(name), WorldSession(self, **rc) as session:
                self.assertEqual(session.place_player(first[0], first[1], 90.0), answer)
                model = MapModel(rc.get("lod", DEFAULT_LOD))
                for position in (first, second):
                    expected = model.update_lods(*position)
                    # The second move's requests follow the first's at once:
                    # nothing else was sent in between.
                    self.assertEqual(session.move_player(position[0], position[1], 90.0,
                                                         len(expected)), expected)
                session.server.expect_no_line(QUIET)


class CacheTest(ClientTestCase):

    SECOND = (HILLTOP[0] + 2048, HILLTOP[1])

    def test_answers_are_cached_and_found_by_a_later_run(self):
        first = WorldSession(self)
        requests = first.enter()
        files = {cache_name(*request_key(line)): map_token(*request_key(line))
                 for line in requests}
        for name, token in files.items():
            path = first.client.path(name)
            self.assertTrue(wait_file(path, token), "%s does not hold its token" % name)
        self.assertEqual(sorted("cache/" + name for name in os.listdir(first.client.path("cache"))),
                         sorted(files))
        cached = [request_key(line) for line in requests]
        first.close()

        # (case, the player's positions in the later run)
        cases = [
            ("the same place, then further on", [HILLTOP, self.SECOND]),
            ("further on first", [self.SECOND]),
        ]
        for name, positions in cases:
            with self.subTest(name), WorldSession(self, files=files) as later:
                later.place_player(positions[0][0], positions[0][1], NORTH)
                model = MapModel(DEFAULT_LOD, cached)
                for position in positions:
                    expected = model.update_lods(*position)
                    self.assertEqual(later.move_player(position[0], position[1], NORTH,
                                                       len(expected)), expected)
                    if position == HILLTOP:
                        # Nothing asked, nothing answered: the ground comes from the cache.
                        self.assertEqual(expected, [])
                        later.wait_screen(lambda shot: shot.fraction(is_terrain, GROUND_BOX) == 1,
                                          "the ground drawn from the cache")
                later.server.expect_no_line(QUIET)


class WorldDrawnTest(ClientTestCase):

    def test_the_world_appears_with_its_data_under_the_sky_of_the_time(self):
        session = WorldSession(self)
        session.place_player(HILLTOP[0], HILLTOP[1], NORTH)
        session.send("56 10")
        expected = MapModel().update_lods(*HILLTOP)
        requests = session.move_player(HILLTOP[0], HILLTOP[1], NORTH, len(expected))
        self.assertEqual(requests, expected)
        sky = TIME_COLOURS[10]

        def only_sky(shot):
            return shot.fraction(lambda c: screen.near(c, sky, COLOUR_TOLERANCE), VIEW_BOX) == 1
        # The control: with the player placed but no data, nothing of the world
        # (not even the player's model) is drawn.
        session.wait_screen(only_sky, "only the cleared colour before the map data")

        session.answer(requests)
        shot = session.wait_screen(lambda s: s.fraction(is_terrain, GROUND_BOX) == 1,
                                   "the ground drawn in terrain colours")
        self.assertFalse(only_sky(shot))
        self.assertGreater(len(shot.colours(GROUND_BOX)), 1, "the ground is one flat colour")
        self.assertEqual(shot.fraction(lambda c: screen.near(c, sky, COLOUR_TOLERANCE), SKY_BOX),
                         1, shot.colours(SKY_BOX)[:5])

        session.send("56 20")
        session.wait_screen(lambda s: s.fraction(
            lambda c: screen.near(c, TIME_COLOURS[20], COLOUR_TOLERANCE), SKY_BOX) == 1,
            "the sky of time 20")


class ObjectsTest(ClientTestCase):

    def test_objects_are_created_moved_and_removed(self):
        session = WorldSession(self)
        session.enter()
        x, y = HILLTOP
        session.send("55 21 %r %r 0.0 tree.ac" % (x - 15, y + 60),
                     "55 22 %r %r 0.0 rock.ac" % (x, y + 40),
                     "55 23 %r %r 0.0 bee.ac" % (x + 5, y + 10))
        # The player's object came first, so every later one names its elder.
        lines = ["DEBUG: Object constructor",
                 "DEBUG: Object constructor", "DEBUG: Object parent: 7",
                 "DEBUG: Object constructor", "DEBUG: Object parent: 21",
                 "DEBUG: Object constructor", "DEBUG: Object parent: 22"]
        session.wait_object_lines(lines)

        unknown = "50 99 1.0 2.0 3.0"
        # (server lines, the object lines they add). A bee is dropped once it
        # lies more than 500 units from the player along an axis: 500 keeps it.
        steps = [
            (["50 23 %r %r 0.0" % (x + 500, y + 10), unknown], ["WARNING: Object 99 not found!"]),
            (["53 22"], ["DEBUG: Object destructor"]),
            (["50 23 %r %r 0.0" % (x + 501, y + 10)], ["DEBUG: Object destructor"]),
            # Comes after anything the moves could still set off, such as
            # "Object 23 not found!" for a bee dropped too early.
            ([unknown], ["WARNING: Object 99 not found!"]),
        ]
        for sent, added in steps:
            session.send(*sent)
            lines += added
            session.wait_object_lines(lines)


class LabelTest(ClientTestCase):

    def test_a_speech_label_shows_follows_its_object_and_hides(self):
        session = WorldSession(self)
        session.enter()
        x, y = HILLTOP
        # Straight ahead of the player, 60 units from the camera.
        session.send("55 31 %r %r 0.0 rock.ac" % (x, y + 40))
        session.wait_object_lines(["DEBUG: Object constructor", "DEBUG: Object constructor",
                                   "DEBUG: Object parent: %d" % PLAYER_ID])
        # Nothing in this world is white but text.
        before = session.screenshot()
        self.assertEqual(before.count(is_white, LABEL_BOX), 0)

        session.send("54 31 Ann hello there")
        shown = session.wait_screen(lambda s: s.count(is_white, LABEL_BOX) >= LABEL_PIXELS_MIN,
                                    "the label's white text")
        self.assertIn("id=31 name=Ann str=hello there", session.client.debug_lines())
        centre_x, _ = shown.centroid(is_white, LABEL_BOX)
        self.assertAlmostEqual(centre_x, WINDOW_SIZE[0] / 2, delta=LABEL_CENTRE_TOLERANCE)

        # 15 units to the right at 60 from the camera: a quarter of the half width.
        session.send("50 31 %r %r 0.0" % (x + 15, y + 40))
        session.wait_screen(lambda s: (s.centroid(is_white, LABEL_BOX) or (0, 0))[0]
                            > centre_x + LABEL_SHIFT_MIN, "the label moved right with its object")

        session.send("223 31")
        session.wait_screen(lambda s: s.count(is_white, LABEL_BOX) == 0, "the label hidden")

    def test_a_speaker_behind_the_camera_shows_no_label(self):
        session = WorldSession(self)
        session.enter()
        x, y = HILLTOP
        # Ann ahead, Bob behind the camera (20 units behind the player, which
        # faces north) and to its right: projected as it comes out, his label
        # would land in the window.
        session.send("55 31 %r %r 0.0 rock.ac" % (x, y + 40), "55 32 %r %r 0.0 rock.ac" % (x + 25, y - 60))
        session.wait_object_lines(["DEBUG: Object constructor", "DEBUG: Object constructor",
                                   "DEBUG: Object parent: %d" % PLAYER_ID,
                                   "DEBUG: Object constructor", "DEBUG: Object parent: 31"])
        # Bob speaks first: once Ann's label shows, both lines have been handled.
        session.send("54 32 Bob I am right behind you", "54 31 Ann hello there")
        shown = session.wait_screen(lambda s: s.count(is_white, LABEL_BOX) >= LABEL_PIXELS_MIN,
                                    "the label of the speaker in front")
        x0, y0, x1, y1 = white_box(shown)
        self.assertLessEqual(x1 - x0, len("Ann: hello there") * LABEL_CHAR_WIDTH, "more than one label")
        self.assertLessEqual(y1 - y0, LABEL_LINE_HEIGHT, "more than one label")
        centre_x, _ = shown.centroid(is_white, LABEL_BOX)
        self.assertAlmostEqual(centre_x, WINDOW_SIZE[0] / 2, delta=LABEL_CENTRE_TOLERANCE)

        # The control: Bob steps in front of the camera, left of Ann, and his label shows.
        session.send("50 32 %r %r 0.0" % (x - 25, y + 60))
        session.wait_screen(lambda s: white_box(s)[0] < x0 - LABEL_SHIFT_MIN, "Bob's label, left of Ann's")


def objects_only(without, shown):
    """The pixels where `shown` differs from `without`, NOT_AN_OBJECT elsewhere."""
    rows = [tuple(now if now != before else NOT_AN_OBJECT
                  for before, now in zip((without.pixel(x, y) for x in range(without.width)),
                                         (shown.pixel(x, y) for x in range(shown.width))))
            for y in range(shown.height)]
    return screen.Screenshot(shown.width, shown.height, rows)


def picture_outliers(reference, picture):
    """How many pixels are an object in one picture only, or differ by more than the tolerance."""
    outliers = 0
    for x, y, expected in reference.pixels():
        now = picture.pixel(x, y)
        if (expected == NOT_AN_OBJECT) != (now == NOT_AN_OBJECT):
            outliers += 1
        elif expected != NOT_AN_OBJECT and not screen.near(now, expected, PICTURE_TOLERANCE):
            outliers += 1
    return outliers


class SharedModelsTest(ClientTestCase):

    def test_objects_sharing_models_are_drawn_as_before(self):
        session = WorldSession(self)
        session.enter()
        without = session.wait_steady(lambda view: True, "the hilltop without objects")
        x, y = HILLTOP
        session.send(*["55 %d %r %r %r %s" % (SHARED_MODEL_FIRST_ID + k, x + dx, y + dy, float(heading), model)
                       for k, (dx, dy, heading, model) in enumerate(SHARED_MODEL_OBJECTS)])
        shown = session.wait_steady(lambda view: view != without, "the objects drawn")
        picture = objects_only(without, shown)
        target = os.environ.get("ORMEL_WRITE_OBJECTS_REFERENCE")
        if target:
            with gzip.open(target, "wb") as written:
                written.write(picture.ppm())
            self.skipTest("wrote the reference picture to %s" % target)

        with gzip.open(OBJECTS_REFERENCE, "rb") as read:
            reference = screen.Screenshot.from_ppm(read.read())
        object_pixels = sum(1 for _, _, colour in reference.pixels() if colour != NOT_AN_OBJECT)
        self.assertGreater(object_pixels, OBJECT_PIXELS_MIN)
        allowed = object_pixels * PICTURE_OUTLIER_SHARE
        self.assertLessEqual(picture_outliers(reference, picture), allowed)

        # The control: one house turned, the picture is not the reference any more.
        dx, dy, heading, model = SHARED_MODEL_OBJECTS[3]
        session.send("50 %d %r %r %r" % (SHARED_MODEL_FIRST_ID + 3, x + dx, y + dy, heading + 30.0))
        turned = session.wait_steady(lambda view: view != shown, "the house turned")
        self.assertGreater(picture_outliers(reference, objects_only(without, turned)), 10 * allowed)


if __name__ == "__main__":
    unittest.main()
