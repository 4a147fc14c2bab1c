"""test_world.py -- a whole world session end to end: the player named and placed, the map requests of the rings, the cache, the drawn world, objects and speech labels."""
import gzip
import os
import unittest

import screen
from harness import LINE_TIMEOUT, ClientTestCase, wait_until
from world import (BESIDE_STATUS_BOX, CHAT_HISTORY_BOX, COLOUR_TOLERANCE, DEFAULT_LOD, GROUND_BOX, HILLTOP,
                   LABEL_BOX, LABEL_PIXELS_MIN, NORTH, PLAYER_ID, QUIET, SKY_BOX, TILE_SIZE, TIME_COLOURS, VIEW_BOX,
                   WINDOW_SIZE, YELLOW, MapModel, WorldSession, cache_name, is_terrain, is_white, map_token,
                   request_key, text_bands, white_box)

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

# The label is centred over its object; moved 15 units right at 60 ahead, the
# object moves 60 pixels right in a 480-pixel window.
LABEL_CENTRE_TOLERANCE = 24
LABEL_SHIFT_MIN = 30
# PUI's 8-pixel font: a label line is at most this wide per character, and this high.
LABEL_CHAR_WIDTH = 8
LABEL_LINE_HEIGHT = 16


def wait_file(path, content, timeout=LINE_TIMEOUT):
    """Whether the file comes to hold exactly `content` within the time-out."""
    def holds():
        if not os.path.exists(path):
            return False
        with open(path, "rb") as stream:
            return stream.read() == content.encode()
    return wait_until(holds, timeout) is not None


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

    def test_a_speaker_beyond_the_view_distance_shows_no_label_and_is_read_in_the_history(self):
        session = WorldSession(self)
        session.enter()
        x, y = HILLTOP
        # Ann ahead; Bob straight ahead too, but 20,000 units away where no
        # ground is, so he stands 10^6 below it: far past the fog and the far
        # plane. Drawn, his label would be held onto the window's bottom edge.
        session.send("55 31 %r %r 0.0 rock.ac" % (x, y + 40), "55 32 %r %r 0.0 rock.ac" % (x, y + 20000))
        session.wait_object_lines(["DEBUG: Object constructor", "DEBUG: Object constructor",
                                   "DEBUG: Object parent: %d" % PLAYER_ID,
                                   "DEBUG: Object constructor", "DEBUG: Object parent: 31"])
        session.send("54 32 Bob can anybody see me from here", "54 31 Ann hello there")
        session.wait_screen(lambda s: len(text_bands(s, CHAT_HISTORY_BOX, YELLOW)) == 2,
                            "both lines in the chat history")
        shown = session.wait_screen(lambda s: s.count(is_white, LABEL_BOX) >= LABEL_PIXELS_MIN,
                                    "the label of the speaker in sight")
        # Bob's line, the older and the longer, above Ann's.
        bob, ann = text_bands(shown, CHAT_HISTORY_BOX, YELLOW)
        self.assertGreater(bob[2], ann[2])
        # The only white in the window but the status text is Ann's one line.
        xs = [px for px, _, colour in shown.pixels(BESIDE_STATUS_BOX) if is_white(colour)]
        ys = [py for _, py, colour in shown.pixels(BESIDE_STATUS_BOX) if is_white(colour)]
        self.assertLessEqual(max(xs) + 1 - min(xs), len("Ann: hello there") * LABEL_CHAR_WIDTH, "more than one label")
        self.assertLessEqual(max(ys) + 1 - min(ys), LABEL_LINE_HEIGHT, "more than one label")
        x0 = min(xs)

        # The control: Bob steps into sight, left of Ann, and his label shows.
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
