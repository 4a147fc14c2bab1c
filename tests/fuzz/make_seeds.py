#!/usr/bin/env python3
"""make_seeds.py -- writes the seed corpora of the fuzz harnesses (corpus/<harness>/).

Each seed is small and shows one rule of its input; the files are kept in the
repository, this script says what they are. Run it after changing a seed:
it empties each corpus folder and writes it anew.

The model harness's seeds and kept inputs are built from the repository's
models and the cases below, so they follow the models when those change;
cmake writes them into the build (--generated DIR writes DIR/corpus/<harness>/
DIR/regressions/<harness>/ and the valid variants in DIR/valid/<harness>/).
"""
import argparse
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")
sys.path.insert(0, FIXTURES)
import make_images  # noqa: E402

CR = b"\r"
LF = b"\n"

# --- fuzz_config: rc file contents -------------------------------------------

CONFIG_SEEDS = {
    "all_keywords": b"".join(k + b"=" + v + b"\n" for k, v in [
        (b"server", b"127.0.0.1"), (b"port", b"4001"), (b"screen_width", b"800"),
        (b"screen_height", b"600"), (b"bpp", b"24"), (b"debug", b"0"), (b"protocol_debug", b"0"),
        (b"notexture", b"1"), (b"nomousetrap", b"1"), (b"nomouse", b"1"), (b"nosmooth", b"1"),
        (b"nofog", b"1"), (b"nomenu", b"1"), (b"camera", b"1"), (b"fullscreen", b"1"), (b"lod", b"3"),
        (b"cache_files", b"30"), (b"chat_lines", b"25"), (b"fps_max", b"30"), (b"record_max_mb", b"64"),
        (b"fps_max_unfocused", b"5")]),
    "blanks_and_cut_values": b"  port = 4001 ignored\nserver=my host\nnomousetrap=0\nfullscreen=7\n",
    "numbers": b"port=+12\nscreen_width=-5\nbpp=99999999999\nport=letters\nnomenu=abc\nlod=\t 9x\n",
    "comments": b"# a comment\n  # not one\n#port=1\nport=2\n",
    "parse_error": b"this line has forty characters and no eq\nshort\n\n",
    "equals_window": b"abcdefghijklmnopqrstuvwxyz01234=1\nabcdefghijklmnopqrstuvwxyz012345=1\n",
    "crlf": b"port=4002\r\nserver=example\r\n\r\n",
    "long_value": b"server=" + b"v" * 150 + b"\n",
    "long_piece": b"port=1" + b" " * 160 + b"#=x\nlod=2\n",
    "nul_and_tab": b"por\x00t=3\nport\t=4\ndebug=1\x002\n",
    "no_final_newline": b"lod=5",
    "cr_inside_line": b"port=1\rlod=3\nserver=a\rb\n",
}

# --- fuzz_linecutter: the taker's byte, then blocks, each a control byte and its bytes

LENGTH_LIMIT = 63
REPEAT_4 = 2 << 6
REPEAT_16 = 3 << 6


def takes(lines):
    """The taker's byte: how many lines it takes each time the receiver waits (1 to 256)."""
    assert 1 <= lines <= 256
    return bytes([lines - 1])


def block(data, repeat_code=0):
    assert len(data) <= LENGTH_LIMIT
    return bytes([repeat_code | len(data)]) + data


ALL = takes(256)

LINECUTTER_SEEDS = {
    "lines_in_one_block": ALL + block(b"50 1 2 3 4\r\n54 1 Ann hi\r\n"),
    "line_across_blocks": ALL + block(b"50 1.0") + block(b" 2.0 3") + block(b".0\r\n"),
    "cr_lf_split": ALL + block(b"line\r") + block(b"\nnext\r"),
    "bare_lf_and_cr_cr": ALL + block(b"a\nb\r\rc\r"),
    "nul_ends_block": ALL + block(b"ab\x00cd\r") + block(b"ef\r"),
    "empty_blocks": ALL + block(b"ab") + block(b"") + block(b"c\r"),
    "over_the_bound_in_one_block": ALL + block(b"x" * 40, REPEAT_16) + block(b"\rnext\r"),
    "over_the_bound_in_pieces": ALL + block(b"y" * 63, REPEAT_4) * 2 + block(b"\r\n"),
    # 945 empty lines (the rest is past what an input may feed): the queue
    # fills with lines, the taker frees one at a time.
    "queue_full_of_lines": takes(1) + block(b"\r" * 63, REPEAT_16),
    # Three lines of 252 bytes are more than the queue's bytes.
    "queue_full_of_bytes": takes(1) + (block(b"z" * 63, REPEAT_4) + block(b"\r")) * 3,
}

# --- fuzz_dispatch: server lines ---------------------------------------------


def grid(seed):
    return bytes(33 + (seed + 7 * cell) % 94 for cell in range(256))


def lines(*items):
    return b"\r\n".join(items) + b"\r\n"


LOGIN = [b"52 1", b"55 1 1000 1000 0 player.ac", b"50 1 1000 1000 0"]

DISPATCH_SEEDS = {
    "login_and_walk": lines(*LOGIN, b"50 1 1010 1000 90", b"50 1 1010 1010 180"),
    "maps_of_every_level": lines(*LOGIN, *[b"189 %d 512 512 " % level + grid(level)
                                          for level in range(8, 13)]),
    # The move finds the delivered nodes' cache files for its tiles.
    "maps_then_move": lines(*[b"189 %d 512 512 " % level + grid(level) for level in range(8, 13)], *LOGIN[:2],
                            b"50 1 600 600 0"),
    # The player leaves and comes back: the tiles it needs again read the files these wrote.
    "cache_read_back": lines(*LOGIN, b"189 12 512 512 " + grid(4), b"189 12 0 0 short", b"189 8 0 0 " + grid(5),
                             b"189 11 0 0 " + grid(6), b"50 1 900000 900000 0", b"50 1 1000 1000 0"),
    "map_tokens": lines(b"189 12 0 0 short", b"189 12 0 0 " + grid(1) + b"x", b"189 7 0 0 abc",
                        b"189 12 0 0", b"189 13 0 0 abc", b"189 12 -512 2097152 abc"),
    "objects": lines(b"55 2 10 20 0 tree.ac", b"55 2 30 40 90 rock.ac", b"55 3 50 60 0 house.ac",
                     b"53 2", b"50 2 1 2 3", b"53 9", b"50 9 1 2 3"),
    "say_and_hide": lines(b"55 3 5 5 0 player.ac", b"54 3 Ann hello there", b"223 3",
                          b"54 3 " + b"n" * 90 + b" " + b"t" * 1100, b"54 3 Bob", b"54 3", b"54 9 X y"),
    "time_of_day": lines(b"56 0", b"56 10", b"56 25", b"56 30", b"56 21", b"56 5", b"56 40", b"56 -7",
                         b"56 -2147483648"),
    "prompts": lines(b"220 51", b"220 7", b"220 x", b"220"),
    "unknown_and_empty": lines(b"hello", b"", b"51 x", b"4095 mark", b"-50 1", b"+52 1",
                               b"99999999999999 1", b" \t 56 3"),
    "wild_coordinates": lines(b"52 1", b"55 1 1e9 -1e9 0 player.ac", b"50 1 1e9 -1e9 720",
                              b"50 1 nan 0 0", b"50 1 inf 0 0", b"55 4 1e10 0 0 tree.ac",
                              b"50 1 0x1p20 2097151.9 -360"),
    "model_names": lines(b"55 5 1 1 0 ../x.ac", b"55 6 1 1 0 /etc/passwd", b"55 7 1 1 0 " + b"m" * 85,
                         b"55 8 1 1 0 nothere.ac", b"55 9 1 1 0 .", b"55 10 1 1 0 a/../b.ac",
                         b"55 11 1 1 0", b"55 0 1 1 0 tree.ac", b"55 -3 1 1 0 tree.ac"),
    "bees_left_behind": lines(*LOGIN, b"55 20 1100 1000 0 bee.ac", b"55 21 9000 9000 0 bee.ac",
                              b"189 12 512 512 " + grid(3)),
    "two_players": lines(b"52 1", b"55 1 10 10 0 player.ac", b"55 1 20 20 0 player.ac", b"53 1",
                         b"50 1 30 30 0", b"53 1", b"50 1 30 30 0"),
}

# --- fuzz_recording: a byte for the pieces, then a recording ----------------
# The harness's text limit is 40 bytes, its line limit so 173.

HEADER = b"ormel recording 1\n"


def pieces(size):
    """The first byte: the reader takes the recording in pieces of `size` bytes (1 to 64)."""
    assert 1 <= size <= 64
    return bytes([size - 1])


RECORDING_SEEDS = {
    "session": pieces(7) + HEADER + b"R 1 220 51\nU 1046 51 soaker\nR 1058 52 85\n"
                                    b"R 1058 55 85 2360.0 2298.0 0.0 player.ac\nS 1064 50 2360.000000 2298.000000 0.000000\n"
                                    b"R 1065 50 85 2360.0 2298.0 0.0\nS 1080 189 8 0 0\n",
    "escapes_of_both_kinds": pieces(3) + HEADER + b"R 0 a\\Jb\\\\c\\Id\\?\\/\\_\nR 0 \\x0a\\x7F\\x1c\n",
    "bad_escapes": pieces(64) + HEADER + b"R 0 ok\nR 1 \\@\\x00\\q\n",
    "cut_inside_a_record": pieces(1) + HEADER + b"R 0 52 7\nS 3 50 1",
    "header_and_more": pieces(5) + b"ormel recording 1\x00junk\nR 0 52 7\n",
    "not_a_recording": pieces(2) + b"\x7fELF\x02\x01",
    "times": pieces(9) + HEADER + b"R 0 a\nR 0000000005 b\nR 8640000000 c\nR 8640000001 d\n",
    "time_going_back": pieces(4) + HEADER + b"R 10 a\nS 9 b\n",
    "longest_text": pieces(11) + HEADER + b"U 2 " + b"t" * 40 + b"\nU 3 " + b"\\J" * 40 + b"\nU 4 " + b"t" * 41 + b"\n",
    "longest_line": pieces(64) + HEADER + b"R 0 " + b"l" * 180,
    "raw_control_bytes": pieces(6) + HEADER + b"R 0 tab\there\n",
    "no_kind": pieces(8) + HEADER + b"X 0 a\nR0 b\n\n",
    "a_break_and_a_new_connection": pieces(13) + HEADER + b"R 0 52 7\nL 3000 the server closed the connection\n"
                                                         b"C 4500 127.0.0.1 4000\nR 4500 52 8\n",
}

# --- fuzz_model: AC3D model files ---------------------------------------------
# The harness's folder holds good.rgb (an SGI image) and broken.rgb (none).

REPO = os.path.dirname(os.path.dirname(HERE))


def material(name, rgb=b"1 0 0"):
    return (b'MATERIAL "%s" rgb %s  amb 0.2 0.2 0.2  emis 0 0 0  spec 0.5 0.5 0.5  shi 10  trans 0\n'
            % (name, rgb))


def replaced(text, *changes):
    """text with each (old, new) made once; old must be there."""
    for old, new in changes:
        assert old in text, old
        text = text.replace(old, new, 1)
    return text


def poly(name, surfaces, extra=b"", vertices=(b"0 0 0", b"1 0 0", b"1 1 0", b"0 1 0")):
    """An object of the vertices and surfaces; no name line when name is None."""
    text = b"OBJECT poly\n" + (b'name "%s"\n' % name if name is not None else b"")
    text += b"%snumvert %d\n" % (extra, len(vertices))
    text += b"".join(vertex + b"\n" for vertex in vertices)
    text += b"numsurf %d\n" % len(surfaces) + b"".join(surfaces)
    return text + b"kids 0\n"


def surface(flags, mat, refs):
    return b"SURF %s\nmat %d\nrefs %d\n" % (flags, mat, len(refs)) + b"".join(ref + b"\n" for ref in refs)


def world(materials, *kids):
    return b"AC3Db\n" + b"".join(materials) + b"OBJECT world\nkids %d\n" % len(kids) + b"".join(kids)


QUAD = [b"0 0 0", b"1 0 0", b"2 1 1", b"3 0 1"]


def repo_file(*path):
    with open(os.path.join(REPO, *path), "rb") as source:
        return source.read()


MODEL_SEEDS = {
    **{"model_" + name[:-len(".ac")]: repo_file("data", name)
       for name in sorted(os.listdir(os.path.join(REPO, "data"))) if name.endswith(".ac")},
    "sheet": repo_file("tests", "fixtures", "sheet.ac"),
    "empty_world": world([material(b"red")]),
    "textured_two_materials": world(
        [material(b"red"), material(b"blue", b"0 0 1")],
        poly(b"good", [surface(b"0x30", 1, QUAD)], b'texture "good.rgb"\ntexrep 2 2\ntexoff 0.5 0.5\n'),
        poly(b"absent", [surface(b"0x12", 0, QUAD[:3])], b'texture "absent.rgb"\ncrease 45.0\n')),
    "broken_texture": world([material(b"red")], poly(b"broken", [surface(b"0x10", 0, QUAD)],
                                                     b'texture "broken.rgb"\n')),
    "group_placed": world(
        [material(b"red")],
        b'OBJECT group\nname "placed"\ndata 5\nhello\nloc 1 2 3\nrot 1 0 0 0 1 0 0 0 1\n'
        b'url "http://example.org"\nkids 2\n'
        + poly(b"a", [surface(b"0x20", 0, QUAD)])
        + b"OBJECT light\nloc 0 10 0\nkids 0\n"),
    "triangle_fan": world([material(b"red")], poly(b"fan", [
        surface(b"0x10", 0, [b"0 0 0", b"%d 0 0" % v, b"%d 0 0" % (v + 1)]) for v in range(1, 5)],
        vertices=(b"0 0 0", b"1 0 0", b"1 1 0", b"0 1 0", b"-1 1 0", b"-1 0 0"))),
    "crlf": world([material(b"red")], poly(b"quad", [surface(b"0x10", 0, QUAD)])).replace(b"\n", b"\r\n"),
}



# A model with a textured quad, a two-corner line and, in a placed group, a
# triangle whose texture name each case below bends.
def textured_pair(last_texture):
    return world(
        [material(b"red"), material(b"b", b"0 0 1")],
        poly(b"t", [surface(b"0x30", 1, QUAD), surface(b"0x12", 0, [QUAD[0], QUAD[2]])],
             b'texture "gomd.rgb"\ntexrep 1 1\ncrease 30\n'),
        b"OBJECT group\nloc 1 2 3\nrot 1 0 0 0 1 0 0 0 1\nkids 1\n"
        + poly(None, [surface(b"0x00", 0, [b"0 0 0", b"1 0 0", b"2 0 0"])], b'texture "%s"\n' % last_texture,
               vertices=(b"0 0 0", b"1 0 0", b"0 0 1")))


# A tetrahedron so large that its normals' squares overflow floats, so that
# the normal splitter splits off every corner: nine triangles take 27 of the
# 32 places it has for them.
CROWDED = poly(b"crowded", [surface(b"0x10", 0, [b"%d 0 0" % v for v in corners])
                            for corners in [(0, 1, 2), (0, 1, 3), (0, 2, 3), (1, 2, 3)] * 2 + [(0, 1, 2)]],
               vertices=(b"0 0 0", b"1e10 0 0", b"0 1e10 0", b"0 0 1e10"))


# Inputs that once passed the check and then crashed PLIB or made it complain.
# The replay runs them in one process in name order: PLIB's loader keeps the
# last mat it read, so mat-carried-over-1 must come before -2.
MODEL_REGRESSIONS = {
    # PLIB loads broken.rgb in place of a missing texture of another kind.
    "converted-copy-of-another-kind": textured_pair(b"broken.zgb"),
    # PLIB drops such bytes from the name, and would load broken.rgb.
    "texture-name-with-high-bytes": textured_pair(b"broken.r" + b"\xd5" * 150 + b"gb"),
    "material-name-with-a-blank": replaced(repo_file("data", "tree.ac"), (b'"needles"', b'"needlnumvert es"')),
    # "08" is 0 to PLIB.
    "numvert-with-a-leading-zero": replaced(repo_file("tests", "fixtures", "sheet.ac"),
                                            (b"numvert 4\n", b"numvert 08\n"),
                                            (b"-10 5 10\n", b"-10 5 10\n0 0 0\n1 0 0\n2 0 0\n3 0 0\n")),
    # A coordinate near the largest float: the check's own cell index overflowed.
    "coordinate-near-the-largest-float": world([material(b"red")], poly(b"far", [surface(b"0x10", 0, QUAD)],
                                               vertices=(b"3e38 0 0", b"1 0 0", b"1 1 0", b"0 1 0"))),
    # PLIB skips no CR before a keyword: it drops the numvert line and the vertices, and the corners point
    # into none (found by the model fuzzer; a SEGV in PLIB).
    "cr-before-numvert": world([material(b"red")],
                               replaced(poly(b"quad", [surface(b"0x10", 0, QUAD)]), (b"numvert", b"\rnumvert"))),
    # PLIB skips every CR and LF after data, and so reads the surface the check took for a line it skips.
    "cr-after-data": world([material(b"red")], poly(b"quad", [surface(b"0x10", 0, QUAD)],
                                                    b"data 1\nX\n\rnumsurf 1\n" + surface(b"0x10", 0, QUAD[:3]))),
    # ssgStripify merges the leaves of one branch: two crowded sibling objects overran its normal splitter,
    # which the check of the file alone let through, counting the far branch's vertices too.
    "strips-of-sibling-leaves": world([material(b"red")], CROWDED, CROWDED, replaced(
        poly(b"far", [surface(b"0x10", 0, [b"%d 0 0" % v for v in (i, i + 1, i + 2)]) for i in range(18)],
             vertices=tuple(b"%d %d 0" % (i // 2, i % 2) for i in range(20))),
        (b"kids 0\n", b"kids 1\n" + poly(b"kid", [surface(b"0x10", 0, QUAD[:3])])))),
    "mat-carried-over-1-the-last-mat-is-2": world([material(b"a"), material(b"b"), material(b"c")],
                                                  poly(b"quad", [surface(b"0x10", 2, QUAD)])),
    "mat-carried-over-2-a-surface-without-mat": world(
        [material(b"red")], replaced(poly(b"quad", [surface(b"0x11", 0, QUAD)]), (b"mat 0\n", b""))),
}


def grid_poly(side):
    """A side x side grid of vertices, two triangles per cell, sharing their vertices."""
    vertices = tuple(b"%d %d 0" % (i, j) for j in range(side) for i in range(side))
    cells = [(j * side + i, j * side + i + 1, (j + 1) * side + i + 1, (j + 1) * side + i)
             for j in range(side - 1) for i in range(side - 1)]
    surfaces = [surface(b"0x10", 0, [b"%d 0 0" % v for v in triangle])
                for a, b, c, d in cells for triangle in ((a, b, c), (a, c, d))]
    return poly(b"grid", surfaces, vertices=vertices)


def textured(name):
    return world([material(b"white", b"1 1 1")],
                 poly(b"textured", [surface(b"0x10", 0, [b"0 0 0", b"1 1 0", b"2 1 1", b"3 0 1"])],
                      b'texture "%s"\n' % name))


QUAD_POLY = poly(b"quad", [surface(b"0x10", 0, QUAD)])

# Models a modeller may write, each of which PLIB loads without a word and
# the check must accept (the replay runs the harness with ORMEL_FUZZ_MODEL=valid).
SURFACE_FLAGS = [b"0x%d%d" % (shading, kind) for shading in range(4) for kind in range(3)]
MODEL_VALID = {
    **{"texture_" + kind: textured(b"good." + kind.encode()) for kind in ("rgb", "png", "jpg", "tga", "bmp")},
    "triangles_4050_shared_vertices": world([material(b"red")], grid_poly(46)),
    "blank_line_after_the_last_kids": world([material(b"red")], QUAD_POLY) + b"\n",
    "line_indented_with_a_blank": replaced(world([material(b"red")], QUAD_POLY), (b"numvert", b"  numvert")),
    "header_ac3dc": replaced(world([material(b"red")], QUAD_POLY), (b"AC3Db", b"AC3Dc")),
    "name_of_300_characters": world([material(b"red")], poly(b"n" * 300, [surface(b"0x10", 0, QUAD)])),
    "coordinate_2e6": world([material(b"red")], poly(b"far", [surface(b"0x10", 0, QUAD)],
                                                     vertices=(b"2e6 0 0", b"1 0 0", b"1 1 0", b"0 1 0"))),
    "groups_and_lights": world(
        [material(b"red")], b'OBJECT group\nname "g"\nloc 1 2 3\nkids 2\n' + QUAD_POLY
        + b'OBJECT light\nname "lamp"\nloc 0 10 0\nkids 0\n'),
    "crlf": world([material(b"red")], QUAD_POLY).replace(b"\n", b"\r\n"),
    "comments_at_the_top": b"AC3Db\n# made by hand\n" + material(b"red") + b"# the world\n"
                           + world([], QUAD_POLY)[len(b"AC3Db\n"):],
    "every_surface_type_and_flag": world(
        [material(b"red")],
        poly(b"all", [surface(flags, 0, QUAD[:2] if flags.endswith(b"2") else QUAD) for flags in SURFACE_FLAGS])),
    "every_object_line": world([material(b"red"), material(b"blue", b"0 0 1")], poly(
        b"full", [surface(b"0x10", 1, QUAD)],
        b'data 11\nhello\nworld\ntexture "good.rgb"\ntexrep 2 2\ntexoff 0.5 0.5\n'
        b'rot 1 0 0 0 1 0 0 0 1\nloc 1 2 3\nurl "http://example.invalid/model"\ncrease 45\n')),
    "keywords_in_lower_case": world([material(b"red")], QUAD_POLY).replace(b"OBJECT", b"object")
                              .replace(b"SURF", b"surf").replace(b"numvert", b"NUMVERT"),
    "counts_in_hexadecimal": replaced(world([material(b"red")], QUAD_POLY), (b"numvert 4", b"numvert 0x4")),
    "a_second_object_after_the_world": world([material(b"red")], QUAD_POLY) + b"OBJECT world\nkids 1\n"
                                       + QUAD_POLY,
    "surfaces_without_a_mat_after_the_first": world(
        [material(b"red")], replaced(poly(b"two", [surface(b"0x10", 0, QUAD), surface(b"0x20", 0, QUAD)]),
                                     (b"SURF 0x20\nmat 0\n", b"SURF 0x20\n"))),
}

# --- fuzz_png, fuzz_jpeg, fuzz_sgi, fuzz_tga, fuzz_bmp: texture files --------


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as stream:
        return stream.read()


def built(name):
    return make_images.IMAGES[name][1]()


# Small images of every shape each decoder takes, the hostile files, and the
# 16 x 16 fixtures stb_image_write made.
IMAGE_SEEDS = {
    "fuzz_png": {
        "grey": make_images.png(5, 3, 1), "grey_alpha": make_images.png(5, 3, 2), "rgb": make_images.png(5, 3, 3),
        "rgba": make_images.png(5, 3, 4), "empty_first_idat": built("empty-first-idat.png"),
        "text_chunk": make_images.png(4, 4, 3, extra_chunks=[(b"tEXt", b"Comment\0made here")]),
        "magenta": fixture("magenta.png"),
    },
    "fuzz_jpeg": {
        "flat": built("flat.jpg"), "progressive": make_images.progressive_jpeg(6, 64),
        "huffman_2040": built("huffman-2040.jpg"), "magenta": fixture("magenta.jpg"),
    },
    "fuzz_sgi": {
        "verbatim_rgb": make_images.sgi(5, 3, 3), "verbatim_grey": make_images.sgi(5, 3, 1),
        "run_length_rgba": make_images.sgi(200, 3, 4, run_length=True),
    },
    "fuzz_tga": {
        "grey": make_images.tga(5, 3, 1), "bgr": make_images.tga(5, 3, 3), "bgra": make_images.tga(5, 3, 4),
        "run_length": fixture("magenta.tga"),
    },
    "fuzz_bmp": {"rgb": make_images.bmp(5, 3), "magenta": fixture("magenta.bmp")},
}

SEEDS = {"fuzz_config": CONFIG_SEEDS, "fuzz_linecutter": LINECUTTER_SEEDS, "fuzz_dispatch": DISPATCH_SEEDS,
         "fuzz_recording": RECORDING_SEEDS}
GENERATED = {"fuzz_model": {"corpus": MODEL_SEEDS, "regressions": MODEL_REGRESSIONS, "valid": MODEL_VALID}}
GENERATED.update({harness: {"corpus": seeds} for harness, seeds in IMAGE_SEEDS.items()})


def write_folder(folder, files):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--generated", metavar="DIR",
                        help="write the generated seeds and kept inputs under DIR instead")
    args = parser.parse_args()
    if args.generated:
        for harness, kinds in GENERATED.items():
            for kind, files in kinds.items():
                write_folder(os.path.join(args.generated, kind, harness), files)
        return
    for harness, seeds in SEEDS.items():
        write_folder(os.path.join(HERE, "corpus", harness), seeds)


if __name__ == "__main__":
    main()
