"""test_server.py -- ormel-server end to end over real sockets: session, moves, map data, speech, interest, time of day, hostile input, signals and options."""
import math
import random
import re
import signal
import socket
import time
import unittest

from harness import project_version
from waiting import wait_until
from worldserver import LINE_TIMEOUT, Peer, WorldServer, run_server

START_X, START_Y = 2300.0, 2298.0
START_SPACING = 15
START_SLOTS = 8
DAY_START = 12
DAY_STEP_SECONDS = 5
SAY_SECONDS = 8
SAY_LIMIT = 200
NAME_LIMIT = 32
LINE_LIMIT = 1023
INTEREST_RADIUS = 450
INTEREST_DROP = 470
WORLD_SIZE = 2097152
FIXED_MODELS = ("tree.ac", "house.ac", "rock.ac")
FIXED_NUMBERS = (40, 6, 20)
FIXED_COUNT = sum(FIXED_NUMBERS)
CHARACTER_NAMES = {"Alder", "Brisa"}
FIRST_PLAYER = FIXED_COUNT + len(CHARACTER_NAMES) + 1
BEES = 3
BEE_START_RANGE = 60
FIXED_RANGE = (40, 1200)
CHARACTER_RANGE = (40, 80)
STEP = 10

ADD = re.compile(r"55 (\d+) (\d+\.\d{6}) (\d+\.\d{6}) (\d+\.\d{6}) (\S+)")
MAP = re.compile(r"189 (\d+) (\d+) (\d+) ([!-~]{256})")
TIME = re.compile(r"56 (-?\d+)")
# A clock granularity allowance for lower bounds on timers.
TIMER_SLACK = 0.02


def fmt(x, y, heading):
    return "%f %f %f" % (x, y, heading)


def start_x(login):
    return START_X + START_SPACING * (login % START_SLOTS)


def distance(a, b):
    return math.hypot(a[0] - b[0], a[1] - b[1])


def parse_add(line):
    """(id, x, y, heading, model) of a 55 line; fails on any other shape."""
    found = ADD.fullmatch(line)
    if found is None:
        raise AssertionError("not a well-formed 55 line: %r" % line)
    return int(found.group(1)), float(found.group(2)), float(found.group(3)), float(found.group(4)), found.group(5)


def object_id(line):
    """The id of a 50/53/54/55/223 line."""
    return int(line.split(" ")[1])


class ServerCase(unittest.TestCase):
    """Servers and peers made here end after each test, passed or failed."""

    def start_server(self, *args):
        server = WorldServer(args)
        self.addCleanup(server.kill)
        return server

    def connect(self, server):
        peer = Peer(server.port)
        self.addCleanup(peer.close)
        return peer

    def logged_in(self, server, name):
        """(peer, own id, login burst) of a new client logged in as `name`."""
        peer = self.connect(server)
        own, burst = peer.login(name)
        return peer, own, burst

    def move(self, peer, own, arguments):
        """Sends "50 arguments" and returns the server's answer for the own object."""
        peer.send(("50 " + arguments).rstrip(" "))
        return peer.wait_for("50 %d" % own)

    def walk(self, peer, own, start, target, heading=0.0):
        """Steps of at most STEP from start to target; each answer must carry the step.
        The lines before each answer are read, so that unread lines stay few."""
        x, y = start
        while True:
            left = distance((x, y), target)
            share = min(1.0, STEP / left) if left else 1.0
            step = fmt(x + (target[0] - x) * share, y + (target[1] - y) * share, heading)
            peer.send("50 " + step)
            _, answer = peer.read_until("50 %d" % own)
            self.assertEqual(answer, "50 %d %s" % (own, step))
            words = answer.split(" ")
            x, y = float(words[2]), float(words[3])
            if share == 1.0:
                return x, y


class SessionTest(ServerCase):

    def test_login_burst_then_bees(self):
        server = self.start_server()
        peer = self.connect(server)
        server.wait_log("client 1 connected from 127.0.0.1:%d" % peer.local_port)
        own, burst = peer.login("Ann")
        elapsed = time.monotonic() - server.started
        self.assertEqual(peer.history()[0], "220 51")
        self.assertEqual(own, FIRST_PLAYER)
        self.assertEqual(burst[:2], ["52 %d" % own, "55 %d %s player.ac" % (own, fmt(START_X, START_Y, 0))])
        day = TIME.fullmatch(burst[2])
        self.assertIsNotNone(day, burst[2])
        self.assertTrue(DAY_START <= int(day.group(1)) <= DAY_START + int(elapsed / DAY_STEP_SECONDS), burst[2])

        start = (START_X, START_Y)
        last_id, characters = 0, []
        for index, line in enumerate(burst[3:], 3):
            if line.startswith("54 "):
                self.assertTrue(burst[index - 1].startswith("55 %d " % object_id(line)), line)
                continue
            thing, x, y, heading, model = parse_add(line)
            self.assertGreater(thing, last_id, "not in id order: %s" % line)
            last_id = thing
            self.assertLessEqual(distance((x, y), start), INTEREST_RADIUS, line)
            self.assertTrue(0 <= heading <= 360, line)
            if model == "player.ac":
                characters.append(thing)
                self.assertTrue(CHARACTER_RANGE[0] <= distance((x, y), start) <= CHARACTER_RANGE[1], line)
            else:
                self.assertIn(model, FIXED_MODELS, line)
                self.assertLessEqual(thing, FIXED_COUNT, line)
                self.assertGreaterEqual(distance((x, y), start), FIXED_RANGE[0], line)
        self.assertEqual(characters, [FIXED_COUNT + 1, FIXED_COUNT + 2])
        self.assertGreater(len(burst), 3 + len(characters), "no fixed object near the start")

        # Then the own bees, in the interest of their owner at once.
        for bee in range(own + 1, own + 1 + BEES):
            thing, x, y, _, model = parse_add(peer.wait_for("55 %d" % bee))
            self.assertEqual(model, "bee.ac")
            self.assertLessEqual(distance((x, y), start), BEE_START_RANGE)
        server.wait_log("client 1 logged in as Ann, object %d" % own)
        raw = peer.received()
        self.assertEqual((raw.count(b"\r"), raw.count(b"\n")), (raw.count(b"\r\n"), raw.count(b"\r\n")),
                         "a line that does not end in CR LF")

    def test_start_points_and_lines_before_login(self):
        server = self.start_server()
        first, first_id, _ = self.logged_in(server, "First")
        early = self.connect(server)
        early.wait_for("220 51")
        for line in ("50 %s" % fmt(START_X, START_Y + 10, 0), "54 too early", "53 1", "223 1", "56 30",
                     "52 5", "999 x", "hello"):
            early.send(line)
        early.send("189 9 0 0")
        skipped, _ = early.read_until("189 9 0 0")
        self.assertEqual(skipped, [], "lines before login must be ignored")
        peers = [first, early] + [self.connect(server) for _ in range(START_SLOTS)]
        for login, peer in enumerate(peers[1:], 1):
            with self.subTest(login=login):
                own, burst = peer.login("P%d" % login)
                self.assertEqual(burst[1], "55 %d %s player.ac" % (own, fmt(start_x(login), START_Y, 0)))
        # The first player's stream would carry the early speech before the next player's 55.
        first.wait_for("55 %d" % (first_id + 1 + BEES))
        self.assertFalse([line for line in first.history() if "too early" in line])

    def test_name_rules(self):
        server = self.start_server()
        watcher, _, _ = self.logged_in(server, "Watcher")
        # (text after "51 ", the name it gives, the name in speech lines: one word)
        cases = [
            ("Ann Smith", "Ann Smith", "Ann_Smith"),
            ("   Bo  Lee ", "Bo  Lee", "Bo__Lee"),
            ("C\x01a\x7fr\xffl\x00", "Carl", "Carl"),
            ("x" * 40, "x" * NAME_LIMIT, "x" * NAME_LIMIT),
            # Odd bytes go before the cut: 32 bytes remain of what is left.
            ("\x01\x02" + "d" * 31 + "e" + "f" * 5, "d" * 31 + "e", "d" * 31 + "e"),
        ]
        for client, (text, name, spoken) in enumerate(cases, 2):
            with self.subTest(name=repr(text)):
                peer, own, _ = self.logged_in(server, text)
                peer.send("54 hi")
                self.assertEqual(watcher.wait_for("54 %d" % own), "54 %d %s hi" % (own, spoken))
                server.wait_log("client %d logged in as %s, object %d" % (client, name, own))

        peer = self.connect(server)
        peer.wait_for("220 51")
        for empty in ("51", "51 ", "51     ", "51 \x01\x7f\x80\xff"):
            with self.subTest(empty=repr(empty)):
                peer.send(empty)
                peer.wait_for("220 51")
        own, _ = peer.login("Late")
        # A second name changes nothing: no new id, no new question, the same name.
        peer.send("51 Other")
        peer.send("54 still")
        skipped, said = peer.read_until("54 %d" % own)
        self.assertEqual(said, "54 %d Late still" % own)
        self.assertFalse([line for line in skipped if line.startswith(("52 ", "220 "))], skipped)


class MoveTest(ServerCase):

    def test_moves_answered_and_shown_to_others(self):
        server = self.start_server()
        mover, own, _ = self.logged_in(server, "Mover")
        other, _, _ = self.logged_in(server, "Other")
        x, y, h = START_X, START_Y, 0.0
        # (what, the text after "50 ", valid)
        cases = [
            ("the client's echo of its start", fmt(x, y, h), True),
            ("a step of 10 forward", fmt(x, y + 10, 0), True),
            ("a step of 10.5 and a turn", fmt(x, y + 20.5, 90), True),
            ("a step of 10.6", fmt(x, y + 31.1, 90), False),
            ("8 and 8: 11.3 in all", fmt(x + 8, y + 28.5, 90), False),
            ("7 and 7: 9.9 in all", fmt(x + 7, y + 27.5, 45), True),
            ("heading 360", fmt(x + 7, y + 27.5, 360), True),
            ("heading 0", fmt(x + 7, y + 27.5, 0), True),
            ("heading above 360", fmt(x + 7, y + 27.5, 360.1), False),
            ("heading below 0", fmt(x + 7, y + 27.5, -0.1), False),
            ("x not a number", "nan %f 0.000000" % (y + 27.5), False),
            ("y infinite", "%f inf 0.000000" % (x + 7), False),
            ("x minus infinity", "-inf %f 0.000000" % (y + 27.5), False),
            ("heading not a number", "%f %f nan" % (x + 7, y + 27.5), False),
            ("two numbers", "%f %f" % (x + 7, y + 27.5), False),
            ("words", "north east up", False),
            ("nothing", "", False),
            ("a jump across the world", fmt(1000000, 1000000, 0), False),
            ("back one step", fmt(x + 7, y + 20.5, 180), True),
        ]
        where = fmt(x, y, h)
        shown = []
        for what, arguments, valid in cases:
            with self.subTest(what):
                if valid:
                    where = arguments
                    shown.append("50 %d %s" % (own, where))
                self.assertEqual(self.move(mover, own, arguments), "50 %d %s" % (own, where))
        other.wait_for(shown[-1])
        self.assertEqual([line for line in other.history() if line.startswith("50 %d " % own)], shown)

    def test_world_edge(self):
        server = self.start_server()
        peer, own, _ = self.logged_in(server, "Edge")
        self.walk(peer, own, (START_X, START_Y), (0.0, 0.0), 225)
        corner = "50 %d %s" % (own, fmt(0, 0, 225))
        for what, arguments in [("x below 0", fmt(-0.5, 0, 225)), ("y below 0", fmt(0, -0.5, 225))]:
            with self.subTest(what):
                self.assertEqual(self.move(peer, own, arguments), corner)
        self.assertEqual(self.move(peer, own, fmt(0.5, 0, 0)), "50 %d %s" % (own, fmt(0.5, 0, 0)))


def map_case(level, x, y):
    return "189 %d %d %d" % (level, x, y)


class MapTest(ServerCase):

    def token(self, peer, request):
        """The token of the answer to `request`, which must echo it exactly."""
        peer.send(request)
        answer = peer.wait_for(request)
        found = MAP.fullmatch(answer)
        self.assertIsNotNone(found, "not 256 printable characters without blanks: %r" % answer)
        return found.group(4)

    def test_tokens_belong_to_nodes(self):
        server = self.start_server()
        peer = self.connect(server)  # map data needs no login
        for level in range(8, 13):
            size = 1 << (21 - level)
            with self.subTest(level=level):
                corner = self.token(peer, map_case(level, 3 * size, 5 * size))
                # The far corner of the node lies in another node at every finer level.
                self.assertEqual(self.token(peer, map_case(level, 4 * size - 1, 6 * size - 1)), corner)
                self.assertEqual(self.token(peer, map_case(level, 3 * size, 5 * size)), corner)
        self.token(peer, map_case(12, WORLD_SIZE - 1, WORLD_SIZE - 1))

        ignored = ["189 7 0 0", "189 13 0 0", "189 8 -1 0", "189 8 0 -1", "189 8 %d 0" % WORLD_SIZE,
                   "189 8 0 %d" % WORLD_SIZE, "189 8 x 0", "189 8 0", "189", "189 8.5 0 0", "189 ten 0 0"]
        for line in ignored:
            peer.send(line)
        peer.send(map_case(8, 4, 4))
        skipped, _ = peer.read_until(map_case(8, 4, 4))
        self.assertEqual([line for line in skipped if line.startswith("189")], [])

    def test_every_run_is_alike(self):
        requests = [map_case(8, 0, 0), map_case(9, 123456, 654321), map_case(10, 2300, 2298),
                    map_case(11, 1048576, 999), map_case(12, WORLD_SIZE - 1, 17)]
        runs = []
        for speed in ("1", "37"):
            server = self.start_server("--speed", speed)
            peer, _, burst = self.logged_in(server, "Same")
            tokens = [self.token(peer, request) for request in requests]
            runs.append((tokens, [line for line in burst[3:] if line.startswith("55 ")]))
            peer.close()
            server.kill()
        self.assertEqual(runs[0][0], runs[1][0], "map tokens differ between runs")
        self.assertEqual(runs[0][1], runs[1][1], "the objects near the start differ between runs")


class SpeechTest(ServerCase):
    SPEED = 4

    def test_two_players_see_and_hear_each_other(self):
        hide = SAY_SECONDS / self.SPEED
        server = self.start_server("--speed", str(self.SPEED))
        ann, a, _ = self.logged_in(server, "Ann")
        said_hello = time.monotonic()
        ann.send("54 hello")
        ann.wait_for("54 %d Ann hello" % a)

        # The newcomer is told of Ann where she stands, talking, and of her bees.
        bea, b, burst = self.logged_in(server, "Bea")
        place = burst.index("55 %d %s player.ac" % (a, fmt(START_X, START_Y, 0)))
        self.assertEqual(burst[place + 1], "54 %d Ann hello" % a)
        ann_bees = [parse_add(line) for line in burst if line.startswith("55 ") and a < object_id(line) <= a + BEES]
        self.assertEqual([(bee[0], bee[4]) for bee in ann_bees], [(a + i, "bee.ac") for i in range(1, BEES + 1)])
        # Ann is told of Bea at the next start point, and of Bea's bees.
        self.assertEqual(parse_add(ann.wait_for("55 %d" % b))[1:], (start_x(1), START_Y, 0.0, "player.ac"))
        for bee in range(b + 1, b + 1 + BEES):
            self.assertEqual(parse_add(ann.wait_for("55 %d" % bee))[4], "bee.ac")
        for peer in (ann, bea):
            peer.wait_for("223 %d" % a)
        self.assertGreaterEqual(time.monotonic() - said_hello, hide - TIMER_SLACK)

        step = fmt(start_x(1), START_Y + 10, 0)
        self.assertEqual(self.move(bea, b, step), "50 %d %s" % (b, step))
        ann.wait_for("50 %d %s" % (b, step))

        # (text after "54 ", what everybody hears)
        cases = [
            ("  hello\x07  world\t ", "hello  world"),
            ("caf\xe9 au\x00 lait", "caf au lait"),
            ("x" * 150 + " " + "y" * 149, ("x" * 150 + " " + "y" * 149)[:SAY_LIMIT]),
        ]
        for text, heard in cases:
            with self.subTest(text=repr(text)):
                bea.send("54 " + text)
                for peer in (ann, bea):
                    self.assertEqual(peer.wait_for("54 %d" % b), "54 %d Bea %s" % (b, heard))
        for empty in ("54", "54 ", "54      ", "54 \x01\x02\x7f\xff"):
            bea.send(empty)
        bea.send("54 marker")
        for peer in (ann, bea):
            skipped, _ = peer.read_until("54 %d Bea marker" % b)
            self.assertEqual([line for line in skipped if line.startswith("54 %d " % b)], [])

        # Speaking again restarts the hide time: wait a time-of-day step, speak, and the
        # label stays for the whole hide time from then on.
        bea.read_until(TIME)
        said_last = time.monotonic()
        bea.send("54 last")
        for peer in (ann, bea):
            # A hide of the marker before "last" arrived would come before its echo.
            peer.read_until("54 %d Bea last" % b)
        ann.read_until("223 %d" % b)
        self.assertGreaterEqual(time.monotonic() - said_last, hide - TIMER_SLACK)
        bea.read_until("223 %d" % b)
        ann.expect_none("223 %d" % b, hide / 2)


class LeaveTest(ServerCase):

    def test_leaving_removes_the_player_and_its_bees(self):
        server = self.start_server("--speed", "4")
        ann, a, _ = self.logged_in(server, "Ann")
        bea, b, _ = self.logged_in(server, "Bea")
        gone = [b + i for i in range(BEES + 1)]
        for thing in gone:
            ann.wait_for("55 %d" % thing)
        bea.close()
        server.wait_log("client 2 disconnected")
        for thing in gone:
            ann.wait_for("53 %d" % thing)
        # Two time-of-day steps later nothing more has come of them.
        ann.send(map_case(8, 1, 1))
        ann.read_until(map_case(8, 1, 1))
        ann.read_until(TIME)
        ann.read_until(TIME)
        lines = ann.history()
        first = min(lines.index("53 %d" % thing) for thing in gone)
        for thing in gone:
            self.assertEqual(lines.count("53 %d" % thing), 1)
            self.assertEqual([line for line in lines[first:]
                              if line.startswith(("50 ", "54 ", "55 ")) and object_id(line) == thing], [])
        # A newcomer is not told of them, and gets a fresh id.
        cara, c, burst = self.logged_in(server, "Cara")
        self.assertEqual([line for line in burst if object_id(line) in gone], [])
        self.assertEqual(c, b + BEES + 1)
        step = fmt(START_X, START_Y + 10, 0)
        self.assertEqual(self.move(ann, a, step), "50 %d %s" % (a, step))


class InterestTest(ServerCase):
    # The ring's band of interest reaches past 1200 on both sides; far drops everything.
    RING = 760
    FAR = 1700

    def replay(self, lines, own, walker, characters):
        """Checks every interest rule along one client's lines. Returns ({id: ["55"/"53"...]},
        {id: (x, y, model)}); the walker is the only player that moves."""
        lines = lines[lines.index("52 %d" % own):]
        where, known, interest, events = None, {}, set(), {}

        def fixed(thing):
            return thing != walker and known[thing][2] != "bee.ac"

        def check_fixed():
            for thing, (x, y, _) in known.items():
                if fixed(thing):
                    away = distance(where, (x, y))
                    if thing in interest:
                        self.assertLessEqual(away, INTEREST_DROP, "%d still held at %.1f" % (thing, away))
                    else:
                        self.assertGreater(away, INTEREST_RADIUS, "%d not added at %.1f" % (thing, away))
        for number, line in enumerate(lines):
            words = line.split(" ")
            context = "line %d of client %d: %r" % (number, own, line)
            if words[0] == "55":
                thing, x, y, _, model = parse_add(line)
                if thing == own:
                    where = (x, y)
                    continue
                self.assertNotIn(thing, interest, context)
                self.assertLessEqual(distance(where, (x, y)), INTEREST_RADIUS, context)
                interest.add(thing)
                known[thing] = (x, y, model)
                events.setdefault(thing, []).append("55")
            elif words[0] == "53":
                thing = int(words[1])
                self.assertIn(thing, interest, context)
                interest.remove(thing)
                events[thing].append("53")
                # A bee is dropped before its step goes out; anything else after its move.
                if known[thing][2] != "bee.ac":
                    self.assertGreater(distance(where, known[thing][:2]), INTEREST_DROP, context)
            elif words[0] == "50":
                thing, x, y = int(words[1]), float(words[2]), float(words[3])
                if thing == own:
                    check_fixed()
                    where = (x, y)
                    continue
                self.assertIn(thing, interest, context)
                known[thing] = (x, y, known[thing][2])
                if known[thing][2] == "bee.ac":
                    self.assertLessEqual(distance(where, (x, y)), INTEREST_DROP, context)
            elif words[0] == "54" and int(words[1]) in characters:
                self.assertIn(int(words[1]), interest, context)
        check_fixed()
        return events, known

    def held_again(self, bees):
        """A history condition: each bee's last 53/55 is a 55, or it never left."""
        last, seen = {}, [0]

        def check(lines):
            for line in lines[seen[0]:]:
                if line.startswith(("53 ", "55 ")) and object_id(line) in bees:
                    last[object_id(line)] = line[:2]
            seen[0] = len(lines)
            return all(last.get(bee, "55") == "55" for bee in bees)
        return check

    def dropped(self, things):
        """A history condition: a 53 came for each of the things."""
        return lambda lines: all("53 %d" % thing in lines for thing in things)

    def spoken_since(self, start, characters):
        """A history condition: a character spoke after line `start`."""
        def check(lines):
            return any(line.startswith("54 ") and object_id(line) in characters for line in lines[start:])
        return check

    def test_walking_away_and_back(self):
        server = self.start_server("--speed", "20")
        walker, w, burst = self.logged_in(server, "Walker")
        stay, s, _ = self.logged_in(server, "Stay")
        start = (START_X, START_Y)
        near = [parse_add(line) for line in burst[3:] if line.startswith("55 ")]
        characters = {thing[0] for thing in near if thing[4] == "player.ac"}
        at = self.walk(walker, w, start, (START_X, START_Y + self.RING), 0)

        # Standing there, the left-behind bees fly after the walker, out of the other's
        # interest by their own steps, and a character talks out of the walker's reach.
        stay.send(map_case(8, 3, 3))
        stay.read_until(map_case(8, 3, 3))
        stay.wait_history(self.spoken_since(len(stay.history()), characters))
        bees = {w + i for i in range(1, BEES + 1)}
        stay.wait_history(self.dropped(bees))
        walker.wait_history(self.held_again(bees))

        # A ring around the start passes within 450 of every fixed object.
        steps = math.ceil(2 * math.pi * self.RING / (STEP - 0.5))
        for k in range(1, steps + 1):
            angle = math.pi / 2 + 2 * math.pi * k / steps
            at = self.walk(walker, w, at, (START_X + self.RING * math.cos(angle),
                                           START_Y + self.RING * math.sin(angle)))
        at = self.walk(walker, w, at, (START_X, START_Y + self.FAR), 0)
        self.walk(walker, w, at, start, 180)
        for peer in (walker, stay):
            peer.send(map_case(8, 2, 2))
            peer.read_until(map_case(8, 2, 2))

        events, known = self.replay(walker.history(), w, w, characters)
        for thing in near:
            got = events[thing[0]]
            self.assertEqual((got[0], got[-1], "53" in got), ("55", "55", True), "object %d: %r" % (thing[0], got))
        fixed = {thing: place for thing, place in known.items() if place[2] in FIXED_MODELS}
        self.assertEqual(sorted(fixed), list(range(1, FIXED_COUNT + 1)))
        self.assertEqual({model: [place[2] for place in fixed.values()].count(model) for model in FIXED_MODELS},
                         dict(zip(FIXED_MODELS, FIXED_NUMBERS)))
        for thing, (x, y, _) in fixed.items():
            away = distance(start, (x, y))
            self.assertTrue(FIXED_RANGE[0] <= away <= FIXED_RANGE[1], "object %d at %.1f" % (thing, away))
            if away <= INTEREST_RADIUS:
                self.assertIn(thing, [item[0] for item in near], "object %d missing at login" % thing)
        stay_events, _ = self.replay(stay.history(), s, w, characters)
        self.assertEqual(stay_events[w], ["55", "53", "55"])


class TimeTest(ServerCase):
    SPEED = 100
    STEPS = 8

    def test_time_of_day_counts_up_for_everybody(self):
        server = self.start_server("--speed", str(self.SPEED))
        ann, _, burst = self.logged_in(server, "Ann")
        first = int(TIME.fullmatch(burst[2]).group(1))
        # Unhurried steps would need STEPS * 5 s: --speed must be felt.
        deadline = time.monotonic() + self.STEPS * DAY_STEP_SECONDS / 2
        values = []
        while len(values) < self.STEPS:
            line = ann.wait_for(TIME, max(0.0, deadline - time.monotonic()))
            values.append(int(line.split(" ")[1]))
        self.assertEqual(values, list(range(first + 1, first + 1 + self.STEPS)))

        bea, _, burst = self.logged_in(server, "Bea")
        now = int(TIME.fullmatch(burst[2]).group(1))
        self.assertGreaterEqual(now, values[-1])
        for value in range(now + 1, now + 4):
            for peer in (ann, bea):
                peer.wait_for("56 %d" % value)
        self.assertIn("56 %d" % now, ann.history())
        for peer in (ann, bea):
            ticks = [int(line.split(" ")[1]) for line in peer.history() if TIME.fullmatch(line)]
            self.assertEqual(ticks, list(range(ticks[0], ticks[0] + len(ticks))))


class CharacterTest(ServerCase):
    SPEECHES = 5

    def test_characters_take_turns(self):
        server = self.start_server("--speed", "100")
        ann, _, burst = self.logged_in(server, "Ann")
        characters = {object_id(line) for line in burst[3:] if line.startswith("55 ") and line.endswith(" player.ac")}
        speeches = [ann.wait_for(lambda line: line.startswith("54 ") and object_id(line) in characters)
                    for _ in range(self.SPEECHES)]
        names, speakers, texts = {}, [], []
        for line in speeches:
            _, thing, name, text = line.split(" ", 3)
            self.assertEqual(names.setdefault(thing, name), name, line)
            self.assertRegex(text, r"^[ -~]{1,%d}$" % SAY_LIMIT)
            self.assertEqual(text, text.strip(" "), line)
            speakers.append(thing)
            texts.append(text)
        self.assertEqual(set(names.values()), CHARACTER_NAMES)
        for earlier, later in zip(speakers, speakers[1:]):
            self.assertNotEqual(earlier, later, "no turns: %r" % speeches)
        self.assertGreater(len(set(texts)), 1, "the same line every time: %r" % texts)
        for thing in characters:
            ann.wait_for("223 %d" % thing)


class BadInputTest(ServerCase):

    def test_framing_and_odd_bytes(self):
        server = self.start_server("--speed", "20")
        watcher, _, _ = self.logged_in(server, "Watcher")
        peer, f, _ = self.logged_in(server, "Frame")
        said = "54 %d Frame " % f
        noise = random.Random(5).randbytes(20000)
        garbage = bytes(byte for byte in noise if not 0x30 <= byte <= 0x39) + b"\r\n"
        long_line = b"54 " + b"a" * (LINE_LIMIT - 3) + b"54 " + b"b" * 100000 + b"\r\n"
        place = "%f %f" % (start_x(1), START_Y)
        turn = ("50 %s " % place).encode()

        def padded(heading, length):
            """A turn of `length` bytes: leading zeros fill the heading out."""
            return turn + heading.rjust(length - len(turn), b"0") + b"\r\n"
        turned = "50 %d %s " % (f, place)
        # (what, what to send: bytes, or a text to wait for first, the answers and speech it gives)
        cases = [
            ("a line split at every byte", [bytes([c]) for c in b"189 9 1000 2000\r\n54 one by one\r\n"],
             ["189 9 1000 2000", said + "one by one"]),
            ("CR, LF, CR LF and empty lines", [b"189 8 1 1\r189 8 2 2\n189 8 3 3\r\n\r\r\n\n\n189 8 4 4\r"],
             ["189 8 1 1", "189 8 2 2", "189 8 3 3", "189 8 4 4"]),
            ("CR in one read, LF in the next", [b"189 8 5 5\r", "189 8 5 5", b"\n189 8 6 6\r\n"],
             ["189 8 5 5", "189 8 6 6"]),
            ("NUL bytes", [b"54 he\x00llo\x00\r\n"], [said + "hello"]),
            ("a 100 kB line: the rest after 1023 bytes goes", [long_line], [said + "a" * SAY_LIMIT]),
            ("a line of 1023 bytes is whole", [padded(b"45", LINE_LIMIT)], [turned + "45.000000"]),
            ("of 1024 bytes the last goes", [padded(b"90", LINE_LIMIT + 1)], [turned + "9.000000"]),
            ("garbage without digits", [garbage], []),
        ]
        mark = map_case(8, 7, 7)

        def wanted(line):
            if line.startswith("189 "):
                self.assertRegex(line, MAP)
                return " ".join(line.split(" ")[:4])
            return line if line.startswith((said, "50 %d " % f)) else None
        for what, pieces, expected in cases:
            with self.subTest(what):
                got = []
                for piece in pieces:
                    if isinstance(piece, str):
                        got.append(wanted(peer.wait_for(piece)))
                    else:
                        peer.send_raw(piece)
                peer.send(mark)
                skipped, _ = peer.read_until(mark)
                got += [line for line in map(wanted, skipped) if line is not None]
                self.assertEqual(got, expected)
        speech = [line for _, _, expected in cases for line in expected if line.startswith(said)]
        watcher.wait_for(speech[-1])
        self.assertEqual([line for line in watcher.history() if line.startswith(said)], speech)
        step = fmt(start_x(1), START_Y + 10, 0)
        self.assertEqual(self.move(peer, f, step), "50 %d %s" % (f, step))

    def test_clients_that_vanish(self):
        server = self.start_server("--speed", "20")
        watcher, _, _ = self.logged_in(server, "Watcher")
        flood = b"189 8 0 0\r\n" * 2000
        # (what, log in first, bytes sent before going, reset instead of close)
        cases = [
            ("closes in the middle of its name", False, b"51 Ha", False),
            ("closes in the middle of a line", True, b"54 never fin", False),
            ("resets in the middle of a line", True, b"54 never fin", True),
            ("closes with answers queued", True, flood, False),
            ("resets with answers queued", True, flood, True),
        ]
        for client, (what, login, data, reset) in enumerate(cases, 2):
            with self.subTest(what):
                peer = self.connect(server)
                server.wait_log("client %d connected from 127.0.0.1:%d" % (client, peer.local_port))
                gone = []
                if login:
                    own, _ = peer.login("Gone%d" % client)
                    gone = [own + i for i in range(BEES + 1)]
                    watcher.wait_for("55 %d" % own)
                peer.send_raw(data)
                peer.close(reset=reset)
                server.wait_log("client %d disconnected" % client)
                for thing in gone:
                    watcher.wait_for("53 %d" % thing)
                watcher.send(map_case(8, client, client))
                watcher.wait_for(map_case(8, client, client))
        self.assertEqual([line for line in watcher.history() if "never fin" in line], [])
        self.assertNotIn("not reading", server.log())

    def test_client_that_never_reads(self):
        server = self.start_server("--speed", "50")
        watcher, w, _ = self.logged_in(server, "Watcher")
        mute = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(mute.close)
        mute.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        mute.connect(("127.0.0.1", server.port))
        mute.settimeout(1)
        mute.sendall(b"51 Mute\r\n")
        m = w + BEES + 1
        watcher.wait_for("55 %d" % m)
        # Map answers are ten times longer than the requests: the world talks and talks.
        requests = b"".join(b"189 12 %d 0\r\n" % (512 * i) for i in range(1000))
        dropped = "client 2 disconnected: not reading"

        def dropped_after_more_requests():
            if dropped in server.log().splitlines():
                return True
            try:
                mute.sendall(requests)
            except socket.timeout:
                pass
            except OSError:
                return True
            return False
        self.assertTrue(wait_until(dropped_after_more_requests, LINE_TIMEOUT * 3), server.describe())
        server.wait_log(dropped)
        for thing in range(m, m + BEES + 1):
            watcher.wait_for("53 %d" % thing)
        step = fmt(START_X, START_Y + 10, 0)
        self.assertEqual(self.move(watcher, w, step), "50 %d %s" % (w, step))
        self.assertTrue(server.running())

    def test_server_full(self):
        server = self.start_server()
        peers = [self.connect(server) for _ in range(64)]
        for peer in peers:
            peer.wait_for("220 51")
        extra = self.connect(server)
        extra.wait_closed()
        server.wait_log("client 65 refused: server full")
        peers[0].close()
        server.wait_log("client 1 disconnected")
        self.connect(server).wait_for("220 51")


class ProcessTest(ServerCase):

    def test_signals_stop_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                server = self.start_server()
                player, _, _ = self.logged_in(server, "Ann")
                idle = self.connect(server)
                idle.wait_for("220 51")
                self.assertEqual(server.stop(sig), 0, server.describe())
                self.assertEqual(server.log().splitlines()[-1], "ormel-server: stopped")
                player.wait_closed()
                idle.wait_closed()

    def test_help_and_bad_options(self):
        status, usage, errors = run_server(["--help"])
        self.assertEqual((status, errors), (0, ""))
        for option in ("--bind", "--port", "--speed", "--help", "--version"):
            self.assertIn(option, usage)
        # It ends at once, without listening, also after other options.
        for args in (["--version"], ["--port", "0", "--version", "--bogus"]):
            with self.subTest(args=args):
                self.assertEqual(run_server(args), (0, "ormel-server %s\n" % project_version(), ""))
        bad = [["--port", "65536"], ["--port", "-1"], ["--port", "4x"], ["--port"],
               ["--port", "0", "--speed", "0"], ["--port", "0", "--speed", "1001"],
               ["--port", "0", "--speed", "2.5"], ["--port", "0", "--speed", ""],
               ["--port", "0", "--bind", "127.0.0"], ["--port", "0", "--bind", "localhost"],
               ["--port", "0", "--bind", "256.0.0.1"], ["--port", "0", "--verbose"], ["--port", "0", "extra"]]
        for args in bad:
            with self.subTest(args=args):
                status, out, errors = run_server(args)
                self.assertEqual((status, out), (2, ""), errors)
                self.assertTrue(errors.startswith("ormel-server: "), errors)
                self.assertIn(usage.strip(), errors)

    def test_good_option_borders(self):
        for args, address in [(("--speed", "1"), "127.0.0.1"), (("--speed", "1000"), "127.0.0.1"),
                              (("--bind", "127.0.0.1"), "127.0.0.1"), (("--bind", "0.0.0.0"), "0.0.0.0")]:
            with self.subTest(args=args):
                server = self.start_server(*args)
                self.assertEqual(server.address, address)
                self.connect(server).wait_for("220 51")
                self.assertEqual(server.stop(), 0, server.describe())

    def test_cannot_listen(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        taken = holder.getsockname()[1]
        # (arguments, the message)
        cases = [
            (["--port", str(taken)], "cannot listen on 127.0.0.1:%d: Address already in use" % taken),
            (["--bind", "192.0.2.1", "--port", "0"], "cannot listen on 192.0.2.1:0: Cannot assign requested address"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, errors = run_server(args)
                self.assertEqual(status, 1, errors)
                self.assertIn("ormel-server: " + message, errors.splitlines())
                self.assertNotIn("listening", out)


if __name__ == "__main__":
    unittest.main()
