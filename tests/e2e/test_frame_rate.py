"""test_frame_rate.py -- the frame-rate cap: an idle client at fps_max 60 spends a small part of the CPU time it spends without a cap."""
import os
import time

from harness import ClientTestCase, sanitized

WINDOW_SIZE = (320, 240)
RC = {"nomouse": 1, "screen_width": WINDOW_SIZE[0], "screen_height": WINDOW_SIZE[1], "bpp": 24}
MEASURE_SECONDS = 3
# An empty frame costs a few milliseconds of CPU (with llvmpipe's threads):
# 60 of them fill well under a third of a second, where the uncapped loop
# draws as many as it can. Seen here with six of these tests at once: capped
# 0.18 to 0.19 and uncapped 0.82 to 0.84 CPU s/s.
CAPPED_CPU_MAX = 0.3
CAPPED_SHARE_MAX = 0.5


def cpu_seconds(pid):
    """User and system time of the process so far, its threads included."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # utime and stime are the 14th and 15th fields of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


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
