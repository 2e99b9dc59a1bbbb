#!/usr/bin/env python3
"""Renders the .deb's manual page with man -l, as a reader would see it: no warning, and the
synopsis and every option of the packaged service's --help in the same words, and the
simulated host told of.

Usage: check_deb_manpage.py DEB    (a .deb, or the folder holding it)
"""
import os
import shutil
import subprocess
import sys
import tempfile

from package_check import skip, the_deb


def words(text):
    return " ".join(text.split())


def help_options(help_text):
    """Each option of --help with its text: from a line starting "  -" to the next such line
    or a blank one."""
    options = []
    for line in help_text.splitlines():
        if line.startswith("  -"):
            options.append(line)
        elif options and line.strip() and line.startswith("   "):
            options[-1] += " " + line
        elif options and not line.strip():
            break
    return [words(option) for option in options]


def main(deb):
    if not shutil.which("man"):
        skip("man not found (scripts/setup all installs man-db): the page cannot be rendered")
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        # Wide enough that no line breaks, so that the words read as --help has them.
        page = subprocess.run(["man", "--warnings", "-l",
                               f"{root}/usr/share/man/man8/pitwarden-service.8.gz"],
                              capture_output=True, text=True,
                              env=dict(os.environ, MANWIDTH="2000", LC_ALL="C", MANPAGER="cat"))
        help_text = subprocess.run([f"{root}/usr/bin/pitwarden-service", "--help"],
                                   capture_output=True, text=True, check=True).stdout
    assert page.returncode == 0 and not page.stderr, f"man -l: {page.stderr}"
    rendered = words(page.stdout)
    synopsis = help_text.splitlines()[0].removeprefix("usage: ")
    assert f"SYNOPSIS {synopsis} DESCRIPTION" in rendered, f"the synopsis is not {synopsis!r}"
    options = help_options(help_text)
    assert len(options) >= 3, f"--help lists {len(options)} options"
    for option in options:
        assert option in rendered, f"the manual page lacks {option!r}"
    assert "/usr/lib/pitwarden/lfs-sim is a simulated LFS host" in rendered, \
        "the manual page does not tell what lfs-sim is for"
    print(f"man -l renders the page; its options are the {len(options)} of --help")


if __name__ == "__main__":
    main(the_deb(sys.argv[1]))
