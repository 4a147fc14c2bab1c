"""test_install.py -- `cmake --install` and the Debian package: what lands where, and the installed client finding its data."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import Client, ClientTestCase, rc_text

INSTALL_TIMEOUT = 300
MODELS = ("bee.ac", "house.ac", "player.ac", "rock.ac", "tree.ac")
TEXTURE = os.path.join("gfx", "bumpnoise.rgb")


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
        return {"bin/ormel", "bin/ormel-server", os.path.join(data_dir, TEXTURE),
                *(os.path.join(data_dir, "data", model) for model in MODELS)}

    def test_files_land_in_the_usual_places(self):
        trees = {"cmake --install": (self.prefix, "share/ormel"),
                 "the package": (os.path.join(self.unpacked, "usr"), "share/ormel")}
        for name, (root, data_dir) in trees.items():
            with self.subTest(name):
                files = installed_files(root)
                missing = self.expected_files(data_dir) - files
                self.assertFalse(missing, "missing from %s: %s" % (name, sorted(missing)))
                for program in ("bin/ormel", "bin/ormel-server"):
                    self.assertTrue(os.access(os.path.join(root, program), os.X_OK), program)
                # Nothing of the tests or benchmarks is installed.
                self.assertFalse([f for f in files if re.search(r"test|bench|asan", f)])

    def test_package_depends_on_what_it_links_and_all_of_it_is_installed(self):
        depends = run("dpkg-deb", "-f", self.deb, "Depends").strip()
        self.assertIn("libc6", depends)
        self.assertRegex(depends, r"libglut|freeglut")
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


if __name__ == "__main__":
    unittest.main()
