#!/usr/bin/env python3
"""How windows_runtime.py finds Wine's loaders and reports what cannot run, on fake
installations: no Wine is started."""
import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import windows_runtime  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "windows_runtime.py")


def program(path, text="#!/bin/sh\nexit 0\n"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


class FindLoaders(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)

    def tearDown(self):
        self.tmp.cleanup()

    def loaders(self, folders=()):
        return windows_runtime.find_loaders(path=self.bin, folders=folders)

    def test_where_the_64_bit_loader_is_found(self):
        cases = {
            "on the PATH": lambda: program(os.path.join(self.bin, "wine64")),
            "named by the wine wrapper": lambda: program(
                os.path.join(self.root, "elsewhere", "wine64")),
            "beside the wine the PATH links to": lambda: program(
                os.path.join(self.root, "real", "wine64")),
            "in a usual folder": lambda: program(os.path.join(self.root, "usual", "wine64")),
        }
        for case, make in cases.items():
            with self.subTest(case):
                self.tearDown()
                self.setUp()
                wine64 = make()
                if case == "named by the wine wrapper":
                    program(os.path.join(self.bin, "wine"),
                            f"#!/bin/sh\nwine32=/nowhere/wine\nwine64={wine64}\nexec $wine\n")
                elif case == "beside the wine the PATH links to":
                    real = program(os.path.join(self.root, "real", "wine"))
                    os.symlink(real, os.path.join(self.bin, "wine"))
                else:
                    program(os.path.join(self.bin, "wine"))
                found = self.loaders(folders=[os.path.join(self.root, "usual")])
                self.assertEqual(found["x86_64"], wine64)
                self.assertEqual(found["i686"], os.path.join(self.bin, "wine"))

    def test_one_loader_for_both_without_a_64_bit_one(self):
        wine = program(os.path.join(self.bin, "wine"))
        self.assertEqual(self.loaders(), {"x86_64": wine, "i686": wine})

    def test_nothing_without_wine(self):
        self.assertEqual(self.loaders(), {"x86_64": None, "i686": None})

    def test_a_file_that_cannot_run_is_no_loader(self):
        with open(os.path.join(self.bin, "wine64"), "w") as out:
            out.write("not a program")
        self.assertIsNone(windows_runtime.find_wine64(path=self.bin, folders=()))


class ProbeAndRun(unittest.TestCase):
    """The probe as the test run uses it, with the machine's own Wine turned off by the
    environment, and a check run on what the probe found."""

    def probe_and_run(self, forced, arch):
        with tempfile.TemporaryDirectory() as tmp:
            state = os.path.join(tmp, "state.json")
            env = dict(os.environ, PITWARDEN_WINE_PROBE=forced, PATH=os.environ["PATH"])
            probe = subprocess.run([sys.executable, SCRIPT, "probe", state], env=env,
                                   capture_output=True, text=True, timeout=600)
            self.assertEqual(probe.returncode, 0, probe.stderr)
            with open(state) as saved:
                found = json.load(saved)
            check = subprocess.run([sys.executable, SCRIPT, "run", state, arch, "--", "true"],
                                   env=env, capture_output=True, text=True, timeout=60)
            return found, check

    def test_no_wine_skips_every_architecture_with_the_reason(self):
        found, check = self.probe_and_run("no-wine", "any")
        self.assertEqual(found["loaders"], {})
        self.assertEqual(check.returncode, windows_runtime.SKIP_STATUS)
        self.assertIn("SKIPPED: Wine is not installed here", check.stdout)

    def test_a_run_fails_when_the_probe_has_not_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            check = subprocess.run([sys.executable, SCRIPT, "run", os.path.join(tmp, "none"),
                                    "x86_64", "--", "true"], capture_output=True, text=True)
        self.assertNotIn(check.returncode, (0, windows_runtime.SKIP_STATUS))
        self.assertIn("probe has not run", check.stderr)


if __name__ == "__main__":
    unittest.main()
