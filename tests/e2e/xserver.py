"""xserver.py -- a private Xvfb server for tests, and what can be seen of its windows."""
import ctypes
import ctypes.util
import os
import re
import select
import subprocess
import time

from waiting import wait_until

SCREEN = "1280x1024x24"
# Listing the windows takes a run of xwininfo: look less often than for a line.
WINDOW_POLL = 0.05

# A line of "xwininfo -root -tree": id, quoted name, then WIDTHxHEIGHT+X+Y.
_TREE_LINE = re.compile(r'^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)')


class Xvfb:
    """Starts Xvfb on a free display (-displayfd picks it atomically); stops it on exit."""

    def __init__(self, screen=SCREEN, timeout=30):
        self.screen = screen
        self.timeout = timeout
        self.process = None
        self.display = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + self.timeout
        try:
            while not number.endswith(b"\n"):
                # select keeps the deadline honest: a bare read could block forever.
                left = deadline - time.monotonic()
                ready = select.select([read_end], [], [], max(left, 0))[0] if left > 0 else []
                if not ready:
                    self.__exit__(None, None, None)
                    raise RuntimeError("Xvfb did not name its display within %ss" % self.timeout)
                chunk = os.read(read_end, 16)
                if not chunk:
                    self.__exit__(None, None, None)
                    raise RuntimeError("Xvfb exited before naming its display")
                number += chunk
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return False

    def _xwininfo(self, *args):
        return subprocess.run(["xwininfo", "-display", self.display, *args],
                              capture_output=True, text=True, timeout=30).stdout

    def top_level(self, name):
        """(id, width, height) of every top-level window with this exact name."""
        found = []
        for match in map(_TREE_LINE.match, self._xwininfo("-root", "-tree").splitlines()):
            if match and match.group(2) == name:
                found.append((match.group(1), int(match.group(3)), int(match.group(4))))
        return found

    def windows(self, name):
        """Ids of the top-level windows with this exact name."""
        return [window_id for window_id, _, _ in self.top_level(name)]

    def is_viewable(self, window_id):
        return "Map State: IsViewable" in self._xwininfo("-id", window_id)

    def geometry(self, window_id):
        """The window's x, y, width and height as xwininfo reports them."""
        text = self._xwininfo("-id", window_id)
        fields = {"x": "Absolute upper-left X", "y": "Absolute upper-left Y",
                  "width": "Width", "height": "Height"}
        result = {}
        for key, label in fields.items():
            match = re.search(r"^\s*%s:\s*(-?\d+)" % re.escape(label), text, re.MULTILINE)
            if match is None:
                raise RuntimeError("xwininfo gave no %s for %s:\n%s" % (label, window_id, text))
            result[key] = int(match.group(1))
        return result

    def wait_window_viewable(self, name, timeout=30, process=None, size=None):
        """The id of a viewable window with this name (and this (width, height),
        when given, which tells apart the windows of clients sharing a display),
        or None after timeout or as soon as the given process has ended."""
        def viewable():
            for window_id, width, height in self.top_level(name):
                if (size is None or (width, height) == tuple(size)) and self.is_viewable(window_id):
                    return window_id
            return None
        alive = None if process is None else (lambda: process.poll() is None)
        return wait_until(viewable, timeout, alive, WINDOW_POLL)

    def watch_windows(self):
        """A WindowWatch on this display: use it as a context manager."""
        return WindowWatch(self.display)


class _WindowEvent(ctypes.Structure):
    # The head shared by XCreateWindowEvent and XMapEvent: the sixth field is
    # the window created or mapped.
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("parent", ctypes.c_ulong), ("window", ctypes.c_ulong)]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("window", _WindowEvent), ("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


_CREATE_NOTIFY = 16
_MAP_NOTIFY = 19
_CLIENT_MESSAGE = 33
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


# Xlib's own handler ends the process on an error: a window that went with
# its client (unmapped or focused just then) is no reason to end the tests.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_error = _ERROR_HANDLER(lambda display, event: 0)


def _open_xlib(display_name):
    """libX11 with the signatures used here, and a connection to the display."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XSetErrorHandler.restype = ctypes.c_void_p
    xlib.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
    xlib.XSetErrorHandler(_ignore_error)
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                ctypes.c_long, ctypes.POINTER(_Event)]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XPending.argtypes = [ctypes.c_void_p]
    xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xlib.XCreateSimpleWindow.restype = ctypes.c_ulong
    xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                         ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                         ctypes.c_ulong]
    for call in (xlib.XMapRaised, xlib.XMapWindow, xlib.XUnmapWindow, xlib.XDestroyWindow):
        call.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    display = xlib.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError("cannot open display %s" % display_name)
    return xlib, display


def request_close(display_name, window_id):
    """Sends WM_DELETE_WINDOW to the window (an id such as '0x400001'), as a
    window manager's close button does; plain Xvfb has no window manager."""
    xlib, display = _open_xlib(display_name)
    try:
        event = _Event()
        event.client.type = _CLIENT_MESSAGE
        event.client.window = int(window_id, 16)
        event.client.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        if not xlib.XSendEvent(display, event.client.window, 0, 0, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


_POINTER_ROOT = 1
_REVERT_TO_POINTER_ROOT = 1
_CURRENT_TIME = 0


def _with_xlib(display_name, act):
    """act(xlib, display) on a connection of its own, synchronised before it closes."""
    xlib, display = _open_xlib(display_name)
    try:
        act(xlib, display)
        xlib.XSync(display, 0)
    finally:
        xlib.XCloseDisplay(display)


def set_mapped(display_name, window_id, mapped):
    """Maps or unmaps another client's window, as a minimising window manager would."""
    window = int(window_id, 16)
    _with_xlib(display_name, lambda xlib, display: (xlib.XMapWindow if mapped else xlib.XUnmapWindow)(
        display, window))


def set_focus(display_name, window_id=None):
    """Gives the keyboard's focus to the window (an id), or with None back to
    the window under the pointer, where plain Xvfb starts."""
    window = _POINTER_ROOT if window_id is None else int(window_id, 16)
    _with_xlib(display_name, lambda xlib, display: xlib.XSetInputFocus(
        display, window, _REVERT_TO_POINTER_ROOT, _CURRENT_TIME))


class Cover:
    """A plain window over the box (x, y, width, height), raised above every
    other while the with-block lasts: what lies beneath it is fully covered."""

    def __init__(self, display_name, box):
        self.display_name = display_name
        self.box = box
        self.window_id = None
        self._xlib = None
        self._display = None

    def __enter__(self):
        self._xlib, self._display = _open_xlib(self.display_name)
        xlib = self._xlib
        x, y, width, height = self.box
        window = xlib.XCreateSimpleWindow(self._display, xlib.XDefaultRootWindow(self._display),
                                          x, y, width, height, 0, 0, 0)
        xlib.XMapRaised(self._display, window)
        xlib.XSync(self._display, 0)
        self.window_id = hex(window)
        return self

    def __exit__(self, *exc):
        if self._display:
            # The window goes with the connection.
            self._xlib.XCloseDisplay(self._display)
            self._display = None
        return False


class WindowWatch:
    """Records every top-level window created or mapped while it is open.

    Polling the window tree cannot prove that no window ever existed: a window
    goes with its process. The X server's notifications can."""

    def __init__(self, display_name):
        self.display_name = display_name
        self.created = []
        self.mapped = []
        self._xlib = None
        self._display = None

    def __enter__(self):
        xlib, display = _open_xlib(self.display_name)
        self._xlib, self._display = xlib, display
        xlib.XSelectInput(display, xlib.XDefaultRootWindow(display), _SUBSTRUCTURE_NOTIFY_MASK)
        # Once the selection is in force, nothing created later can be missed.
        xlib.XSync(display, 0)
        return self

    def collect(self):
        """Takes in every notification so far; returns the ids created so far."""
        # The round trip of XSync brings in every event the server sent before it.
        self._xlib.XSync(self._display, 0)
        event = _Event()
        while self._xlib.XPending(self._display) > 0:
            self._xlib.XNextEvent(self._display, ctypes.byref(event))
            if event.window.type == _CREATE_NOTIFY:
                self.created.append(hex(event.window.window))
            elif event.window.type == _MAP_NOTIFY:
                self.mapped.append(hex(event.window.window))
        return list(self.created)

    def __exit__(self, *exc):
        if self._display:
            self._xlib.XCloseDisplay(self._display)
            self._display = None
        return False
