"""menubar.py -- the menu bar and the About dialog in screenshots: where the bar and its titles are, the dialog's box, choosing an entry with real clicks."""

# Nothing is drawn before the server places the player: the window shows the
# cleared black and PUI's widgets only.
BACKGROUND = (0, 0, 0)

# The titles left to right, as the bar shows them.
ORMEL, SETTINGS, HELP = 0, 1, 2
TITLE_COUNT = 3
# Only the bar reaches the window's left edge: the status text and the entry
# line start 5 pixels in.
BAR_PROBE_X = 1
# Letters of a title stand at most 2 pixels apart, titles at least 10.
TITLE_GAP = 5
# Title text is drawn darker than the bar's face by far more than this (in
# the sum of the channels).
TEXT_CONTRAST = 150

# The About dialog, in PUI's pixels from the bottom-left corner: a frame of
# 400 x 100 at (150, 50) with its OK button's corner at (180, 10) in it. The
# button is sized to its legend, over 20 pixels each way: a click this far
# inside its lower-left corner hits it.
DIALOG_ORIGIN = (150, 50)
DIALOG_SIZE = (400, 100)
OK_CORNER = (180, 10)
OK_INSET = 6


def is_background(colour):
    return colour == BACKGROUND


class MenuBar:
    """Where the bar and its titles are in a screenshot, found from its pixels."""

    def __init__(self, box, titles):
        self.box = box          # (x0, y0, x1, y1)
        self.titles = titles    # the x of each title's middle, left to right

    @property
    def middle_y(self):
        return (self.box[1] + self.box[3]) // 2

    @property
    def height(self):
        return self.box[3] - self.box[1]

    @classmethod
    def find(cls, shot):
        """The bar in the shot, or None when no bar is drawn."""
        top = next((y for y in range(shot.height)
                    if not is_background(shot.pixel(BAR_PROBE_X, y))), None)
        if top is None:
            return None
        bottom = next((y for y in range(top, shot.height)
                       if is_background(shot.pixel(BAR_PROBE_X, y))), shot.height)
        middle = (top + bottom) // 2
        right = next((x for x in range(shot.width) if is_background(shot.pixel(x, middle))),
                     shot.width)
        box = (0, top, right, bottom)
        face = sum(shot.colours(box)[0][0])
        text_columns = [x for x in range(right)
                        if any(sum(shot.pixel(x, y)) < face - TEXT_CONTRAST
                               for y in range(top, bottom))]
        titles = []
        for x in text_columns:
            if titles and x - titles[-1][1] <= TITLE_GAP:
                titles[-1][1] = x
            else:
                titles.append([x, x])
        return cls(box, [(first + last) // 2 for first, last in titles])


def choose_first_entry(keys, bar, title):
    """Opens the title's menu and clicks its top entry through `keys` (an
    XInput). PUI gives the entries the bar's height and drops the menu right
    under the bar; it handles the two clicks in order, so the menu need not
    be drawn yet."""
    x = bar.titles[title]
    keys.click(x, bar.middle_y)
    keys.click(x, bar.box[3] + bar.height // 2)


def dialog_box(window_height):
    """The About dialog's box in screenshot pixels (y down)."""
    return (DIALOG_ORIGIN[0], window_height - DIALOG_ORIGIN[1] - DIALOG_SIZE[1],
            DIALOG_ORIGIN[0] + DIALOG_SIZE[0], window_height - DIALOG_ORIGIN[1])
