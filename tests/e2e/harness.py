"""harness.py -- end-to-end harness: a scripted server, the real client in a sandbox, a test base with its own X server."""
import contextlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

from linechannel import JOIN_TIMEOUT, LineChannel
from waiting import wait_until
from xserver import Xvfb

WINDOW_TITLE = "ormel"
DEFAULT_PORT = 4000
# Generous: under ctest -j8 many GL clients start at once on software rendering.
START_TIMEOUT = 60
LINE_TIMEOUT = 20
EXIT_TIMEOUT = 30


def client_binary():
    path = os.environ.get("ORMEL_BINARY")
    if not path:
        raise RuntimeError("ORMEL_BINARY is not set: point it at the ormel client binary "
                           "(ctest sets it; by hand: ORMEL_BINARY=/path/to/ormel python3 -m unittest ...)")
    if not os.access(path, os.X_OK):
        raise RuntimeError("ORMEL_BINARY=%s is not an executable file" % path)
    return path


def project_version():
    """The version the programs under test report (ctest says)."""
    version = os.environ.get("ORMEL_VERSION")
    if not version:
        raise RuntimeError("ORMEL_VERSION is not set: give the project's version (ctest sets it)")
    return version


def use_build(folder):
    """Points the helpers here at the programs of a build folder, made
    absolute: the processes they start run in folders of their own."""
    folder = os.path.abspath(folder)
    os.environ["ORMEL_BINARY"] = os.path.join(folder, "ormel")
    os.environ["ORMEL_SERVER_BINARY"] = os.path.join(folder, "ormel-server")


def sanitized():
    """Whether the binaries under test are built with AddressSanitizer (ctest says)."""
    return os.environ.get("ORMEL_SANITIZED") == "1"


def gl_asan_options():
    """ASAN_OPTIONS for a process that opens a GL context: those given, with
    the leak check off (Mesa's driver leaks at exit) and the check of new[]
    against delete off (PUI's text input mixes them inside PLIB)."""
    given = os.environ.get("ASAN_OPTIONS", "")
    return (given + ":" if given else "") + "detect_leaks=0:alloc_dealloc_mismatch=0"


def resident_kb(pid, field="VmRSS"):
    """The resident memory of process `pid` now, in kilobytes (VmRSS); with
    field "VmHWM", the most it has held since it started."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("process %d reports no %s" % (pid, field))


def cpu_seconds(pid):
    """User and system time of process `pid` so far, its threads included."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # utime and stime are the 14th and 15th fields of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def _built_texture():
    """The terrain texture that the build generates beside the binary."""
    return os.path.join(os.path.dirname(client_binary()), "gfx", "bumpnoise.rgb")


def _built_models():
    """The model files that the build copies beside the binary."""
    folder = os.path.join(os.path.dirname(client_binary()), "data")
    return [os.path.join(folder, name) for name in sorted(os.listdir(folder)) if name.endswith(".ac")]


def refusing_socket():
    """A socket bound to a free port of 127.0.0.1 but not listening: a connect
    there is refused, and while it stays open nobody else can take the port."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("127.0.0.1", 0))
    return holder


def rc_text(**options):
    """An rc file: one "keyword=value" line per option, in the order given."""
    return "".join("%s=%s\n" % item for item in options.items())


class ScriptedServer(LineChannel):
    """A one-connection server on 127.0.0.1 that a test drives line by line.

    The reader thread accepts the client and collects every byte it sends,
    so the client never blocks on a full socket buffer."""

    def __init__(self, port=0):
        super().__init__("server-%d" % port)
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self._listener.bind(("127.0.0.1", port))
        except OSError:
            self._listener.close()
            raise
        self._listener.listen(4)
        self._listener.settimeout(0.1)
        self.port = self._listener.getsockname()[1]
        self.peer = None
        self._consumed = 0  # the offset just past the last line read
        self._stopping = False
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def _open(self):
        while not self._stopping:
            try:
                connection, peer = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return None
            connection.settimeout(None)
            with self._changed:
                self._connection, self.peer = connection, peer
                self._changed.notify_all()
            return connection
        return None

    def accept(self, timeout=START_TIMEOUT, client=None):
        """Waits for the client to connect; returns its (host, port). Given the
        Client, gives up as soon as it has ended without connecting."""
        alive = None if client is None else client.running
        if wait_until(lambda: self.connected, timeout, alive):
            return self.peer
        if client is not None and not client.running():
            # A connect just before the exit may still be in the backlog.
            if self._wait(lambda: self._connection is not None, 2):
                return self.peer
            raise AssertionError("the client ended without connecting to 127.0.0.1:%d\n%s"
                                 % (self.port, client.describe()))
        raise AssertionError("no client connected to 127.0.0.1:%d within %ss%s" % (
            self.port, timeout, "" if client is None else "\n" + client.describe()))

    @property
    def connected(self):
        with self._changed:
            return self._connection is not None

    def send_raw(self, data, timeout=START_TIMEOUT):
        """Sends bytes as they are: for lines split across sends, or odd endings."""
        self.accept(timeout)
        super().send_raw(data)

    def send_line(self, text, end="\r\n"):
        self.send_raw((text + end).encode("latin-1"))

    def _pending(self):
        return bytes(self._raw[self._consumed:])

    def read_line(self, timeout=LINE_TIMEOUT):
        """The client's next line, without its CR LF."""
        self.accept(timeout)
        if not self._wait(lambda: self._unread or self._closed_by_peer, timeout):
            raise AssertionError("no line from the client within %ss; pending bytes: %r"
                                 % (timeout, self._pending()))
        with self._changed:
            if not self._unread:
                raise AssertionError("the client closed the connection; pending bytes: %r" % self._pending())
            line = self._unread.pop(0)
            self._consumed = self._ends[line]
            return self._lines[line]

    def expect_no_line(self, within):
        """Fails if the client sends anything more in the next `within` seconds.
        This one always takes its full time: keep `within` short."""
        if self._wait(lambda: len(self._raw) > self._consumed, within):
            raise AssertionError("the client sent %r where nothing was expected" % self._pending())

    def wait_client_closed(self, timeout=EXIT_TIMEOUT):
        """Waits until the client's side of the connection has closed."""
        if not self._wait_closed_by_peer(timeout):
            raise AssertionError("the client kept the connection open for %ss" % timeout)

    def close(self):
        """Drops the connection to the client (the listener stays until stop)."""
        self._close_connection()

    def stop(self):
        self._stopping = True
        self.close()
        self._thread.join(JOIN_TIMEOUT)
        self._listener.close()


class Client:
    """The real client binary in a temporary sandbox.

    The sandbox holds run/ (the working directory, with gfx/, data/ and
    cache/, or only the `folders` given), home/ (HOME, with .ormelrc when `rc`
    is given) and the files that catch stdout and stderr (pipes could fill up
    and block the client). `files` maps paths relative to run/ to texts or
    bytes; the built terrain texture is put in gfx/ unless `texture` is false,
    the built models in data/ unless `models` is false. `binary` replaces the
    client under test (an installed copy, say)."""

    def __init__(self, display, rc=None, files=None, env=None, args=(), texture=True, models=True,
                 folders=("gfx", "data", "cache"), binary=None):
        self.root = tempfile.mkdtemp(prefix="ormel-e2e-")
        self.cwd = os.path.join(self.root, "run")
        self.home = os.path.join(self.root, "home")
        self.binary = binary
        os.makedirs(self.cwd)
        for folder in folders:
            os.makedirs(os.path.join(self.cwd, folder))
        os.makedirs(self.home)
        if texture and "gfx" in folders:
            shutil.copy(_built_texture(), os.path.join(self.cwd, "gfx"))
        if models and "data" in folders:
            for model in _built_models():
                shutil.copy(model, os.path.join(self.cwd, "data"))
        if rc is not None:
            self._write(os.path.join(self.home, ".ormelrc"), rc)
        for relative, content in (files or {}).items():
            path = os.path.join(self.cwd, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            self._write(path, content)
        self.stdout_path = os.path.join(self.root, "stdout.txt")
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        self.display = display
        self.args = list(args)
        # Mesa keeps its shader cache under XDG_CACHE_HOME, or else finds the
        # home through /etc/passwd: both stay inside the sandbox.
        self.env = dict(os.environ, HOME=self.home, DISPLAY=display, LP_NUM_THREADS="2",
                        LIBGL_ALWAYS_SOFTWARE="1", XDG_CACHE_HOME=os.path.join(self.home, ".cache"))
        # The private Xvfb takes no cookie: an outer session's file stays unread.
        self.env.pop("XAUTHORITY", None)
        self.env["ASAN_OPTIONS"] = gl_asan_options()
        for key, value in (env or {}).items():
            if value is None:
                self.env.pop(key, None)
            else:
                self.env[key] = value
        self.process = None

    @staticmethod
    def _write(path, content):
        with open(path, "wb") as out:
            out.write(content.encode() if isinstance(content, str) else content)

    def path(self, relative):
        """A path inside the working directory."""
        return os.path.join(self.cwd, relative)

    def start(self, stdin=subprocess.DEVNULL, stdout=None, pass_fds=()):
        """Starts the client. `stdin` (nothing unless given) and `stdout` (the
        stdout file unless given) may be a descriptor or a file; the
        descriptors of `pass_fds` stay open in the client."""
        binary = self.binary or client_binary()
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([binary, *self.args], cwd=self.cwd, env=self.env, stdin=stdin,
                                            stdout=out if stdout is None else stdout, stderr=err,
                                            pass_fds=pass_fds)
        return self

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()
        return False

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stdout(self):
        return self._read(self.stdout_path)

    def stderr(self):
        return self._read(self.stderr_path)

    @staticmethod
    def _read(path):
        with open(path, "rb") as stream:
            return stream.read().decode("utf-8", "replace")

    def resident_kb(self):
        """The client's resident memory now, in kilobytes (VmRSS)."""
        return resident_kb(self.process.pid)

    def debug_lines(self):
        """The texts of the "DEBUG: " lines on stderr so far, in order."""
        return [line[len("DEBUG: "):] for line in self.stderr().splitlines()
                if line.startswith("DEBUG: ")]

    def describe(self):
        status = "running" if self.running() else "exited with %s" % self.process.returncode
        return "client %s\n--- stdout ---\n%s--- stderr ---\n%s" % (
            status, self.stdout(), self.stderr())

    def wait_exit(self, timeout=EXIT_TIMEOUT):
        """The exit status (negative: killed by that signal)."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("client still running after %ss\n%s"
                                 % (timeout, self.describe())) from None

    def _wait_output(self, read, what, pattern, timeout):
        def find():
            text = read()
            if isinstance(pattern, re.Pattern):
                return pattern.search(text)
            return pattern in text and text
        found = wait_until(find, timeout, self.running)
        if found:
            return found
        if not self.running():
            raise AssertionError("client ended before %r appeared on %s\n%s"
                                 % (pattern, what, self.describe()))
        raise AssertionError("%r did not appear on %s within %ss\n%s"
                             % (pattern, what, timeout, self.describe()))

    def wait_stderr(self, pattern, timeout=START_TIMEOUT):
        """Waits for a text (or a compiled regular expression) on stderr; returns
        the match, or the whole text for a plain text."""
        return self._wait_output(self.stderr, "stderr", pattern, timeout)

    def wait_stdout(self, pattern, timeout=START_TIMEOUT):
        return self._wait_output(self.stdout, "stdout", pattern, timeout)

    def kill(self):
        if self.running():
            self.process.kill()
        if self.process is not None:
            self.process.wait(30)

    def cleanup(self):
        try:
            self.kill()
        finally:
            shutil.rmtree(self.root, ignore_errors=True)


class Session:
    """One client connected to its own scripted server, its window mapped;
    as a context manager it cleans both up."""

    def __init__(self, case, window_size, files=None, args=(), streams=None, **rc):
        self.case = case
        # A window of the same size left over would be taken for this one.
        case.wait_no_windows()
        self.server, self.client = case.start_connected(files=files, args=args, streams=streams, **rc)
        self.window = case.wait_window(self.client, window_size)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        self.client.cleanup()
        self.server.stop()

    def send(self, *lines):
        for line in lines:
            self.server.send_line(line)


class ClientTestCase(unittest.TestCase):
    """One Xvfb per test class; servers and clients made here are cleaned up
    after each test, passed or failed."""

    xvfb = None
    # The kind of scripted server start_server makes: a subclass may name its own.
    server_type = ScriptedServer

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.xvfb = Xvfb().__enter__()
        cls.addClassCleanup(cls.xvfb.__exit__, None, None, None)

    def start_server(self, port=0):
        server = self.server_type(port)
        self.addCleanup(server.stop)
        return server

    def make_client(self, rc=None, files=None, env=None, args=(), texture=True, models=True):
        """A prepared client, not yet started."""
        client = Client(self.xvfb.display, rc=rc, files=files, env=env, args=args, texture=texture,
                        models=models)
        self.addCleanup(client.cleanup)
        return client

    def start_client(self, rc=None, files=None, env=None, args=(), texture=True, models=True, streams=None):
        """A started client; `streams` holds the arguments of Client.start."""
        return self.make_client(rc, files, env, args, texture, models).start(**(streams or {}))

    def start_connected(self, files=None, env=None, args=(), streams=None, **options):
        """A scripted server and a client whose rc file points at it (plus the
        given rc options and command-line arguments), once the client has connected."""
        server = self.start_server()
        rc = rc_text(server="127.0.0.1", port=server.port, **options)
        client = self.start_client(rc=rc, files=files, env=env, args=args, streams=streams)
        server.accept(client=client)
        return server, client

    @contextlib.contextmanager
    def connected(self, files=None, env=None, **options):
        """Like start_connected, but both end with the with-block: for subtests
        that each need a fresh client."""
        with ScriptedServer() as server:
            rc = rc_text(server="127.0.0.1", port=server.port, **options)
            with Client(self.xvfb.display, rc=rc, files=files, env=env) as client:
                client.start()
                server.accept(client=client)
                yield server, client

    def refused_port(self):
        """A port of 127.0.0.1 where connecting is refused, for this test."""
        holder = refusing_socket()
        self.addCleanup(holder.close)
        return holder.getsockname()[1]

    def wait_window(self, client, size=None, timeout=START_TIMEOUT):
        """The id of the client's viewable window; `size` (width, height) picks
        it out when several clients share the display."""
        window_id = self.xvfb.wait_window_viewable(WINDOW_TITLE, timeout, client.process, size)
        if window_id is None:
            self.fail("no viewable %r window%s within %ss\n%s" % (
                WINDOW_TITLE, "" if size is None else " of %dx%d" % tuple(size),
                timeout, client.describe()))
        return window_id

    def window_size(self, window_id):
        geometry = self.xvfb.geometry(window_id)
        return geometry["width"], geometry["height"]

    def wait_no_windows(self, timeout=EXIT_TIMEOUT):
        """Waits until no window of an earlier test is left on the display."""
        if wait_until(lambda: not self.xvfb.windows(WINDOW_TITLE), timeout) is None:
            self.fail("windows %s still open after %ss" % (self.xvfb.windows(WINDOW_TITLE), timeout))
