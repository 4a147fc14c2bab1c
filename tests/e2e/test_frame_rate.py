"""test_frame_rate.py -- the frame-rate caps: an idle client at fps_max 60 spends a small part of the CPU time it spends without a cap, and a window without the keyboard's focus keeps to fps_max_unfocused."""
import time

from faults import hilltop_cache
from framesummary import FRAMES_DEBUG, summaries, wait_summary
from harness import ClientTestCase, cpu_seconds, sanitized
from world import HILLTOP, NORTH, PLAYER_ID, WorldSession
from world import WINDOW_SIZE as WORLD_WINDOW
from xinput import XInput
from xserver import Cover, set_focus

WINDOW_SIZE = (320, 240)
RC = {"nomouse": 1, "screen_width": WINDOW_SIZE[0], "screen_height": WINDOW_SIZE[1], "bpp": 24}
MEASURE_SECONDS = 3
# An empty frame costs a few milliseconds of CPU (with llvmpipe's threads):
# 60 of them fill well under a third of a second, where the uncapped loop
# draws as many as it can. Seen here with six of these tests at once: capped
# 0.18 to 0.19 and uncapped 0.82 to 0.84 CPU s/s.
CAPPED_CPU_MAX = 0.3
CAPPED_SHARE_MAX = 0.5
# fps_max_unfocused by default, beside fps_max's 60.
UNFOCUSED_CAP = 20
MEASURE_PERIODS = 3
# 20 frames against 60 cost about a third (0.11 against 0.34 CPU s/s seen
# here at load 24); a focused window slowed by the load draws fewer, so the
# bound leaves room.
UNFOCUSED_SHARE_MAX = 0.7


class FrameRateCapTest(ClientTestCase):

    def idle_cpu_per_second(self, fps_max):
        """CPU seconds a second of a client whose server sends nothing."""
        with self.connected(fps_max=fps_max, **RC) as (server, client):
            self.wait_window(client, WINDOW_SIZE)
            cpu, started = cpu_seconds(client.process.pid), time.monotonic()
            # Idle: it has nothing to send either.
            server.expect_no_line(MEASURE_SECONDS)
            return (cpu_seconds(client.process.pid) - cpu) / (time.monotonic() - started)

    def test_an_idle_client_at_the_cap_spends_a_fraction_of_the_uncapped_cpu_time(self):
        capped = self.idle_cpu_per_second(60)
        uncapped = self.idle_cpu_per_second(0)
        figures = "capped %.3f, uncapped %.3f CPU s/s" % (capped, uncapped)
        if sanitized():
            # Frames under AddressSanitizer cost about three times as much
            # (capped 0.27 to 0.33, uncapped 0.87 to 0.89 seen here), too
            # close to the bounds on a loaded machine: the cap must still save.
            self.assertLess(capped, uncapped, figures)
            return
        self.assertLess(capped, CAPPED_CPU_MAX, figures)
        self.assertLess(capped, CAPPED_SHARE_MAX * uncapped, figures)


class UnfocusedCapTest(ClientTestCase):
    """fps_max_unfocused (20 by default) while the keys go elsewhere: the
    frames the client itself counts, and the CPU time it spends."""

    def measure(self, client, periods=MEASURE_PERIODS):
        """The summaries of the next whole periods, and the CPU seconds a second over them."""
        first = wait_summary(client, lambda summary: True, len(summaries(client))) + 1
        cpu, started = cpu_seconds(client.process.pid), time.monotonic()
        wait_summary(client, lambda summary: True, first + periods - 1)
        spent = (cpu_seconds(client.process.pid) - cpu) / (time.monotonic() - started)
        return summaries(client)[first:first + periods], spent

    def test_a_window_without_focus_draws_at_its_own_cap_and_spends_accordingly(self):
        self.addCleanup(set_focus, self.xvfb.display, None)
        pointer = XInput(self.xvfb.display)
        inside = (WORLD_WINDOW[0] // 2, WORLD_WINDOW[1] // 2)
        outside = (WORLD_WINDOW[0] + 100, WORLD_WINDOW[1] + 100)
        with WorldSession(self, files=hilltop_cache(), debug=FRAMES_DEBUG, nomousetrap=1) as session, \
                Cover(self.xvfb.display, (WORLD_WINDOW[0] + 200, 0, 50, 50)) as other:
            session.place_player(HILLTOP[0], HILLTOP[1], NORTH)
            session.send("50 %d %r %r %r" % (PLAYER_ID, HILLTOP[0], HILLTOP[1], NORTH))
            session.sync()
            # (case, the focus, where the pointer is, whether the window has the keys)
            cases = [
                ("the pointer over it", None, inside, True),
                ("the pointer elsewhere", None, outside, False),
                ("the focus given to it", session.window, outside, True),
                ("the focus given to another", other.window_id, inside, False),
            ]
            spent = {}
            for name, focus, where, focused in cases:
                with self.subTest(name):
                    set_focus(self.xvfb.display, focus)
                    pointer.move(*where)
                    taken, spent[focused] = self.measure(session.client)
                    if focused:
                        self.assertGreater(sum(s.frames for s in taken),
                                           UNFOCUSED_CAP * sum(s.seconds for s in taken) + len(taken), taken)
                    else:
                        # The cap holds whatever the load: a frame never comes early.
                        for summary in taken:
                            self.assertLessEqual(summary.frames, UNFOCUSED_CAP * summary.seconds + 1, taken)
            figures = "focused %.3f, unfocused %.3f CPU s/s" % (spent[True], spent[False])
            # A third of the frames: well under the focused window's time.
            self.assertLess(spent[False], UNFOCUSED_SHARE_MAX * spent[True], figures)
