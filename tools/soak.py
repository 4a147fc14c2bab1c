#!/usr/bin/env python3
"""soak.py -- a long walk of the real client through a busy world of ormel-server: resident memory, answered moves and warnings over minutes.

Usage: soak.py BUILD_DIR [--minutes N] [--peers N] [--speed N] [--no-memory-check] [--record FILE]

Starts a private Xvfb, ormel-server, scripted players who walk and talk near
the start point, and the client of BUILD_DIR behind a tap that watches its
wire. Logs the client in through the real keyboard and walks it round a closed
loop by key presses, each one once the answer to the one before has been
carried out. Prints the figures and exits 1 if a check fails: resident memory
grew by 5 % or more between the two-minute warm-up and the end, a move
went unanswered, the client warned (beyond the Enter of its name line), asked
for map data after the first lap, or did not end with status 0 on x; or the
server did not end with status 0. With --record the client records the whole
session to FILE (docs/recording.md). scripts/soak.sh builds the tree and runs it.
Every process started here is ended before it returns.
"""
import argparse
import collections
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import prompt  # noqa: E402
from harness import Client, rc_text, use_build  # noqa: E402
from watch import StderrFollower, WireTap  # noqa: E402
from worldserver import Peer, WorldServer  # noqa: E402
from xserver import Xvfb  # noqa: E402

WINDOW_TITLE = "ormel"
WINDOW_SIZE = (640, 480)
# debug=1: the speech of the pacing player shows on stderr once it is carried out.
CLIENT_RC = {"debug": 1, "nomouse": 1, "nomenu": 1, "screen_width": WINDOW_SIZE[0],
             "screen_height": WINDOW_SIZE[1], "bpp": 24}
# Lower case: Shift is a special key the client warns of.
NAME = "soaker"
PACER_NAME = "pacer"

# One lap: north, a left turn to face west, west, back east walking backwards,
# a right turn to face north, back south walking backwards. Each lap treads the
# ground of the first, whose terrain the client keeps: what grows after it is
# not terrain.
SIDE_STEPS = 10
QUARTER_TURN = 9  # turns of 10 degrees
LAP = (["8"] * SIDE_STEPS + ["4"] * QUARTER_TURN + ["8"] * SIDE_STEPS + ["2"] * SIDE_STEPS
       + ["6"] * QUARTER_TURN + ["2"] * SIDE_STEPS)

DEFAULT_MINUTES = 10
WARM_UP_SECONDS = 120
SAMPLE_SECONDS = 30
GROWTH_LIMIT_PERCENT = 5
DEFAULT_PEERS = 3
# Twice as fast: bees step 8 times a second, the day moves on and the figures talk twice as often.
DEFAULT_SPEED = 2

# The scripted players walk squares of this many 10-unit steps a side around their start.
PEER_SIDE_STEPS = 3
PEER_STEP = 10
PEER_STEP_SECONDS = 0.5
PEER_TALK_SECONDS = 6
PEER_LINES = ["Nice day for it.", "Anyone seen the bees?",
              "This is a rather longer thing to say, so that the label above me has to wrap "
              "onto a second line and then a third one before it ends.",
              "Back round again."]

# Generous: software rendering on a loaded machine.
WINDOW_TIMEOUT = 60
LOGIN_TIMEOUT = 60
STEP_TIMEOUT = 60
EXIT_TIMEOUT = 30

ENTER_WARNING = "WARNING: Unsupported key received: 13 "


class Failure(AssertionError):
    """A check failed; an AssertionError, so that a test calling in here fails rather than errs."""


# What the helpers shared with the end-to-end tests raise when a wait or a tool fails.
PROBLEMS = (AssertionError, RuntimeError, OSError)


def command_of(line):
    return line.split(" ", 1)[0]


class Walker:
    """A scripted player that walks a square round its start and talks now and then."""

    def __init__(self, port, name, phase):
        self.peer = Peer(port)
        self.name = name
        self.id, burst = self.peer.login(name)
        own = [line for line in burst if line.startswith("55 %d " % self.id)][0]
        x, y = float(own.split()[2]), float(own.split()[3])
        self.path = []
        for dx, dy, heading in ((0, 1, 0), (-1, 0, 90), (0, -1, 180), (1, 0, 270)):
            for _ in range(PEER_SIDE_STEPS):
                x, y = x + dx * PEER_STEP, y + dy * PEER_STEP
                self.path.append("50 %.6f %.6f %.6f" % (x, y, heading))
        # Spread over time, so that the players do not all speak at once.
        now = time.monotonic()
        self.next_step = now + phase * PEER_STEP_SECONDS
        self.next_talk = now + phase * PEER_TALK_SECONDS
        self.steps = 0
        self.said = 0

    def act(self, now):
        if now >= self.next_step:
            self.peer.send(self.path[self.steps % len(self.path)])
            self.steps += 1
            self.next_step = now + PEER_STEP_SECONDS
        if now >= self.next_talk:
            self.peer.send("54 " + PEER_LINES[self.said % len(PEER_LINES)])
            self.said += 1
            self.next_talk = now + PEER_TALK_SECONDS

    def check_alive(self):
        """The server still hears this player and answers it: its own words come back."""
        text = "%s is still here" % self.name
        self.peer.send("54 " + text)
        self.peer.wait_for("54 %d %s %s" % (self.id, self.name, text), STEP_TIMEOUT)


class Figures:
    """What a soak run saw; `failures` names every check that failed."""

    def __init__(self):
        self.samples = []  # (seconds since the walk began, VmRSS in kB)
        self.warm_up_kb = None
        self.end_kb = None
        self.growth_percent = None
        self.moves_sent = 0
        self.moves_answered = 0
        self.moves_refused = 0
        self.laps = 0
        self.open_laps = 0  # laps that did not end where they began
        self.late_map_requests = []
        self.lines_down = collections.Counter()
        self.lines_up = collections.Counter()
        self.warnings = []
        self.peer_steps = 0
        self.peer_lines = 0
        self.client_status = None
        self.server_status = None
        self.minutes = 0.0
        self.failures = []

    def report(self, out):
        def line(text):
            out.write("soak: %s\n" % text)
        line("walked %.1f minutes, %d laps of %d key presses" % (self.minutes, self.laps, len(LAP)))
        line("resident memory (seconds: kB): " + ", ".join("%d: %d" % sample for sample in self.samples))
        if self.growth_percent is not None:
            line("resident memory after the warm-up %d kB, at the end %d kB: %+.2f %% (bound %d %%)"
                 % (self.warm_up_kb, self.end_kb, self.growth_percent, GROWTH_LIMIT_PERCENT))
        else:
            line("resident memory growth not checked")
        line("moves sent %d, answered %d, refused %d; laps that did not close %d"
             % (self.moves_sent, self.moves_answered, self.moves_refused, self.open_laps))
        line("map requests after the first lap: %d %s" % (len(self.late_map_requests),
                                                        self.late_map_requests[:5]))
        line("lines to the client: %s" % dict(sorted(self.lines_down.items())))
        line("lines from the client: %s" % dict(sorted(self.lines_up.items())))
        line("the other players: %d steps, %d lines said" % (self.peer_steps, self.peer_lines))
        line("warnings: %d %s" % (len(self.warnings), self.warnings[:10]))
        line("client exit status %s, server exit status %s" % (self.client_status, self.server_status))
        if self.failures:
            for failure in self.failures:
                line("FAILED: " + failure)
        else:
            line("all checks passed")


class Soak:
    """One run: the world, the players, the client behind its tap, and the walk."""

    def __init__(self, xvfb, minutes, peers, speed, memory_check, record=None):
        self.xvfb = xvfb
        self.record = record
        self.seconds = minutes * 60
        self.peer_count = peers
        self.speed = speed
        self.memory_check = memory_check
        self.figures = Figures()
        self.server = self.tap = self.client = self.pacer = None
        self.walkers = []
        self.follower = self.keys = None
        self.id = None  # the client's player object
        self.answered_lap = 0  # the lap of the last move answered, 0 for the first

    # --- the wire ------------------------------------------------------------------

    def note_up(self, line):
        self.figures.lines_up[command_of(line)] += 1
        # A map request follows the answer that moved the rings.
        if line.startswith("189 ") and self.answered_lap > 0:
            self.figures.late_map_requests.append(line)

    def next_up(self, wanted, timeout=STEP_TIMEOUT):
        """The client's next line that starts with `wanted`; every line passed is counted."""
        return self.tap.wait_line(self.tap.UP, lambda line: self.note_up(line) or line.startswith(wanted),
                                  timeout)

    def next_down(self, wanted, timeout=STEP_TIMEOUT):
        def seen(line):
            self.figures.lines_down[command_of(line)] += 1
            return line.startswith(wanted)
        return self.tap.wait_line(self.tap.DOWN, seen, timeout)

    # --- the run -------------------------------------------------------------------

    def run(self):
        try:
            self.start_world()
            place = self.log_in()
            self.walk(place)
            self.finish()
        except PROBLEMS as problem:
            self.figures.failures.append(str(problem))
            for one in (self.client, self.server):
                if one is not None:
                    sys.stderr.write(one.describe()[-20000:] + "\n")
        finally:
            self.figures.peer_steps = sum(walker.steps for walker in self.walkers)
            self.figures.peer_lines = sum(walker.said for walker in self.walkers)
            self.cleanup()
        return self.figures

    def start_world(self):
        self.server = WorldServer(["--speed", str(self.speed)])
        # The pacer logs in first, the walkers next, the client last: each
        # starts at a place of its own, the client 15 units east of the last walker.
        self.pacer = Walker(self.server.port, PACER_NAME, 0)
        self.walkers = [Walker(self.server.port, "walker%d" % (i + 1), i / max(self.peer_count, 1))
                        for i in range(self.peer_count)]
        self.tap = WireTap(self.server.port)
        rc = rc_text(server="127.0.0.1", port=self.tap.port, **CLIENT_RC)
        args = [] if self.record is None else ["--record", os.path.abspath(self.record)]
        self.client = Client(self.xvfb.display, rc=rc, args=args).start()
        self.follower = StderrFollower(self.client.stderr_path)

    def log_in(self):
        """Answers the name question; returns the place the server confirmed, "x y heading"."""
        window = self.xvfb.wait_window_viewable(WINDOW_TITLE, WINDOW_TIMEOUT, self.client.process,
                                                WINDOW_SIZE)
        if window is None:
            raise Failure("no %dx%d client window within %ss" % (WINDOW_SIZE + (WINDOW_TIMEOUT,)))
        self.next_down("220 51", LOGIN_TIMEOUT)
        self.keys = prompt.answer_name_question(self.xvfb.display, window, WINDOW_SIZE, NAME,
                                                self.client.running)
        self.next_up("51 ", LOGIN_TIMEOUT)
        self.id = int(self.next_down("52 ", LOGIN_TIMEOUT).split()[1])
        self.next_down("55 %d " % self.id, LOGIN_TIMEOUT)
        # The client repeats its place and the server confirms it.
        echo = self.next_up("50 ", LOGIN_TIMEOUT)
        answer = self.next_down("50 %d " % self.id, LOGIN_TIMEOUT)
        place = answer.split(" ", 2)[2]
        if echo != "50 " + place:
            raise Failure("the client repeated %r of the place %r" % (echo, place))
        return place

    def step(self, number, key):
        """One key press, its move request, the server's answer, and the pacer's
        line after it: once the client shows that line, it has carried out the
        answer and takes the next key."""
        self.keys.key(key)
        try:
            request = self.next_up("50 ")
        except AssertionError as missed:
            raise Failure("key %s of move %d sent no move: %s" % (key, number, missed)) from None
        self.figures.moves_sent += 1
        try:
            answer = self.next_down("50 %d " % self.id)
        except AssertionError as missed:
            raise Failure("move %d (%r) got no answer: %s" % (number, request, missed)) from None
        self.figures.moves_answered += 1
        self.answered_lap = self.figures.laps
        place = answer.split(" ", 2)[2]
        if request != "50 " + place:
            self.figures.moves_refused += 1
        self.pacer.peer.send("54 step %d" % number)
        self.follower.wait_for("DEBUG: id=%d name=%s str=step %d" % (self.pacer.id, PACER_NAME, number),
                               STEP_TIMEOUT, self.client.running)
        return place

    def walk(self, home):
        started = time.monotonic()
        next_sample = started
        number = 0
        # A lap once begun is finished, so that every lap can be seen to close.
        while time.monotonic() - started < self.seconds:
            place = None
            for key in LAP:
                now = time.monotonic()
                if now >= next_sample:
                    self.figures.samples.append((round(now - started), self.client.resident_kb()))
                    next_sample += SAMPLE_SECONDS
                for walker in self.walkers:
                    walker.act(now)
                number += 1
                place = self.step(number, key)
            self.figures.laps += 1
            if place != home:
                self.figures.open_laps += 1
        self.figures.minutes = (time.monotonic() - started) / 60
        self.figures.samples.append((round(time.monotonic() - started), self.client.resident_kb()))

    def finish(self):
        figures = self.figures
        if not self.client.running():
            raise Failure("the client ended during the walk with status %s" % self.client.process.poll())
        for walker in [self.pacer] + self.walkers:
            walker.check_alive()
        self.keys.key("x")
        try:
            figures.client_status = self.client.wait_exit(EXIT_TIMEOUT)
        except AssertionError as stuck:
            raise Failure(str(stuck).split("\n")[0]) from None
        self.follower.new_lines()
        figures.warnings = self.follower.warnings
        # The world hears that the client left; then it ends, its leak check with it when sanitized.
        self.pacer.peer.wait_for("53 %d" % self.id, STEP_TIMEOUT)
        for walker in [self.pacer] + self.walkers:
            walker.peer.close()
        figures.server_status = self.server.stop()
        self.judge()

    def judge(self):
        figures = self.figures
        fail = figures.failures.append
        measured = [kb for seconds, kb in figures.samples if seconds >= WARM_UP_SECONDS]
        if self.memory_check:
            if len(measured) < 2:
                fail("the run is too short to measure growth after a warm-up of %ss" % WARM_UP_SECONDS)
            else:
                figures.warm_up_kb, figures.end_kb = measured[0], measured[-1]
                figures.growth_percent = 100.0 * (figures.end_kb - figures.warm_up_kb) / figures.warm_up_kb
                if figures.growth_percent >= GROWTH_LIMIT_PERCENT:
                    fail("resident memory grew by %.2f %% after the warm-up" % figures.growth_percent)
        if figures.moves_answered != figures.moves_sent or figures.moves_refused:
            fail("%d moves sent, %d answered, %d refused"
                 % (figures.moves_sent, figures.moves_answered, figures.moves_refused))
        if figures.laps == 0 or figures.open_laps:
            fail("%d laps, %d of them did not close" % (figures.laps, figures.open_laps))
        if figures.late_map_requests:
            fail("the client asked for map data after the first lap: %s" % figures.late_map_requests[:5])
        others = [line for line in figures.warnings if not line.startswith(ENTER_WARNING)]
        if others or len(figures.warnings) - len(others) > 1:
            fail("warnings on the client's stderr: %s" % figures.warnings[:10])
        if figures.client_status != 0:
            fail("the client ended with status %s on x" % figures.client_status)
        if figures.server_status != 0:
            fail("the server ended with status %s" % figures.server_status)

    def cleanup(self):
        if self.client is not None:
            self.client.cleanup()
        if self.tap is not None:
            self.tap.stop()
        for walker in ([self.pacer] if self.pacer else []) + self.walkers:
            walker.peer.close()
        if self.server is not None:
            self.server.kill()


def soak(xvfb, minutes=DEFAULT_MINUTES, peers=DEFAULT_PEERS, speed=DEFAULT_SPEED, memory_check=True,
         record=None):
    """Runs one soak on the Xvfb given, with the binaries of ORMEL_BINARY and
    ORMEL_SERVER_BINARY; returns its Figures. record: a file for the client's recording."""
    return Soak(xvfb, minutes, peers, speed, memory_check, record).run()


def main(argv):
    parser = argparse.ArgumentParser(description="A long walk of the client in a busy world.")
    parser.add_argument("build", help="the build folder: ormel, ormel-server, gfx/ and data/")
    parser.add_argument("--minutes", type=float, default=DEFAULT_MINUTES,
                        help="how long to walk (default %d)" % DEFAULT_MINUTES)
    parser.add_argument("--peers", type=int, default=DEFAULT_PEERS,
                        help="scripted players walking and talking (default %d)" % DEFAULT_PEERS)
    parser.add_argument("--speed", type=int, default=DEFAULT_SPEED,
                        help="the server's --speed (default %d)" % DEFAULT_SPEED)
    parser.add_argument("--no-memory-check", dest="memory_check", action="store_false",
                        help="report resident memory but do not check its growth (short or sanitized runs)")
    parser.add_argument("--record", metavar="FILE", help="the client records the session to FILE")
    options = parser.parse_args(argv[1:])
    if options.minutes <= 0 or options.peers < 0:
        parser.error("--minutes must be above 0 and --peers at least 0")
    # The shared helpers find the programs, the texture and the models through these.
    use_build(options.build)
    try:
        with Xvfb() as xvfb:
            figures = soak(xvfb, options.minutes, options.peers, options.speed, options.memory_check,
                           options.record)
    except PROBLEMS as problem:
        sys.stderr.write("soak: %s\n" % problem)
        return 1
    figures.report(sys.stdout)
    return 1 if figures.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
