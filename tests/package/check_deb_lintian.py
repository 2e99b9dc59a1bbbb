#!/usr/bin/env python3
"""Runs lintian on the .deb: no error and no warning may be left. Each tag the package
overrides (/usr/share/lintian/overrides/pitwarden) has its reason on the line above, and
lintian must still find what each override names.

Usage: check_deb_lintian.py DEB    (a .deb, or the folder holding it)
"""
import shutil
import subprocess
import sys
import tempfile

from package_check import skip, the_deb


def main(deb):
    if not shutil.which("lintian"):
        skip("lintian not found (scripts/setup all installs it)")
    done = subprocess.run(["lintian", "-I", "--show-overrides", "--tag-display-limit", "0",
                           deb], capture_output=True, text=True)
    print(done.stdout + done.stderr)
    tags = [line for line in done.stdout.splitlines() if line[:3] in ("E: ", "W: ")]
    assert not tags, "lintian reports:\n" + "\n".join(tags)
    unused = [line for line in done.stdout.splitlines() if "unused-override" in line or
              "mismatched-override" in line]
    assert not unused, "overrides lintian no longer needs:\n" + "\n".join(unused)
    assert done.returncode == 0, f"lintian ended with status {done.returncode}"

    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        lines = open(f"{root}/usr/share/lintian/overrides/pitwarden").read().splitlines()
    for above, line in zip([""] + lines, lines):
        if line and not line.startswith("#"):
            assert above.startswith("# ") and len(above) > 10, \
                f"the override {line!r} has no reason on the line above it"
    print("lintian check passed")


if __name__ == "__main__":
    main(the_deb(sys.argv[1]))
