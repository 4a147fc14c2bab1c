"""screen.py -- window screenshots for end-to-end tests: an xwd dump parsed in plain Python, pixels and region statistics."""
import re
import struct
import subprocess

from waiting import wait_until

XWD_TIMEOUT = 30
PICTURE_POLL = 0.1
# The XWD header: 25 big-endian 32-bit fields, then the window name.
_HEADER_FIELDS = 25
_HEADER = struct.Struct(">%dI" % _HEADER_FIELDS)
_FILE_VERSION = 7
_Z_PIXMAP = 2
_LSB_FIRST = 0
# One colour map entry: pixel (32 bits), red, green, blue (16 bits each), flags, pad.
_COLOUR_ENTRY_BYTES = 12
# Field positions in the header.
_VERSION, _FORMAT, _WIDTH, _HEIGHT, _BYTE_ORDER = 1, 2, 4, 5, 7
_BITS_PER_PIXEL, _BYTES_PER_LINE = 11, 12
_RED_MASK, _GREEN_MASK, _BLUE_MASK = 14, 15, 16
_COLOUR_ENTRIES = 19


def _mask_shift(mask):
    """The shift and the maximum of a channel mask such as 0xff0000."""
    if mask == 0:
        raise ValueError("an XWD channel mask is empty")
    shift = (mask & -mask).bit_length() - 1
    return shift, mask >> shift


class Screenshot:
    """An RGB picture: (x, y) with the origin at the top-left corner, y down (X
    convention, unlike PUI's widget coordinates). A box is (x0, y0, x1, y1),
    x1 and y1 excluded."""

    def __init__(self, width, height, rows):
        # rows: one tuple of (r, g, b) per pixel for each row, top first.
        self.width = width
        self.height = height
        self._rows = rows

    @classmethod
    def from_xwd(cls, data):
        if len(data) < _HEADER.size:
            raise ValueError("an XWD dump of %d bytes has no header" % len(data))
        header = _HEADER.unpack_from(data)
        header_size = header[0]
        if header[_VERSION] != _FILE_VERSION or header[_FORMAT] != _Z_PIXMAP:
            raise ValueError("not a version 7 ZPixmap XWD dump: %r" % (header[:3],))
        width, height = header[_WIDTH], header[_HEIGHT]
        bytes_per_pixel = header[_BITS_PER_PIXEL] // 8
        if header[_BITS_PER_PIXEL] not in (24, 32):
            raise ValueError("unsupported XWD depth of %d bits per pixel" % header[_BITS_PER_PIXEL])
        line = header[_BYTES_PER_LINE]
        start = header_size + header[_COLOUR_ENTRIES] * _COLOUR_ENTRY_BYTES
        if len(data) < start + line * height:
            raise ValueError("XWD dump cut short: %d bytes for %dx%d" % (len(data), width, height))
        order = "little" if header[_BYTE_ORDER] == _LSB_FIRST else "big"
        channels = [_mask_shift(header[m]) for m in (_RED_MASK, _GREEN_MASK, _BLUE_MASK)]
        rows = []
        for y in range(height):
            offset = start + y * line
            row_bytes = data[offset:offset + width * bytes_per_pixel]
            row = []
            for x in range(0, len(row_bytes), bytes_per_pixel):
                value = int.from_bytes(row_bytes[x:x + bytes_per_pixel], order)
                row.append(tuple(((value >> shift) & top) * 255 // top for shift, top in channels))
            rows.append(tuple(row))
        return cls(width, height, rows)

    _PPM_HEAD = re.compile(rb"P6\s+(\d+)\s+(\d+)\s+255\s")

    @classmethod
    def from_ppm(cls, data):
        """A picture from the bytes of a binary PPM file of 8-bit channels, as ppm() writes them."""
        head = cls._PPM_HEAD.match(data)
        if head is None:
            raise ValueError("not a binary PPM file of 8-bit channels")
        width, height = int(head.group(1)), int(head.group(2))
        pixels = data[head.end():]
        if len(pixels) != width * height * 3:
            raise ValueError("a %dx%d PPM file holds %d bytes of pixels" % (width, height, len(pixels)))
        rows = [tuple(tuple(pixels[i:i + 3]) for i in range(start, start + width * 3, 3))
                for start in range(0, len(pixels), width * 3)]
        return cls(width, height, rows)

    def ppm(self):
        """The picture as the bytes of a binary PPM file."""
        head = b"P6\n%d %d\n255\n" % (self.width, self.height)
        return head + bytes(channel for row in self._rows for pixel in row for channel in pixel)

    def __eq__(self, other):
        return isinstance(other, Screenshot) and (self.width, self.height, self._rows) == (
            other.width, other.height, other._rows)

    def pixel(self, x, y):
        return self._rows[y][x]

    def crop(self, box):
        """The picture inside the box."""
        x0, y0, x1, y1 = self._box(box)
        return Screenshot(x1 - x0, y1 - y0, [row[x0:x1] for row in self._rows[y0:y1]])

    def _box(self, box):
        x0, y0, x1, y1 = box if box is not None else (0, 0, self.width, self.height)
        if not (0 <= x0 < x1 <= self.width and 0 <= y0 < y1 <= self.height):
            raise ValueError("box %r lies outside the %dx%d picture" % (box, self.width, self.height))
        return x0, y0, x1, y1

    def pixels(self, box=None):
        """(x, y, colour) of every pixel in the box, row by row."""
        x0, y0, x1, y1 = self._box(box)
        for y in range(y0, y1):
            row = self._rows[y]
            for x in range(x0, x1):
                yield x, y, row[x]

    def count(self, predicate, box=None):
        """How many pixels of the box have a colour for which predicate is true."""
        return sum(1 for _, _, colour in self.pixels(box) if predicate(colour))

    def fraction(self, predicate, box=None):
        x0, y0, x1, y1 = self._box(box)
        return self.count(predicate, box) / ((x1 - x0) * (y1 - y0))

    def colours(self, box=None):
        """The distinct colours of the box with their pixel counts, most common first."""
        counts = {}
        for _, _, colour in self.pixels(box):
            counts[colour] = counts.get(colour, 0) + 1
        return sorted(counts.items(), key=lambda item: -item[1])

    def centroid(self, predicate, box=None):
        """The mean (x, y) of the pixels that satisfy predicate, or None."""
        total_x = total_y = found = 0
        for x, y, colour in self.pixels(box):
            if predicate(colour):
                total_x += x
                total_y += y
                found += 1
        return None if found == 0 else (total_x / found, total_y / found)


def capture(display, window_id):
    """A Screenshot of the window (an id such as '0x400001') as the X server holds it."""
    dump = subprocess.run(["xwd", "-silent", "-nobdrs", "-display", display, "-id", window_id],
                          capture_output=True, timeout=XWD_TIMEOUT)
    if dump.returncode != 0:
        raise RuntimeError("xwd failed for %s on %s: %s"
                           % (window_id, display, dump.stderr.decode("utf-8", "replace")))
    return Screenshot.from_xwd(dump.stdout)


def near(colour, expected, tolerance):
    """Whether every channel of colour lies within tolerance of expected."""
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def wait_picture(display, window_id, condition, timeout, alive=None):
    """Polls screenshots of the window until condition(shot) holds. Returns
    (True, that shot), or (False, the last shot or None) at the deadline or as
    soon as alive() turns false."""
    shots = [None]

    def shown():
        # A window goes with its process: no picture is taken after it ended.
        if alive is not None and not alive():
            return False
        shots[0] = capture(display, window_id)
        return condition(shots[0])
    return wait_until(shown, timeout, alive, PICTURE_POLL) is not None, shots[0]
