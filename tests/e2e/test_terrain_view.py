"""test_terrain_view.py -- the drawn ground: no sky through it where tiles meet nor after a jump, and night darker than day."""
import math
import unittest

import screen
from harness import ClientTestCase
from world import GROUND_BOX, HILLTOP, NORTH, PLAYER_ID, MapModel, WorldSession

NIGHT, DUSK, NOON = 0, 10, 20
# The clear colour of CMD_TIME as the frame buffer holds it.
SKY_COLOURS = {NIGHT: (26, 26, 26), DUSK: (105, 124, 153), NOON: (128, 204, 255)}
SKY_TOLERANCE = 3

# (place, heading): hills and ridges at every distance, seen along and across
# the tile raster, each with sky above the ground. The rings of the default lod
# put tiles of every level of detail in each view, from the finest around the
# player to the coarsest at the horizon; before the skirts, sky showed through
# the ground in every one of them.
VIEWS = [
    ((964000.5, 62000.25), 135.0),
    ((964000.5, 62000.25), 200.0),
    ((24676.5, 24676.25), 90.0),
    ((24700.5, 24900.25), 180.0),
    ((300200.5, 150300.5), 45.0),
    ((1500100.25, 900200.75), 10.0),
    ((1500100.25, 900200.75), 100.0),
    ((1500100.25, 900200.75), 190.0),
    ((1500100.25, 900200.75), 280.0),
    ((80000.5, 1800000.5), 60.0),
    ((512300.75, 700100.5), 30.0),
]

# The camera's vertical field of view, and a bound on its pitch: it looks 15
# degrees down and follows the ground's rise over the 20 units behind the
# player, which stays well below 25 at the places above.
FIELD_OF_VIEW_Y = 60.0
PITCH_BOUND = 40.0


def is_sky(colour, time=NOON):
    return screen.near(colour, SKY_COLOURS[time], SKY_TOLERANCE)


def sky_under_ground(shot, pitch_bound=PITCH_BOUND):
    """The pixels of the clear colour with ground above them on the vertical
    line through them. Seen from above without roll, a heightfield shows sky
    only above its ground along every vertical: a pixel found here is sky seen
    through the ground.

    A pixel column is the image of a vertical plane only in the middle of the
    picture; elsewhere, with the camera pitched, verticals lean toward the
    vanishing point of the vertical direction, which lies on the middle column
    beyond the picture's top or bottom edge. So a row above counts as ground
    over the pixel only when every pixel is ground across the lean that any
    pitch within the bound allows there."""
    width, height = shot.width, shot.height
    middle = (width - 1) / 2
    # The vanishing point lies (height / 2) (1 / t - 1) rows beyond the edge; a
    # vertical leans, per row, by its distance from the middle over that.
    t = math.tan(math.radians(FIELD_OF_VIEW_Y / 2)) * math.tan(math.radians(pitch_bound))
    lean = t / (height / 2 * (1 - t))
    sky = [[is_sky(shot.pixel(x, y)) for x in range(width)] for y in range(height)]
    found = []
    for x in range(width):
        top = next((y for y in range(height) if not sky[y][x]), None)
        if top is None:
            continue
        for y in range(top + 1, height):
            if sky[y][x] and _ground_above(sky, x, y, top, abs(x - middle) * lean):
                found.append((x, y))
    return found


def _ground_above(sky, x, y, top, lean):
    """Whether some row between `top` and y is ground across the columns that
    the vertical through (x, y) may cross there, `lean` columns per row away."""
    for above in range(y - 1, top - 1, -1):
        spread = lean * (y - above)
        first, last = round(x - spread), round(x + spread)
        if first < 0 or last >= len(sky[above]):
            return False
        if not any(sky[above][first:last + 1]):
            return True
    return False


def brightness(shot, box):
    """The mean of red, green and blue over the box, 0 to 255."""
    x0, y0, x1, y1 = box
    return sum(sum(colour) for _, _, colour in shot.pixels(box)) / (3 * (x1 - x0) * (y1 - y0))


class TerrainSession(WorldSession):
    """A world session whose every map request is answered."""

    def __init__(self, case, **rc):
        super().__init__(case, **rc)
        self.model = MapModel()
        self.place_player(HILLTOP[0], HILLTOP[1], NORTH)

    def view(self, place, heading, time=NOON):
        """The picture of the player at `place` facing `heading`, with every tile
        of the rings drawn, at the time of day given."""
        # The sky turns to another time first and stays so until the view's
        # own time comes: a picture in that time's sky is of this view.
        other = DUSK if time != DUSK else NOON
        self.send("56 %d" % other)
        self.wait_sky(other)
        expected = self.model.update_lods(*place)
        requests = self.move_player(place[0], place[1], heading, len(expected))
        self.case.assertEqual(requests, expected)
        self.answer(requests)
        # The move came before the ground: once more, so the player stands on it
        # (the rings ask for nothing new).
        self.send("50 %d %r %r %r" % (PLAYER_ID, place[0], place[1], heading), "56 %d" % time)
        return self.wait_sky(time)

    def wait_sky(self, time):
        return self.wait_screen(lambda shot: shot.count(lambda c: is_sky(c, time)) > 0,
                                "the sky of time %d" % time)


class SkyUnderGroundCheckTest(unittest.TestCase):
    """The check itself, on pictures made by hand."""

    GROUND = (40, 120, 30)

    @staticmethod
    def picture(columns):
        """A screenshot from its columns, each listed top to bottom."""
        height = len(columns[0])
        return screen.Screenshot(len(columns), height,
                                 tuple(tuple(column[y] for column in columns) for y in range(height)))

    def test_sky_between_ground_is_found_and_sky_above_it_is_not(self):
        sky, ground = SKY_COLOURS[NOON], self.GROUND
        # Sky over ground; a wedge of sky cut into a hill; ground only; sky only.
        shot = self.picture([[sky, sky, ground, ground, ground],
                             [sky, ground, sky, sky, ground],
                             [ground] * 5,
                             [sky] * 5])
        # Untilted: every column is a vertical.
        self.assertEqual(sky_under_ground(shot, pitch_bound=0.0), [(1, 2), (1, 3)])

    def test_a_ledge_far_from_the_middle_may_hide_sky_beyond_its_end(self):
        # A picture of the test's size: ground in the bottom rows and a ledge
        # of ground in row 200, sky in between. Under a ledge one column wide in
        # the middle column the sky is seen through the ground. Far from the
        # middle the vertical under it leans out past its end (the sky may lie
        # beyond the hill), unless the ledge is wide enough for the lean.
        width, height, ledge_row, ground_row = 480, 360, 200, 300

        def found(ledge_columns):
            sky, ground = SKY_COLOURS[NOON], self.GROUND
            rows = tuple(tuple(ground if y >= ground_row or (y == ledge_row and x in ledge_columns)
                               else sky for x in range(width)) for y in range(height))
            return set(sky_under_ground(screen.Screenshot(width, height, rows)))

        self.assertEqual(found({240}), {(240, y) for y in range(ledge_row + 1, ground_row)})
        self.assertEqual(found({20}), set())
        wide = found(set(range(5, 36)))
        self.assertIn((20, ledge_row + 1), wide)
        self.assertNotIn((20, ground_row - 1), wide)


class TileSeamTest(ClientTestCase):

    def test_no_sky_shows_through_the_ground(self):
        session = TerrainSession(self, nofog=1)
        for place, heading in VIEWS:
            with self.subTest(place=place, heading=heading):
                shot = session.view(place, heading)
                # The control: sky and ground both in view, so a gap could show.
                sky = shot.count(is_sky)
                self.assertGreater(sky, 0)
                self.assertLess(sky, shot.width * shot.height)
                gaps = sky_under_ground(shot)
                self.assertEqual(len(gaps), 0, "pixels of sky under the ground, the first %s" % gaps[:10])


class JumpTest(ClientTestCase):

    HERE, THERE = (1000.7, 300.2), (2300.5, 2298.5)

    def test_after_a_jump_and_back_only_the_rings_show(self):
        # The tiles of the rings there, beyond those around here, were left
        # drawn: ground floated above a band of sky looking east (1,358 pixels).
        session = TerrainSession(self, nofog=1)
        session.view(self.HERE, 270.0)
        session.view(self.THERE, 270.0)
        for heading in (270.0, 0.0, 90.0, 180.0):
            with self.subTest(heading=heading):
                shot = session.view(self.HERE, heading)
                sky = shot.count(is_sky)
                self.assertGreater(sky, 0)
                self.assertLess(sky, shot.width * shot.height)
                gaps = sky_under_ground(shot)
                self.assertEqual(len(gaps), 0, "pixels of sky under the ground, the first %s" % gaps[:10])


class DaylightTest(ClientTestCase):

    def test_the_ground_darkens_toward_night_and_is_brightest_at_noon(self):
        session = TerrainSession(self)
        seen = {time: brightness(session.view(HILLTOP, NORTH, time), GROUND_BOX)
                for time in (NIGHT, DUSK, NOON)}
        self.assertLess(seen[NIGHT], seen[DUSK], seen)
        self.assertLess(seen[DUSK], seen[NOON], seen)


if __name__ == "__main__":
    unittest.main()
