"""test_textures.py -- hostile model textures end to end: each refused with its warning or drawn, the texture memory bounded and given back when the objects go, and the frame loop never held up while they decode."""
import re
import sys
import threading
import time

from faults import FaultSession, FaultTestCase, hilltop_cache
from harness import resident_kb, sanitized, wait_until
from hostile import MARK_LINE, MARK_WARNING
from models import OBJECT, is_magenta, make_images, material
from world import HILLTOP, VIEW_BOX, is_terrain

# A model names at most 16 textures. The two models of 16 PNGs of
# 4096 x 4096 (65 KB each) are refused from their headers; four models of 16
# at the side bound fill the budget of decoded texture memory (mipmaps
# included): 48 of them fit, 5.3 MiB each in RGBA.
TEXTURES_PER_MODEL = 16
TEXTURE_MEMORY_MAX_KB = 256 * 1024
SIDE_BOUND = 1024
HUGE_MODELS = 2
BUDGET_MODELS = 4
TEXTURES_FITTING = 48
# The peak above the start while they load: the budget's textures, GL's
# copy of the one being uploaded and the decoder's file; before, 32 textures
# of 4096 x 4096 took +4.8 GB.
PEAK_GROWTH_KB = TEXTURE_MEMORY_MAX_KB + 64 * 1024
# Resident memory once the objects are gone, above what it was before they
# came; before, +2.75 GB stayed.
LEFT_BEHIND_KB = 16 * 1024
# A frame loop held up shows as a pause between the probe lines' answers. A
# frame takes some 20 ms here and the probe sends every 20 ms; under load a
# pause of a few hundred milliseconds happens without any texture. Before,
# one progressive JPEG of 1,000 scans held the loop 8.8 s, a model of 16
# large PNGs over a second.
FRAME_GAP_MAX = 1.0
PROBE_PERIOD = 0.02
PROBE_DEBUG = "DEBUG: id=0 name=tick str="
LOAD_TIMEOUT = 120
LOADED = re.compile(r"DEBUG: Texture '[^']*' loaded: ")


def refused(name, reason):
    return re.compile(r"WARNING: Texture file '[^']*%s' refused: %s; the model is drawn without it\."
                      % (re.escape(name), re.escape(reason)))


def tiles(textures, colour="1 1 1"):
    """A model of one small upright square per texture, side by side."""
    objects = []
    for i, texture in enumerate(textures):
        x = i * 2 - len(textures)
        objects.append('OBJECT poly\nname "tile%d"\ntexture "%s"\nnumvert 4\n%d 0 0\n%d 0 0\n%d 2 0\n%d 2 0\n'
                       'numsurf 1\nSURF 0x10\nmat 0\nrefs 4\n0 0 0\n1 1 0\n2 1 1\n3 0 1\nkids 0\n'
                       % (i, texture, x, x + 2, x + 2, x))
    return ("AC3Db\n" + material("skin", colour) + "OBJECT world\nkids %d\n" % len(objects) + "".join(objects))


class FrameProbe(threading.Thread):
    """Sends a speech line for no object every PROBE_PERIOD and notes when
    the client's debug line for each shows: the longest pause between two is
    the longest the frame loop was held (and the probe's own delays). The
    test's own lines go through `send` meanwhile, so none is cut into another."""

    def __init__(self, session):
        super().__init__(daemon=True)
        self.session = session
        self.stopping = threading.Event()
        self.sending = threading.Lock()
        self.seen = []
        self.offset = len(session.client.stderr())

    def send(self, line):
        with self.sending:
            self.session.server.send_line(line)

    def sync(self):
        """Returns once the client has handled every line sent so far."""
        marks = self.session.stderr_lines().count(MARK_WARNING)
        self.send(MARK_LINE)
        if wait_until(lambda: self.session.stderr_lines().count(MARK_WARNING) > marks, LOAD_TIMEOUT,
                      self.session.client.running) is None:
            raise AssertionError("the mark line was not handled\n%s" % self.session.client.describe())

    def run(self):
        tick = 0
        while not self.stopping.is_set():
            self.send("54 0 tick %d" % tick)
            tick += 1
            text = self.session.client.stderr()
            count = text.count(PROBE_DEBUG, self.offset)
            if count:
                self.offset = text.rfind(PROBE_DEBUG) + 1
                self.seen.append(time.monotonic())
            time.sleep(PROBE_PERIOD)

    def stop(self):
        self.stopping.set()
        self.join()
        return max(b - a for a, b in zip(self.seen, self.seen[1:]))


class TextureTest(FaultTestCase):

    def show(self, number, model, offset=0):
        x, y = HILLTOP[0] + offset, HILLTOP[1] + 40
        self.probe.send("55 %d %r %r 0.0 %s" % (number, x, y, model))

    def wait_lines(self, session, pattern, count, what):
        def enough():
            return len([line for line in session.stderr_lines() if pattern.match(line)]) >= count
        if wait_until(enough, LOAD_TIMEOUT, session.client.running) is None:
            self.fail("%s did not come\n%s" % (what, session.client.describe()))

    def test_hostile_textures_are_refused_in_bounded_memory_without_holding_the_frames(self):
        # PLIB keeps only a texture name's last part: each set needs names of its own.
        huge = ["h%02d.png" % i for i in range(HUGE_MODELS * TEXTURES_PER_MODEL)]
        large = ["t%02d.png" % i for i in range(BUDGET_MODELS * TEXTURES_PER_MODEL)]
        files = dict(hilltop_cache(), **{
            "data/huffman.ac": tiles(["huffman-2040.jpg"]),
            "data/huffman-2040.jpg": make_images.huffman_2040_jpeg(),
            "data/scans.ac": tiles(["scans-1000.jpg"]),
            "data/scans-1000.jpg": make_images.progressive_jpeg(),
            "data/idat.ac": tiles(["empty-first-idat.png"]),
            "data/empty-first-idat.png": make_images.png(16, 16, empty_first_idat=True),
        })
        for prefix, names, image in (("huge", huge, make_images.large_png(4096)),
                                     ("large", large, make_images.large_png(SIDE_BOUND))):
            for m in range(len(names) // TEXTURES_PER_MODEL):
                files["data/%s%d.ac" % (prefix, m)] = tiles(names[m * TEXTURES_PER_MODEL:(m + 1) * TEXTURES_PER_MODEL])
            files.update({"data/" + n: image for n in names})
        with FaultSession(self, files=files) as session:
            session.enter_world(is_terrain, files_hold_the_hilltop=True)
            self.probe = FrameProbe(session)
            self.probe.start()
            try:
                self.check_hostile_files(session)
                self.probe.sync()
                before_kb = session.client.resident_kb()
                self.check_budget(session, before_kb)
            finally:
                longest_gap = self.probe.stop()
            sys.stderr.write("the frame loop's longest pause: %.3f s\n" % longest_gap)
            session.sync()
            self.assertLess(longest_gap, FRAME_GAP_MAX, "the frame loop was held %.2f s" % longest_gap)
            session.assert_healthy()

    def check_hostile_files(self, session):
        self.show(OBJECT, "huffman.ac")
        self.wait_lines(session, refused("huffman-2040.jpg", "Bogus Huffman table definition"), 1,
                        "the Huffman table's refusal")
        self.show(OBJECT + 1, "scans.ac")
        self.wait_lines(session, refused("scans-1000.jpg", "more than 40 scans"), 1, "the scans' refusal")
        for number in (OBJECT, OBJECT + 1):
            self.probe.send("53 %d" % number)
        # A legal PNG: drawn, in its magenta.
        self.show(OBJECT, "idat.ac")
        session.wait_screen(lambda s: s.count(is_magenta, VIEW_BOX) >= 50, "the PNG with an empty first IDAT")
        self.probe.send("53 %d" % OBJECT)

    def check_budget(self, session, before_kb):
        # The 32 PNGs of 4096 x 4096 in 65 KB each: past the side bound, refused from their header.
        for m in range(HUGE_MODELS):
            self.show(OBJECT + m, "huge%d.ac" % m, 30 * m - 15)
        self.wait_lines(session, refused(".png", "larger than 1024 x 1024"), HUGE_MODELS * TEXTURES_PER_MODEL,
                        "32 refusals by size")
        for m in range(HUGE_MODELS):
            self.probe.send("53 %d" % (OBJECT + m))
        # 64 at the side bound: 48 fill the budget, the rest are refused.
        for m in range(BUDGET_MODELS):
            self.show(OBJECT + m, "large%d.ac" % m, 20 * m - 30)
        budget = refused(".png", "1024 x 1024 would pass the textures' memory budget of 256 MiB")
        self.wait_lines(session, budget, BUDGET_MODELS * TEXTURES_PER_MODEL - TEXTURES_FITTING,
                        "16 refusals by the budget")
        # The PNG with an empty first IDAT was loaded before them.
        self.wait_lines(session, LOADED, TEXTURES_FITTING + 1, "48 textures loaded")
        peak_kb = resident_kb(session.client.process.pid, "VmHWM")
        loaded = [line for line in session.stderr_lines() if LOADED.match(line)]
        self.assertEqual(len(loaded), TEXTURES_FITTING + 1, loaded)
        for m in range(BUDGET_MODELS):
            self.probe.send("53 %d" % (OBJECT + m))
        for _ in range(3):
            self.probe.sync()
        after_kb = session.client.resident_kb()
        sys.stderr.write("texture memory: %d KB before, peak %d KB, %d KB after the objects went\n"
                         % (before_kb, peak_kb, after_kb))
        if sanitized():
            # Freed memory waits in the sanitizer's quarantine.
            return
        self.assertLessEqual(peak_kb - before_kb, PEAK_GROWTH_KB)
        self.assertLessEqual(after_kb - before_kb, LEFT_BEHIND_KB)
