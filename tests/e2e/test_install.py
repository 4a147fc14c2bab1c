"""test_install.py -- `cmake --install` and the Debian package: what lands where, hardened and stripped programs, the icon, lintian's verdict, what packaging needs, the installed client finding its data, and the README's install commands, run as written, starting a world.

The case that installs the package with apt needs port 4000 and shares
test_startup's lock, so the two never run at once."""
import fcntl
import os
import re
import shutil
import signal
import subprocess
import tempfile
import struct
import unittest
import zlib

from harness import (EXIT_TIMEOUT, START_TIMEOUT, WINDOW_TITLE, Client, ClientTestCase,
                     gl_asan_options, project_version, rc_text, sanitized, wait_until)
from prompt import answer_name_question

INSTALL_TIMEOUT = 300
SOURCE_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MODELS = ("bee.ac", "house.ac", "player.ac", "rock.ac", "tree.ac")
TEXTURE = os.path.join("gfx", "bumpnoise.rgb")
PROGRAMS = ("bin/ormel", "bin/ormel-server", "bin/ormel-world")
PACKAGE_FILES = ("share/man/man1/ormel.1.gz", "share/man/man1/ormel-server.1.gz",
                 "share/man/man1/ormel-world.1.gz", "share/doc/ormel/copyright",
                 "share/doc/ormel/changelog.gz", "share/applications/ormel.desktop")
ICON_SIZES = (48, 256)
ICONS = tuple("share/icons/hicolor/%dx%d/apps/ormel.png" % (size, size) for size in ICON_SIZES)
BINARIES = ("bin/ormel", "bin/ormel-server")
# Sections Debian strips from its programs: they only name the compiler.
UNNEEDED_SECTIONS = (".comment", ".note")
# Installing into the system: one test run on this machine at a time.
PACKAGE_LOCK = "/tmp/ormel-package-install.lock"
LOCK_WAIT = 300
# How long one x press is given to end the client before it is pressed again.
KEY_RETRY = 5
WINDOW_SIZE = (640, 480)


def build_dir():
    path = os.environ.get("ORMEL_BUILD_DIR")
    if not path:
        raise RuntimeError("ORMEL_BUILD_DIR is not set: point it at the CMake build folder (ctest sets it)")
    return path


def run(*command):
    """Runs a command to its end; fails the test with its output when it fails."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=INSTALL_TIMEOUT)
    if done.returncode != 0:
        raise AssertionError("%s failed with %d:\n%s" % (" ".join(command), done.returncode,
                                                        done.stdout.decode("utf-8", "replace")))
    return done.stdout.decode("utf-8", "replace")


def installed_files(prefix):
    """Every file under the prefix, as paths relative to it."""
    found = set()
    for folder, _, names in os.walk(prefix):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), prefix))
    return found


class InstalledTree(ClientTestCase):
    """One install with `cmake --install` and one package from `cpack -G DEB`,
    unpacked, for the whole class."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.scratch = tempfile.mkdtemp(prefix="ormel-install-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, True)
        cls.prefix = os.path.join(cls.scratch, "prefix")
        run("cmake", "--install", build_dir(), "--prefix", cls.prefix)
        packages = os.path.join(cls.scratch, "packages")
        run("cpack", "-G", "DEB", "--config", os.path.join(build_dir(), "CPackConfig.cmake"),
            "-B", packages)
        debs = [name for name in os.listdir(packages) if name.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError("cpack made %r" % debs)
        cls.deb = os.path.join(packages, debs[0])
        cls.unpacked = os.path.join(cls.scratch, "unpacked")
        run("dpkg-deb", "-x", cls.deb, cls.unpacked)

    def expected_files(self, data_dir):
        return {*PROGRAMS, *PACKAGE_FILES, *ICONS, os.path.join(data_dir, TEXTURE),
                *(os.path.join(data_dir, "data", model) for model in MODELS)}

    def test_files_land_in_the_usual_places(self):
        trees = {"cmake --install": (self.prefix, "share/ormel"),
                 "the package": (os.path.join(self.unpacked, "usr"), "share/ormel")}
        for name, (root, data_dir) in trees.items():
            with self.subTest(name):
                files = installed_files(root)
                missing = self.expected_files(data_dir) - files
                self.assertFalse(missing, "missing from %s: %s" % (name, sorted(missing)))
                for program in PROGRAMS:
                    self.assertTrue(os.access(os.path.join(root, program), os.X_OK), program)
                # Nothing of the tests or benchmarks is installed.
                self.assertFalse([f for f in files if re.search(r"test|bench|asan", f)])

    def test_installed_programs_point_at_installed_documents(self):
        trees = {"cmake --install": self.prefix, "the package": os.path.join(self.unpacked, "usr")}
        for name, root in trees.items():
            with self.subTest(name):
                docs = os.path.join(root, "share", "doc", "ormel")
                usage = run(os.path.join(root, "bin", "ormel"), "--help")
                version = run(os.path.join(root, "bin", "ormel"), "--version")
                self.assertIn(os.path.join(docs, "recording.md"), usage.replace("\n", " "))
                self.assertIn("License MIT: see %s." % os.path.join(docs, "copyright"), version)
                for document in ("recording.md", "copyright"):
                    self.assertTrue(os.path.isfile(os.path.join(docs, document)), document)
                self.assertNotIn("docs/", usage)

    def test_package_depends_on_what_it_links_and_all_of_it_is_installed(self):
        depends = run("dpkg-deb", "-f", self.deb, "Depends").strip()
        self.assertIn("libc6", depends)
        self.assertRegex(depends, r"libglut|freeglut")
        # The texture decoders, Debian's own.
        self.assertRegex(depends, r"\blibpng16-16\b")
        self.assertRegex(depends, r"\blibjpeg62-turbo\b")
        for group in depends.split(","):
            alternatives = [re.match(r"\s*([^\s(]+)", choice).group(1) for choice in group.split("|")]
            status = [subprocess.run(["dpkg-query", "-W", "-f=${Status}", name],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
                      for name in alternatives]
            self.assertTrue(any(b"install ok installed" in s for s in status),
                            "the package needs %s, which is not installed" % group.strip())
        if os.geteuid() == 0:
            # dpkg's own check, changing nothing.
            run("dpkg", "--dry-run", "-i", self.deb)

    def skip_if_sanitized(self):
        if sanitized():
            self.skipTest("a package is made from the plain build (the sanitized one is not hardened, "
                          "and strips with clang's tools)")

    def test_lintian_pedantic_finds_nothing(self):
        self.skip_if_sanitized()
        if shutil.which("lintian") is None:
            self.fail("lintian is missing (scripts/setup.sh test installs it)")
        done = subprocess.run(["lintian", "-I", "-E", "--pedantic", "--no-cfg", self.deb], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=INSTALL_TIMEOUT)
        report = done.stdout.decode("utf-8", "replace")
        # Every level down to the pedantic and experimental ones; the README says none is left.
        found = [line for line in report.splitlines() if re.match(r"[EWIPX]: ", line)]
        self.assertEqual(found, [], report)
        self.assertEqual(done.returncode, 0, report)

    def test_packaged_programs_are_hardened_and_stripped(self):
        self.skip_if_sanitized()
        if shutil.which("hardening-check") is None:
            self.fail("hardening-check is missing (scripts/setup.sh test installs devscripts)")
        programs = [os.path.join(self.unpacked, "usr", binary) for binary in BINARIES]
        options = [] if crt_has_control_flow_marks() else ["--nocfprotection"]
        done = subprocess.run(["hardening-check", *options, *programs], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=INSTALL_TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stdout.decode())
        for program in programs:
            with self.subTest(program):
                sections = run("readelf", "-W", "-S", program)
                names = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", sections, re.M)
                self.assertIn(".text", names)
                self.assertFalse(set(UNNEEDED_SECTIONS) & set(names), names)
                self.assertNotIn(".symtab", names)

    def test_the_desktop_entry_has_its_icon_in_every_size(self):
        root = os.path.join(self.unpacked, "usr")
        with open(os.path.join(root, "share", "applications", "ormel.desktop")) as entry:
            self.assertIn("Icon=ormel\n", entry.read())
        for size, icon in zip(ICON_SIZES, ICONS):
            with self.subTest(size=size):
                with open(os.path.join(root, icon), "rb") as stream:
                    width, height, pixels = read_png(stream.read())
                self.assertEqual((width, height), (size, size))
                # Opaque in the middle, clear in the corners (the rounded square).
                middle = pixels[height // 2][width // 2 * 4 + 3]
                corner = pixels[0][3]
                self.assertEqual((middle, corner), (255, 0))
                # A picture, not a flat colour.
                self.assertGreater(len({bytes(row[i:i + 4]) for row in pixels for i in range(0, len(row), 4)}), 20)

    def test_packaging_needs_only_what_the_run_set_installs(self):
        # The README packages right after run.sh: every program cpack runs
        # must come with the run set (or with every Debian system).
        self.skip_if_sanitized()
        if shutil.which("strace") is None:
            self.fail("strace is missing (scripts/setup.sh test installs it)")
        trace = os.path.join(self.scratch, "cpack.trace")
        run("strace", "-f", "-qq", "-e", "trace=execve", "-o", trace, "cpack", "-G", "DEB", "--config",
            os.path.join(build_dir(), "CPackConfig.cmake"), "-B", os.path.join(self.scratch, "traced"))
        with open(trace) as lines:
            programs = {match.group(1) for match in
                        (re.search(r'execve\("([^"]+)".* = 0$', line) for line in lines) if match}
        self.assertIn("/usr/bin/dpkg-shlibdeps", programs)
        available = run_set_closure()
        missing = {program: owner for program in sorted(programs)
                   for owner in [owning_package(program)] if owner not in available}
        self.assertEqual(missing, {}, "cpack ran programs of packages the run set does not install")

    def login_and_load(self, binary):
        """Runs the installed client in a working directory that holds only
        cache/, creates a tree and the player's object, and returns stderr
        once the client has answered the player's object (so both are loaded)."""
        server = self.start_server()
        client = Client(self.xvfb.display, rc=rc_text(server="127.0.0.1", port=server.port),
                        folders=("cache",), binary=binary)
        self.addCleanup(client.cleanup)
        client.start()
        server.accept(client=client)
        for line in ("52 7", "55 8 110 200 0 tree.ac", "55 7 100 200 0 player.ac"):
            server.send_line(line)
        self.assertEqual(server.read_line(), "50 100.000000 200.000000 0.000000")
        self.assertTrue(client.running(), client.describe())
        return client.stderr()

    def test_installed_client_finds_the_installed_texture_and_models(self):
        binaries = {"cmake --install": os.path.join(self.prefix, "bin", "ormel"),
                    "the package": os.path.join(self.unpacked, "usr", "bin", "ormel")}
        for name, binary in binaries.items():
            with self.subTest(name):
                self.assertNotIn("WARNING", self.login_and_load(binary))

    def test_without_the_installed_data_the_client_warns(self):
        # The control: the same run with the data folder moved away.
        moved = os.path.join(self.scratch, "moved")
        shutil.copytree(self.prefix, moved)
        shutil.rmtree(os.path.join(moved, "share", "ormel"))
        stderr = self.login_and_load(os.path.join(moved, "bin", "ormel"))
        self.assertIn("Failed to open 'data/tree.ac' for reading", stderr)
        self.assertIn("bumpnoise.rgb", stderr)


def crt_has_control_flow_marks():
    """Whether the C library's start files carry the IBT and SHSTK marks: a
    program is marked for control-flow protection only when every part of it
    is (Debian 12's are not)."""
    start = subprocess.run(["cc", "-print-file-name=Scrt1.o"], stdout=subprocess.PIPE, text=True).stdout.strip()
    notes = subprocess.run(["readelf", "-n", start], stdout=subprocess.PIPE, text=True).stdout
    return "IBT" in notes and "SHSTK" in notes


def read_png(data):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA PNG without
    filters, as the icon tool writes it; every chunk's CRC is checked."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("not a PNG")
    at, chunks = 8, {}
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise AssertionError("chunk %r has a bad CRC" % kind)
        chunks[kind] = chunks.get(kind, b"") + body
        at += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    if (depth, colour) != (8, 6) or b"IEND" not in chunks:
        raise AssertionError("not an 8-bit RGBA PNG with its end")
    raw = zlib.decompress(chunks[b"IDAT"])
    stride = 1 + 4 * width
    if len(raw) != stride * height or any(raw[row * stride] != 0 for row in range(height)):
        raise AssertionError("the image data does not hold %d unfiltered rows" % height)
    return width, height, [raw[row * stride + 1:(row + 1) * stride] for row in range(height)]


def run_set_closure():
    """The packages a fresh Debian root has after `scripts/setup.sh run`: the
    run set with everything it depends on, and what every system has."""
    with open(os.path.join(SOURCE_ROOT, "scripts", "setup.sh")) as script:
        run_set = re.search(r'^RUN_PACKAGES="(.*?)"', script.read(), re.S | re.M).group(1).split()
    depends = run("apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests", "--no-conflicts",
                  "--no-breaks", "--no-replaces", "--no-enhances", *run_set)
    names = set(run_set) | set(re.findall(r"^\s*\|?(?:Pre)?Depends: <?([^\s>]+)>?$", depends, re.M))
    names |= set(re.findall(r"^(\S+)$", depends, re.M))
    base = run("dpkg-query", "-W", "-f=${Package} ${Essential} ${Priority}\n")
    names |= {line.split()[0] for line in base.splitlines() if " yes " in line or line.endswith(" required")}
    return names


def owning_package(program):
    """The installed package a program belongs to, looked up as it was run and
    through its links (/bin is /usr/bin, alternatives)."""
    for path in (program, os.path.realpath(program), re.sub(r"^/usr(/s?bin/)", r"\1", program)):
        done = subprocess.run(["dpkg-query", "-S", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
        # "PACKAGE: PATH" lines, among lines about diversions.
        owners = [line.split(":")[0] for line in done.stdout.splitlines()
                  if not line.startswith(("diversion by", "local diversion"))]
        if done.returncode == 0 and owners:
            return owners[0]
    return "(no package owns %s)" % program


def readme_install_commands():
    """The first sh block of the README's Installing section, as written."""
    with open(os.path.join(SOURCE_ROOT, "README.md")) as readme:
        text = readme.read()
    section = text[text.index("\n## Installing\n"):]
    block = re.search(r"```sh\n(.*?)```", section, re.S)
    if block is None:
        raise AssertionError("the README's Installing section has no sh block")
    return block.group(1)


def as_root(*command):
    """The command as root: itself for root, through sudo otherwise."""
    return list(command) if os.geteuid() == 0 else ["sudo", "-n", *command]


def package_installed():
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "ormel"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL).stdout
    return b"install ok installed" in status


class ReadmeInstallTest(ClientTestCase):
    """The README's install commands, run as written in a folder whose build/
    is the tested build, install the package with apt and start a world."""

    def setUp(self):
        if os.geteuid() != 0 and subprocess.run(["sudo", "-n", "true"], stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("installing with apt needs root, or sudo without a password")
        lock = open(PACKAGE_LOCK, "a")
        self.addCleanup(lock.close)
        if not wait_until(lambda: self.try_lock(lock), LOCK_WAIT):
            self.skipTest("another test run on this machine has been installing the package for %ss"
                          % LOCK_WAIT)
        if package_installed():
            self.skipTest("ormel is installed on this machine; this case installs and removes its own")
        self.addCleanup(self.remove_package)

    @staticmethod
    def try_lock(lock):
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False

    @staticmethod
    def remove_package():
        if package_installed():
            run(*as_root("dpkg", "--remove", "ormel"))

    def test_the_readme_commands_install_the_package_and_start_a_world(self):
        scratch = tempfile.mkdtemp(prefix="ormel-readme-")
        self.addCleanup(shutil.rmtree, scratch, True)
        os.symlink(os.path.abspath(build_dir()), os.path.join(scratch, "build"))
        home = os.path.join(scratch, "home")
        shims = os.path.join(scratch, "bin")
        os.makedirs(home)
        os.makedirs(shims)
        # The first rc candidate: no /etc/ormelrc is read.
        with open(os.path.join(home, ".ormelrc"), "w") as rc:
            rc.write("# the README install test: the defaults\n")
        if os.geteuid() == 0:
            # A fresh Debian root has no sudo; root needs none.
            with open(os.path.join(shims, "sudo"), "w") as sudo:
                sudo.write('#!/bin/sh\nexec "$@"\n')
            os.chmod(os.path.join(shims, "sudo"), 0o755)
        # apt waits for a dpkg that another run on this machine holds, and asks nothing.
        apt_config = os.path.join(scratch, "apt.conf")
        with open(apt_config, "w") as config:
            config.write('APT::Get::Assume-Yes "true";\nDPkg::Lock::Timeout "%d";\n' % LOCK_WAIT)
        env = dict(os.environ, HOME=home, DISPLAY=self.xvfb.display, APT_CONFIG=apt_config,
                   DEBIAN_FRONTEND="noninteractive", PATH=shims + os.pathsep + os.environ["PATH"],
                   LP_NUM_THREADS="2", LIBGL_ALWAYS_SOFTWARE="1",
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), ASAN_OPTIONS=gl_asan_options())
        for name in ("XAUTHORITY", "XDG_DATA_HOME", "ORMEL_WORLD_DIR"):
            env.pop(name, None)
        output_path = os.path.join(scratch, "output.txt")
        with open(output_path, "wb") as output:
            # Its own process group, so the cleanup reaches the server and the client too.
            script = subprocess.Popen(["sh", "-e", "-c", readme_install_commands()], cwd=scratch,
                                      env=env, stdin=subprocess.DEVNULL, stdout=output,
                                      stderr=subprocess.STDOUT, start_new_session=True)

        def stop_script():
            if script.poll() is None:
                os.killpg(script.pid, signal.SIGKILL)
                script.wait(EXIT_TIMEOUT)
        self.addCleanup(stop_script)

        def output():
            with open(output_path, "rb") as stream:
                return stream.read().decode("utf-8", "replace")

        window = self.xvfb.wait_window_viewable(WINDOW_TITLE, INSTALL_TIMEOUT, script, WINDOW_SIZE)
        if window is None:
            self.fail("the README's commands opened no window\n%s" % output())
        version = subprocess.run(["/usr/bin/ormel", "--version"], stdout=subprocess.PIPE,
                                 timeout=EXIT_TIMEOUT).stdout.decode()
        self.assertTrue(version.startswith("ormel %s\n" % project_version()), version)
        self.assertIn("License MIT: see /usr/share/doc/ormel/copyright.\n", version)
        keys = answer_name_question(self.xvfb.display, window, WINDOW_SIZE, "reader",
                                    alive=lambda: script.poll() is None)
        log = os.path.join(home, ".local", "share", "ormel", "server.log")

        def server_log():
            if not os.path.exists(log):
                return ""
            with open(log) as stream:
                return stream.read()
        self.assertTrue(wait_until(lambda: "logged in as reader" in server_log(), START_TIMEOUT), output())

        # x does nothing until the player exists: press it until the client ends.
        def ended_after_x():
            keys.key("x")
            return wait_until(lambda: script.poll() is not None, KEY_RETRY)
        self.assertTrue(wait_until(ended_after_x, EXIT_TIMEOUT), "x did not end the client\n" + output())
        self.assertEqual(script.returncode, 0, output())
        self.assertIn("ormel-world: world server started", output())
        self.assertTrue(server_log().endswith("ormel-server: stopped\n"), server_log())


if __name__ == "__main__":
    unittest.main()
