"""faults.py -- what the fault cases share: a client with a folder it cannot write, a bound on the files it writes and no core dumps (FaultClient), its session on the hilltop (FaultSession), the cache files that hold the hilltop, and a snapshot of a folder."""
import os
import resource
import shutil
import signal
import subprocess
import tempfile

from harness import Client, ClientTestCase, client_binary
from hostile import FORBIDDEN
from world import GROUND_BOX, HILLTOP, NORTH, MapModel, WorldSession, cache_files

# describe() shows this much of each end of stderr.
DESCRIBE_EDGE = 4000


def hilltop_cache():
    """Cache files that hold every node that the hilltop asks for: the ground comes without requests."""
    return cache_files(HILLTOP)


def tree(folder):
    """Every path under folder with its content (None for a folder)."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in folders:
            found[os.path.relpath(os.path.join(parent, name), folder)] = None
        for name in files:
            path = os.path.join(parent, name)
            with open(path, "rb") as stream:
                found[os.path.relpath(path, folder)] = stream.read()
    return found


_READ_ONLY = []


def read_only_method():
    """How a folder is made unwritable for the client here: "mode" when the
    tests do not run as root (permission bits hold), "mount" for root (a
    read-only bind mount in a mount namespace of the client's own), or None."""
    if not _READ_ONLY:
        _READ_ONLY.append(probe_read_only())
    return _READ_ONLY[0]


# What the probe prints only once its write into the read-only mount has failed.
_WRITE_REFUSED = b"write refused"


def probe_read_only(path=None):
    """`path`: the PATH to find unshare and mount on, for the probe's own test."""
    if os.geteuid() != 0:
        return "mode"
    env = dict(os.environ, PATH=path or os.environ.get("PATH", ""))
    if shutil.which("unshare", path=env["PATH"]) is None:
        return None
    folder = tempfile.mkdtemp(prefix="ormel-ro-")
    try:
        # Every other way out (unshare or mount refused, the write done) prints nothing.
        probe = subprocess.run(["unshare", "--mount", "sh", "-c",
                                'mount --bind -o ro "$1" "$1" || exit 1; touch "$1/x" 2>/dev/null && exit 1; '
                                'echo "$2"', "sh", folder, _WRITE_REFUSED.decode()],
                               capture_output=True, timeout=30, env=env)
        written = os.path.exists(os.path.join(folder, "x"))
        refused = probe.returncode == 0 and probe.stdout.strip() == _WRITE_REFUSED
        return "mount" if refused and not written else None
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class FaultClient(Client):
    """The client with a folder of its working directory it cannot write
    (`read_only`), with a bound on the files it writes (`file_limit`, stderr
    among them) and without core dumps; describe() keeps to both ends of a
    long stderr."""

    def __init__(self, display, read_only=None, file_limit=None, **kwargs):
        super().__init__(display, **kwargs)
        self.read_only = read_only
        self.file_limit = file_limit
        self.tree_before = None
        if read_only is not None and read_only_method() == "mode":
            os.chmod(self.path(read_only), 0o555)

    def start(self):
        # What the working directory holds before the client can touch it.
        self.tree_before = tree(self.cwd)
        command = [self.binary or client_binary(), *self.args]
        if self.read_only is not None and read_only_method() == "mount":
            # unshare and sh both exec: the process is the client itself.
            command = ["unshare", "--mount", "sh", "-c",
                       'mount --bind -o ro "$1" "$1" && shift && exec "$@"', "sh",
                       self.path(self.read_only), *command]
        limit = self.file_limit

        def limits():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(command, cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=err, preexec_fn=limits)
        return self

    def describe(self):
        text = super().describe()
        if self.process is not None and self.process.returncode == -signal.SIGXFSZ:
            text = "client ended by SIGXFSZ: it wrote more than %d bytes to stderr\n%s" % (
                self.file_limit, text)
        if len(text) > 3 * DESCRIBE_EDGE:
            text = "%s\n[... %d characters ...]\n%s" % (text[:DESCRIBE_EDGE], len(text) - 2 * DESCRIBE_EDGE,
                                                       text[-DESCRIBE_EDGE:])
        return text

    def cleanup(self):
        if self.read_only is not None and os.path.isdir(self.path(self.read_only)):
            os.chmod(self.path(self.read_only), 0o755)
        super().cleanup()


class FaultSession(WorldSession):

    def enter_world(self, drawn, files_hold_the_hilltop=False):
        """The player on the hilltop facing north, every request answered;
        returns the requests and the picture once drawn(picture) holds."""
        self.place_player(HILLTOP[0], HILLTOP[1], NORTH)
        expected = [] if files_hold_the_hilltop else MapModel().update_lods(*HILLTOP)
        requests = self.move_player(HILLTOP[0], HILLTOP[1], NORTH, len(expected))
        self.case.assertEqual(requests, expected)
        self.answer(requests)
        shot = self.wait_screen(lambda s: s.fraction(drawn, GROUND_BOX) == 1, "the ground drawn")
        return requests, shot

    def screenshot(self):
        if not self.client.running():
            self.case.fail("the client has ended\n%s" % self.client.describe())
        try:
            return super().screenshot()
        except RuntimeError:
            # The window went with its process.
            if self.client.running():
                raise
            self.case.fail("the client has ended\n%s" % self.client.describe())

    def warnings(self):
        return [line for line in self.stderr_lines() if line.startswith("WARNING: ")]

    def assert_healthy(self):
        self.case.assertTrue(self.client.running(), self.client.describe())
        self.case.assertIsNone(FORBIDDEN.search(self.client.stderr()), self.client.describe())


class FaultTestCase(ClientTestCase):
    """Sessions of FaultClients; `sandbox` holds what the next client gets
    besides the usual (folders, texture, read_only, file_limit)."""

    sandbox = {}

    def make_client(self, rc=None, files=None, env=None, args=(), texture=True, models=True):
        options = dict(rc=rc, files=files, env=env, args=args, texture=texture, models=models)
        options.update(self.sandbox)
        client = FaultClient(self.xvfb.display, **options)
        self.addCleanup(client.cleanup)
        return client
