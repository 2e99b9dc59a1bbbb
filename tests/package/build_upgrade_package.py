#!/usr/bin/env python3
"""Builds the .deb a second time, with a version above the one scripts/package built, for the
checks of an upgrade: the same sources, the version set through PITWARDEN_VERSION. Only what
the .deb holds is built, in a tree of its own that later runs build on.

Usage: build_upgrade_package.py SOURCE_DIR BUILD_DIR PACKAGE_DIR OUT_DIR GENERATOR
"""
import shutil
import subprocess
import sys

from package_check import deb_field, the_deb, upstream_version, version_newer


def run(*command, cwd=None):
    print("$", " ".join(str(c) for c in command), flush=True)
    subprocess.run(command, cwd=cwd, check=True)


def main(source, build, packages, out, generator):
    built = deb_field(the_deb(packages), "Version")
    version = upstream_version(built) + "+upgrade"
    run("cmake", "-S", source, "-B", build, "-G", generator, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
        "-DPITWARDEN_TESTS=OFF", "-DPITWARDEN_NATIVE=OFF", "-DPITWARDEN_BENCH=OFF",
        f"-DPITWARDEN_VERSION={version}")
    run("cmake", "--build", build)
    shutil.rmtree(out, ignore_errors=True)
    run("cpack", "-B", out, cwd=build)
    upgrade = deb_field(the_deb(out), "Version")
    assert version_newer(upgrade, built), f"{upgrade} is not above {built}"
    print(f"upgrade package {upgrade} built (the package checked is {built})")


if __name__ == "__main__":
    main(*sys.argv[1:6])
