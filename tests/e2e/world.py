"""world.py -- one client in a world of its own, as the end-to-end tests see it: the player on the hilltop, the map requests the rings make (MapModel), the cache names, the boxes and colours of the drawn world, and WorldSession."""
import hashlib
import struct

import screen
from harness import LINE_TIMEOUT, Session, wait_until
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
# The whole window right of the status text (which is white too): a label held
# onto the bottom edge shows here.
BESIDE_STATUS_BOX = (60, 0, 480, 360)
# The chat history, in yellow above the entry line in the lower left.
CHAT_HISTORY_BOX = (0, 30, 480, 309)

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

WHITE = (255, 255, 255)
YELLOW = (255, 255, 0)
# "Ann: hello there" in PUI's 8-pixel font lights about 230 pixels.
LABEL_PIXELS_MIN = 80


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


# Rows of one line of text are never further apart than this; two lines are.
BAND_GAP = 3


def text_bands(shot, box, colour):
    """The lines of text of one colour in the box, top first: (top row,
    bottom row, rightmost column) of each run of rows with that colour in them."""
    right = {}
    for x, y, pixel in shot.pixels(box):
        if pixel == colour:
            right[y] = max(right.get(y, 0), x)
    found = []
    for y in sorted(right):
        if found and y <= found[-1][1] + BAND_GAP:
            top, _, widest = found[-1]
            found[-1] = (top, y, max(widest, right[y]))
        else:
            found.append((y, y, right[y]))
    return found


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
    """The cache file of a map line: named by its level and point."""
    return "cache/%01x%05x%05x.map" % (level, x, y)


def request_key(line):
    """(level, x, y) of a "189 L X Y" request line."""
    number, level, x, y = line.split(" ")
    assert number == "189", line
    return int(level), int(x), int(y)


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


def cache_files(*places):
    """Cache files that hold every node the rings of each place ask for: the
    ground there comes without requests."""
    files = {}
    for place in places:
        for key in map(request_key, MapModel().update_lods(*place)):
            files[cache_name(*key)] = map_token(*key)
    return files


class WorldSession(Session):
    """One client in a world of its own: a scripted server, the player named
    and placed, the map requests read and answered on demand."""

    def __init__(self, case, files=None, args=(), streams=None, **rc):
        super().__init__(case, WINDOW_SIZE, files, args, streams, **dict(WORLD_RC, **rc))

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
