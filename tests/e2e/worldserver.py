"""worldserver.py -- the real ormel-server for end-to-end tests, and line clients that talk to it over real sockets.

`WorldServer(args)` runs the binary named by ORMEL_SERVER_BINARY on a port the
system chooses, its stdout (the log) and stderr caught in files of a temporary
folder; `run_server(args)` runs it to its end, for options that stop it at once.
`Peer(port)` is one connection: a reader thread collects every line the server
sends, so the server never sees a client that does not read unless a test wants one.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from linechannel import LineChannel
from waiting import wait_until

START_TIMEOUT = 30
LINE_TIMEOUT = 20
EXIT_TIMEOUT = 30
_LISTENING = re.compile(r"^ormel-server: listening on ([0-9.]+):(\d+)$", re.M)
# The map answer that ends a login burst: the server answers lines in order.
LOGIN_MARK = "189 12 2097151 2097151"


def server_binary():
    """The server under test, from ORMEL_SERVER_BINARY."""
    path = os.environ.get("ORMEL_SERVER_BINARY")
    if not path:
        raise RuntimeError("ORMEL_SERVER_BINARY is not set: point it at the ormel-server binary "
                           "(ctest sets it; by hand: ORMEL_SERVER_BINARY=/path/to/ormel-server "
                           "python3 -m unittest ...)")
    if not os.access(path, os.X_OK):
        raise RuntimeError("ORMEL_SERVER_BINARY=%s is not an executable file" % path)
    return path


def run_server(args, timeout=EXIT_TIMEOUT):
    """Runs the server with `args` until it ends: (exit status, stdout, stderr)."""
    done = subprocess.run([server_binary(), *args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout)
    return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")


def _matcher(match):
    """A line test: a callable, a pattern for the whole line, or a text: the line or its first words."""
    if callable(match) and not isinstance(match, re.Pattern):
        return match
    if isinstance(match, re.Pattern):
        return lambda line: match.fullmatch(line) is not None
    return lambda line: line == match or line.startswith(match + " ")


class WorldServer:
    """The server on 127.0.0.1 with `--port 0` plus `args`, once it is listening."""

    def __init__(self, args=(), timeout=START_TIMEOUT):
        binary = server_binary()
        self.root = tempfile.mkdtemp(prefix="ormel-server-")
        self.stdout_path = os.path.join(self.root, "stdout.txt")
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        self.args = ["--port", "0", *args]
        self.started = time.monotonic()
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([binary, *self.args], stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=err)
        try:
            found = self.wait_log(_LISTENING, timeout)
        except BaseException:
            self.kill()
            raise
        self.address, self.port = found.group(1), int(found.group(2))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        return False

    def running(self):
        """Whether the process still runs."""
        return self.process.poll() is None

    def log(self):
        """Standard output so far: one line per event."""
        return self._read(self.stdout_path)

    def errors(self):
        """Standard error so far."""
        return self._read(self.stderr_path)

    @staticmethod
    def _read(path):
        with open(path, "rb") as stream:
            return stream.read().decode("latin-1")

    def describe(self):
        """The command, its state, stdout and stderr: for failure messages."""
        status = "running" if self.running() else "exited with %s" % self.process.returncode
        return "ormel-server %s %s\n--- stdout ---\n%s--- stderr ---\n%s" % (
            " ".join(self.args), status, self.log(), self.errors())

    def wait_log(self, match, timeout=LINE_TIMEOUT):
        """Waits for a whole log line (text) or a search hit (pattern); fails if the server ends first."""
        def find():
            text = self.log()
            if isinstance(match, re.Pattern):
                return match.search(text)
            return match in text.splitlines() and match
        found = wait_until(find, timeout, self.running)
        if found:
            return found
        if not self.running():
            raise AssertionError("the server ended before %r appeared in its log\n%s"
                                 % (match, self.describe()))
        raise AssertionError("%r did not appear in the server's log within %ss\n%s"
                             % (match, timeout, self.describe()))

    def stop(self, sig=signal.SIGTERM, timeout=EXIT_TIMEOUT):
        """Sends the signal (SIGTERM unless told) and returns the exit status."""
        if self.running():
            self.process.send_signal(sig)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the server still runs %ss after signal %d\n%s"
                                 % (timeout, sig, self.describe())) from None

    def kill(self):
        """Ends the server if it still runs and removes its folder."""
        if self.running():
            self.process.kill()
        self.process.wait(EXIT_TIMEOUT)
        shutil.rmtree(self.root, ignore_errors=True)


class Peer(LineChannel):
    """One connection to the server; lines are the server's, without their CR LF."""

    def __init__(self, port, host="127.0.0.1", timeout=START_TIMEOUT):
        connection = socket.create_connection((host, port), timeout=timeout)
        connection.settimeout(None)
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.local_port = connection.getsockname()[1]
        super().__init__("peer-%d" % self.local_port)
        self._connection = connection
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def send(self, text):
        """Sends one line, CR LF added."""
        self.send_raw((text + "\r\n").encode("latin-1"))

    def _take(self, match, timeout, drop_before):
        """Reads the first unread match (and all unread before it when `drop_before`): their indexes."""
        test = _matcher(match)
        checked = [0]  # the reader only appends: each line is tested once

        def find():
            while checked[0] < len(self._unread):
                if test(self._lines[self._unread[checked[0]]]):
                    return checked[0] + 1
                checked[0] += 1
            return 0
        with self._changed:
            found = self._changed.wait_for(lambda: find() or self._closed_by_peer, timeout)
            place = find()
            if not place:
                what = "the server closed the connection" if found else "nothing came within %ss" % timeout
                raise AssertionError("no line matching %r: %s; unread: %r" % (
                    match, what, [self._lines[i] for i in self._unread[-20:]]))
            first = 0 if drop_before else place - 1
            taken = self._unread[first:place]
            del self._unread[first:place]
            return taken

    def _text(self, indexes):
        with self._changed:
            return [self._lines[i] for i in indexes]

    def read_line(self, timeout=LINE_TIMEOUT):
        """The oldest unread line."""
        return self._text(self._take(lambda line: True, timeout, False))[0]

    def wait_for(self, match, timeout=LINE_TIMEOUT):
        """The first unread line that matches (see _matcher); the others stay unread."""
        return self._text(self._take(match, timeout, False))[0]

    def read_until(self, match, timeout=LINE_TIMEOUT):
        """(the unread lines before the first match, the match), all of them now read."""
        lines = self._text(self._take(match, timeout, True))
        return lines[:-1], lines[-1]

    def expect_none(self, match, within):
        """Fails if a matching line is unread or arrives within `within` seconds: keep it short."""
        test = _matcher(match)
        with self._changed:
            if self._changed.wait_for(lambda: any(test(self._lines[i]) for i in self._unread), within):
                raise AssertionError("unexpected line(s) %r" % [
                    self._lines[i] for i in self._unread if test(self._lines[i])])

    def wait_history(self, condition, timeout=LINE_TIMEOUT):
        """Waits until condition(every line so far) holds; it runs at each arrival: keep it quick."""
        with self._changed:
            if not self._changed.wait_for(lambda: condition(self._lines), timeout):
                raise AssertionError("%r did not come true within %ss; last lines: %r"
                                     % (condition, timeout, self._lines[-20:]))

    def history(self):
        """Every line received so far, read or not, in order."""
        with self._changed:
            return list(self._lines)

    def wait_closed(self, timeout=LINE_TIMEOUT):
        """Waits until the server has closed the connection."""
        if not self._wait_closed_by_peer(timeout):
            raise AssertionError("the server kept the connection open for %ss" % timeout)

    def login(self, name, timeout=LINE_TIMEOUT):
        """Answers the name question: (own id, the burst from "52" to the last 55/54 of an older object)."""
        with self._changed:
            unread = set(self._unread)
            asked = any(line == "220 51" and i not in unread for i, line in enumerate(self._lines))
        if not asked:
            self.wait_for("220 51", timeout)
        self.send("51 " + name)
        self.send(LOGIN_MARK)
        taken = self._take(LOGIN_MARK, timeout, True)[:-1]
        lines = self._text(taken)
        starts = [i for i, line in enumerate(lines) if line.startswith("52 ")]
        if not starts:
            raise AssertionError("no 52 line in answer to the name %r: %r" % (name, lines))
        start = starts[0]
        own = int(lines[start].split()[1])
        end = start + 3
        while end < len(lines):
            words = lines[end].split() or [""]
            if words[0] not in ("54", "55") or len(words) < 2 or not words[1].isdigit() \
                    or int(words[1]) >= own:
                break
            end += 1
        with self._changed:
            # The own bees and timer lines that followed the burst stay readable, in order.
            self._unread[0:0] = taken[:start] + taken[end:]
        return own, lines[start:end]

    def close(self, reset=False):
        """Closes the connection: with FIN, or with RST when `reset`."""
        self._close_connection(reset)
