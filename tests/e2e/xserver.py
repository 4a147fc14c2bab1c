"""xserver.py -- a private Xvfb server for tests, and what can be seen of its windows."""
import os
import re
import subprocess
import time

SCREEN = "1280x1024x24"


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
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline:
                    self.__exit__(None, None, None)
                    raise RuntimeError("Xvfb did not start")
                chunk = pipe.read(1)
                if not chunk:
                    self.__exit__(None, None, None)
                    raise RuntimeError("Xvfb exited before naming its display")
                number += chunk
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

    def windows(self, name):
        """Ids of the top-level windows with this exact name."""
        result = subprocess.run(["xwininfo", "-display", self.display, "-root", "-tree"],
                                capture_output=True, text=True, timeout=30)
        pattern = re.compile(r'^\s*(0x[0-9a-f]+) "%s"' % re.escape(name))
        return [m.group(1) for m in map(pattern.match, result.stdout.splitlines()) if m]

    def is_viewable(self, window_id):
        result = subprocess.run(["xwininfo", "-display", self.display, "-id", window_id],
                                capture_output=True, text=True, timeout=30)
        return "Map State: IsViewable" in result.stdout

    def wait_window_viewable(self, name, timeout=30, process=None):
        """The id of a viewable window with this name, or None after timeout
        (or as soon as the given process has ended)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window_id in self.windows(name):
                if self.is_viewable(window_id):
                    return window_id
            if process is not None and process.poll() is not None:
                return None
            time.sleep(0.05)
        return None
